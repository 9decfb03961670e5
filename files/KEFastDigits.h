// Significant digits of the doubles the library writes most, without the
// exact big-number generation: one scaling by an exactly representable
// power of ten and a rounding whose direction the scaling's error cannot
// change. Values it cannot decide that way are left to KEDoubleToDigits.
#pragma once

#include <cstdint>

// The most significant digits the quick way gives.
inline constexpr int32_t kKEFastDigitsMax = 12;

// For a finite, normal, positive value and 1 <= ndigits <= kKEFastDigitsMax:
// writes exactly ndigits digit characters and a terminator to buffer (at
// least ndigits + 1 bytes) and sets *exponent, as KEDoubleToDigits does
// (value = 0.d1d2... x 10^exponent, rounded half away from zero), and
// returns true. False, with nothing written, whenever the value lies too
// near the middle between two roundings, or outside the range the quick way
// covers; the caller then asks KEDoubleToDigits.
bool KEFastDigits(char* buffer, int32_t ndigits, int32_t* exponent, double value) noexcept;
