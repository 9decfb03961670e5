// The document layer's hooks: a document's content state is made with its
// record, told about saves, and dropped with the record (its live wrappers
// moving to the scratch document).
#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGlobals.h"
#include "pde/PagePDEContent.h"
#include "support/KEExceptions.h"

namespace {

// Documents made with this creation option are the scratch document.
constexpr int32_t kScratchCreateFlag = 0x1;

}  // namespace

void PDEDocCreateHook(PDDoc doc) {
    // A thread on which the layer never started keeps no content state.
    if (!PDEGlobalsGet() || !doc || !doc->cosDoc) return;
    auto* state = new _t_PDEDoc(doc->cosDoc);
    state->isScratch = (doc->createFlags & kScratchCreateFlag) != 0;
    const KEErrorCode code = KECatchRaise([&] { PDEGlobalsAddDoc(state); });
    if (code) {
        // Not entered: it must not take an earlier state out of the map.
        state->cosDoc = nullptr;
        delete state;
        KERaiseFatal(code);
    }
}

void PDEDocReleaseHook(PDDoc doc) {
    if (!doc) return;
    // Whatever the cache does, the state goes with the record: a state left
    // behind would be found again by a later document at the same address.
    const KEErrorCode purged = KECatchRaise([&] { PagePDEContentDropDoc(doc); });
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals) {
        if (purged) KERaiseFatal(purged);
        return;
    }
    _t_PDEDoc* state = PDEGlobalsFindDoc(doc->cosDoc);
    const bool scratch = globals->scratchDoc == doc || (state && state->isScratch);
    if (globals->scratchDoc == doc) {
        // Closed from outside (the document layer's close-all): nothing may
        // name it any more.
        globals->scratchDoc = nullptr;
        globals->scratchCosDoc = nullptr;
    }
    if (!state) {
        if (purged) KERaiseFatal(purged);
        return;
    }
    KEErrorCode moved = 0;
    if (!scratch) {
        // Wrappers that cannot move are detached by the state's destructor.
        moved = KECatchRaise([&] { state->MoveWrappersToScratch(); });
        PDEScratchDocCloseIfEmpty();
    }
    delete state;
    if (purged) KERaiseFatal(purged);
    if (moved) KERaiseFatal(moved);
}

void PDEDocDidSaveHook(PDDoc doc, uint32_t saveFlags) {
    if (!doc) return;
    const KEErrorCode purged = KECatchRaise([&] { PagePDEContentPurgeDoc(doc); });
    // A linearized save renumbers the objects: the maps name objects that
    // are gone.
    if (saveFlags & PD_SAVE_LINEARIZED)
        if (_t_PDEDoc* state = PDEGlobalsFindDoc(doc->cosDoc)) state->ClearMaps();
    if (purged) KERaiseFatal(purged);
}
