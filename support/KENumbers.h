// Numeric routines of the support layer: decimal digits of doubles, checked
// narrowing conversions, and checked parsing of decimal text.
#pragma once

#include <cstdint>

#include "include/KEErrors.h"
#include "support/KECheckedConvert.h"
#include "support/KEDigits.h"

// strtod of a decimal text. A result out of range is not an error: overflow
// gives +-HUGE_VAL and underflow 0 or a tiny value. Any other conversion
// error raises through KEFPErrnoRaise; a null string raises 0x40000003.
double KEstrtodChecked(const char* string);

// Raises the floating-point error of an errno value: 516 for EDOM, 519 for
// any other value.
[[noreturn]] void KEFPErrnoRaise(int32_t errnoValue);

constexpr KEErrorCode kKEErrFloatDomain = 516;
constexpr KEErrorCode kKEErrFloatOther = 519;
