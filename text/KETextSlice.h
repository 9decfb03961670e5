// The text layer's per-thread state in the thread's globals record.
#pragma once

#include "support/KEThreadContext.h"
#include "text/KEText.h"

// The calling thread's slice, or null before its VornInit.
KETextSlice* KETextGetSlice() noexcept;

// A per-thread text made from chars (script 0) by its first use and kept in
// the slot until the thread's last termination. Without a thread context a
// new text is made into temporary, which owns it.
KEText KETextCachedText(_t_KEText* KETextSlice::*slot, const char* chars, KETextPtr& temporary);

// Frees the message map (defined with the map).
void KETextMessageMapDestroy(KETextMessageMap* map) noexcept;
