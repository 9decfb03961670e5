/*
 * Keeps a few small texts and the message map per thread, made on first use and freed together at
 * termination.
 */
#include "text/KETextSlice.h"

#include "text/KETextOps.h"

KETextSlice* KETextGetSlice() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->text : nullptr;
}

KEText KETextCachedText(_t_KEText* KETextSlice::*slot, const char* chars, KETextPtr& temporary) {
    KETextSlice* slice = KETextGetSlice();
    if (!slice) {
        temporary.reset(KETextFromScriptText(chars, 0));
        return temporary.get();
    }
    // The slot keeps ownership, so callers must not destroy the result.
    if (!(slice->*slot)) slice->*slot = KETextFromScriptText(chars, 0);
    return slice->*slot;
}

void KETextCachesTerm() noexcept {
    KETextSlice* slice = KETextGetSlice();
    if (!slice) return;
    KETextDestroy(slice->crText);
    KETextDestroy(slice->lfText);
    KETextDestroy(slice->spaceText);
    // Cleared slots let a later use build the texts anew.
    slice->crText = slice->lfText = slice->spaceText = nullptr;
    KETextMessageMapDestroy(slice->messageMap);
    slice->messageMap = nullptr;
}
