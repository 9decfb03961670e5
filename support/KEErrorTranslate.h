// Turning a caught failure into a code of the catcher's own ("cannot open",
// "short write", ...) must not hide that memory ran out: the file or the
// handle is not to blame then, and the caller needs to know it may retry.
#pragma once

#include "include/KEErrors.h"

// The code to raise for a caught failure `code`: `replacement`, unless the
// failure was a refused allocation, which keeps its own code.
inline KEErrorCode KEErrorUnlessNoMemory(KEErrorCode code, KEErrorCode replacement) noexcept {
    return code == KE_ERR_NO_MEMORY ? code : replacement;
}
