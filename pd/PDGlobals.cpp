/*
 * Gives the calling thread access to its document-layer record and counters. Each access starts
 * from the thread's globals; the switches and start time live in the record, which PDLayerInit
 * makes and PDLayerTerm deletes. Without a record the getters answer 0 and the setters do nothing,
 * while PDGlobalRequire raises. The two serial counters sit beside the record in the slice, so
 * they work without a record and are not reset when it is deleted.
 */
#include "pd/PDGlobals.h"

#include "support/KEExceptions.h"
#include "support/KEThreadContext.h"

namespace {

KEPdSlice* Slice() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->pd : nullptr;
}

}  // namespace

_t_pdglobal* PDGlobalGet() noexcept {
    KEPdSlice* slice = Slice();
    return slice ? slice->global : nullptr;
}

_t_pdglobal& PDGlobalRequire() {
    _t_pdglobal* global = PDGlobalGet();
    if (!global) KERaiseFatal(KE_ERR_GENERAL);
    return *global;
}

uint16_t PDGlobalGetStrictErrors() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->strictErrors : 0;
}

// PDStrictErrorsScope restores whatever this returns. With the switch at 0, a scope that sets 1
// gets 0 back and writes 0 on leaving, so nested scopes unwind correctly.
uint16_t PDGlobalSetStrictErrors(uint16_t strict) noexcept {
    _t_pdglobal* global = PDGlobalGet();
    if (!global) return 0;
    const uint16_t previous = global->strictErrors;
    global->strictErrors = strict;
    return previous;
}

uint16_t PDGlobalGetProgressiveSwitch() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->progressiveSwitch : 0;
}

uint16_t PDGlobalGetAnnotSwitch() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->annotSwitch : 0;
}

uint16_t PDGlobalGetPageLabelSwitch() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->pageLabelSwitch : 0;
}

uint16_t PDGlobalGetPageBoxSwitch() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->pageBoxSwitch : 0;
}

uint16_t PDGlobalGetRestrictEncryptionSwitch() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->restrictEncryption : 0;
}

void PDGlobalSetRestrictEncryptionSwitch(uint16_t on) noexcept {
    if (_t_pdglobal* global = PDGlobalGet()) global->restrictEncryption = on;
}

int32_t PDGlobalGetStartTime() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->startTime : 0;
}

int32_t PDGlobalNextSerial() noexcept {
    KEPdSlice* slice = Slice();
    // Post-increment: a counter at 5 returns 5 and is left at 6, unlike the document counter
    // below, which steps first.
    return slice ? slice->serialCounter++ : 0;
}

int32_t PDGlobalNextDocSerial() noexcept {
    KEPdSlice* slice = Slice();
    return slice ? ++slice->docCounter : 0;
}

void PDGlobalGetLayerVersion(int16_t* major, int16_t* minor) noexcept {
    if (major) *major = 11;
    if (minor) *minor = 0;
}
