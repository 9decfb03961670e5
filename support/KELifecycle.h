// Library lifecycle: the process initialisation count, start-up and
// shut-down of the support layer, and the host configuration entries.
#pragma once

#include <cstdint>

#include "include/KETypes.h"
#include "support/KEThreadContext.h"

// True while the process initialisation count is 0: during the process's
// first VornInit and during the VornTerm that brings the count back to 0.
// Process-wide objects are built and destroyed only then.
bool VornInitCountIsZero() noexcept;
int32_t VornInitCount() noexcept;
uint32_t VornGetVersion() noexcept;
int32_t KEGetHostEncoding() noexcept;

// Host configuration entries of the calling thread.
constexpr KEAtom kKEAtomCanEdit = 607;
constexpr KEAtom kKEAtomProduct = 608;
constexpr KEAtom kKEAtomVariation = 609;
extern const char kKEProductName[];
intptr_t KEHostConfigGet(KEAtom key);
void KEHostConfigSet(KEAtom key, intptr_t value);

// Idle procedures and error-text procedures of the calling thread.
void KEIdleProcSchedule(KEIdleProc proc, void* clientData, uint32_t interval);
void KEIdleProcUnschedule(KEIdleProc proc, void* clientData);
bool KEIdleProcsAvailable() noexcept;
void KEIdleProcSchedulerSet(KEIdleScheduleProc proc) noexcept;
void KEIdleProcUnschedulerSet(KEIdleUnscheduleProc proc) noexcept;
void KEErrorStringProcSet(KEErrorStringProc proc) noexcept;
void KEErrorTextProcSet(KEErrorTextProc proc) noexcept;
uint16_t KEThreadGetUUIDSwitch() noexcept;

// The support layer's part of a thread's first start-up and last shut-down.
void KESupportInit(uint16_t uuidSwitch);
void KESupportTerm();
