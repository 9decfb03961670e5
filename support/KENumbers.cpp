/*
 * Parses decimal text with strtod, judging failure by errno alone, and maps errno values to the
 * library's floating-point error codes.
 */
#include "support/KENumbers.h"

#include <cerrno>
#include <cstdlib>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"

double KEstrtodChecked(const char* string) {
    if (!string) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A successful strtod leaves errno untouched, so a stale value would pass for a conversion
    // error.
    errno = 0;
    const double value = strtod(string, nullptr);
    const int error = errno;
    errno = 0;
    if (error != 0 && error != ERANGE) KEFPErrnoRaise(error);
    return value;
}

void KEFPErrnoRaise(int32_t errnoValue) {
    KERaiseFatal(errnoValue == EDOM ? kKEErrFloatDomain : kKEErrFloatOther);
}
