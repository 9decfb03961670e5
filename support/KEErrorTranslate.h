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

// The code to raise for failure `code` of a piece of work during which an
// allocation of the thread was refused (memoryFailed): a stream or file
// that went bad, or a general failure, then most likely went bad for want
// of memory, and the out-of-memory code is raised instead.
inline KEErrorCode KEErrorAfterMemoryFailure(KEErrorCode code, bool memoryFailed) noexcept {
    if (!memoryFailed || code == 0) return code;
    const int32_t system = KE_ERROR_SYSTEM(code);
    return code == KE_ERR_GENERAL || system == KE_SYS_FILES ? KE_ERR_NO_MEMORY : code;
}
