/*
 * Puts raw bytes and short formatted text onto a save's output stream; the formatted path ends in
 * the raw one, which checks the stream before and after the write.
 */
#include "cosfile/save/CosSaveText.h"

#include <cstdarg>

#include "cosfile/save/CosSaveTarget.h"
#include "files/KEStmFormat.h"
#include "support/KEExceptions.h"

void CosSaveWrite(const KEIOStmPtr& out, const void* bytes, int32_t length) {
    CosSaveCheckOutput(out);
    // A zero or negative length writes nothing, yet both checks still run.
    if (length > 0) out->Write(bytes, length);
    CosSaveCheckOutput(out);
}

void CosSavePrintf(const KEIOStmPtr& out, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int32_t length = KEvsprintf(text, sizeof text, format, args);
    va_end(args);
    // Longer texts are never formatted here; cut short they would be wrong.
    if (length < 0 || length >= int32_t(sizeof text)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosSaveWrite(out, text, length);
}
