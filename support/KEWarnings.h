// External warning handlers: clients register procedures that receive the
// library's warnings sent on their own thread, filtered by category mask.
#pragma once

#include <cstdint>

#include "include/KEHFT.h"
#include "include/KEWarningHFT.h"

void KEExternalWarningHandlerAdd(KEExternalWarningProc proc, uint32_t mask, void* clientData);
void KEExternalWarningHandlerRemove(KEExternalWarningProc proc, void* clientData) noexcept;
void KEExternalWarningHandlerSetMask(KEExternalWarningProc proc, uint32_t mask, void* clientData);
uint32_t KEExternalWarningHandlerGetMask(KEExternalWarningProc proc, void* clientData) noexcept;
bool KEExternalWarningHandlersPresent() noexcept;
bool KEExternalWarningHandlersMatch(uint32_t categoryFlags) noexcept;
void KEExternalWarningSend(uint32_t categoryFlags, uint32_t code, void* object, uint32_t objectNumber,
                           uint16_t generation, void* info);
// Drops the calling thread's handlers (at its last termination).
void KEExternalWarningHandlersFree() noexcept;

void KEExternalWarningHFTServerCreate();
KEHFT KEExternalWarningHFTGet(KEHFTServer* server, uint32_t version, void* clientData);
void KEExternalWarningHFTDestroy(KEHFTServer* server, void* clientData);
