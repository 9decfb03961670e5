// The document layer's per-thread record: the thread's open documents in
// the order they were made, the switches the page code reads, and the
// start time of the layer.
#pragma once

#include <cstdint>

#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "support/KEDList.h"

struct _t_PDDoc;

struct _t_pdglobal : public KEAlloc {
    // Only the list's storage goes with the record, never the documents.
    ~_t_pdglobal() override = default;

    // Documents made on this thread and not yet destroyed, oldest first. A
    // thread holds few documents; a dense array keeps validation a short
    // scan.
    KE_vector<_t_PDDoc*> openDocs;
    uint16_t annotSwitch = 0;
    uint16_t pageLabelSwitch = 0;
    // 0: a page whose geometry cannot be read is kept and marked; 1: the
    // error reaches the caller.
    uint16_t strictErrors = 0;
    uint16_t pageBoxSwitch = 0;
    uint64_t word0 = 0;
    int32_t word1 = 15;
    uint64_t word2 = 0;
    uint16_t progressiveSwitch = 0;
    uint16_t restrictEncryption = 0;
    int32_t startTime = 0;
    void* clientData = nullptr;
    uint16_t clearedWord = 0;
    // Head of the security-handler registry; document security owns it.
    KEDList* cryptHandlerList = nullptr;
    // Heads of the permission-handler registry and of the permission
    // notification list, and the thread's trust manager; document security
    // owns them.
    KEDList* permHandlerList = nullptr;
    KEDList* permNotifyList = nullptr;
    void* trustManager = nullptr;
    // Head of the file-specification handler registry (PDFileSpec.h).
    KEDList* fileSpecHandlerList = nullptr;
};

// The calling thread's record; null before the layer started on it.
_t_pdglobal* PDGlobalGet() noexcept;
// The calling thread's record; raises 0x40000001 when the layer has not
// started on the thread.
_t_pdglobal& PDGlobalRequire();

uint16_t PDGlobalGetStrictErrors() noexcept;
// Returns the previous value.
uint16_t PDGlobalSetStrictErrors(uint16_t strict) noexcept;
uint16_t PDGlobalGetProgressiveSwitch() noexcept;
uint16_t PDGlobalGetAnnotSwitch() noexcept;
uint16_t PDGlobalGetPageLabelSwitch() noexcept;
uint16_t PDGlobalGetPageBoxSwitch() noexcept;
uint16_t PDGlobalGetRestrictEncryptionSwitch() noexcept;
void PDGlobalSetRestrictEncryptionSwitch(uint16_t on) noexcept;
int32_t PDGlobalGetStartTime() noexcept;
// The thread's second serial counter: returns its value, then counts on.
int32_t PDGlobalNextSerial() noexcept;
// The next document serial of the thread (the first is 1).
int32_t PDGlobalNextDocSerial() noexcept;
void PDGlobalGetLayerVersion(int16_t* major, int16_t* minor) noexcept;

// Holds the strict-error switch at a value for a scope.
class PDStrictErrorsScope {
public:
    explicit PDStrictErrorsScope(uint16_t strict) noexcept : previous_(PDGlobalSetStrictErrors(strict)) {}
    ~PDStrictErrorsScope() { PDGlobalSetStrictErrors(previous_); }
    PDStrictErrorsScope(const PDStrictErrorsScope&) = delete;
    PDStrictErrorsScope& operator=(const PDStrictErrorsScope&) = delete;

private:
    uint16_t previous_;
};
