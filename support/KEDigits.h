// Decimal digits of doubles, the basis of every real number the library
// prints.
//
// Each generator writes a string of digit characters d1d2d3... and returns
// an exponent e and a sign flag such that |value| = 0.d1d2d3... x 10^e and
// the flag is 1 for a negative value. Digits are exact: the value is
// rounded half away from zero at the last digit asked for (at the 17th when
// more are asked for, and every later position is '0').
//
// Zero and subnormal values give all '0' digits, exponent 0 and sign 0.
// Infinities and NaNs, which printers test for before asking for digits,
// are treated like zero (an infinity keeps its sign).
#pragma once

#include <cstdint>

// ndigits significant digits (an "e"-style conversion), at most
// bufferSize - 1 of them, then a terminator. A null buffer or a size below
// 1 receives nothing.
void KEDoubleToDigits(char* buffer, int32_t bufferSize, int32_t ndigits, int32_t* exponent, int32_t* sign,
                      double value) noexcept;

// The digits up to ndecimals places after the decimal point (an "f"-style
// conversion). A value below 0.1 is first rounded to ndecimals significant
// digits and then once more at the ndecimals-th place; it gives the empty
// string when it rounds to zero there.
void KEFormatDouble(char* buffer, int32_t bufferSize, int32_t ndecimals, int32_t* exponent, int32_t* sign,
                    double value) noexcept;

// The same into a per-thread buffer of 310 bytes that stays valid until the
// thread's next call; the "f" form rounds values below 0.1 only once.
const char* KEDoubleToDigitsStatic(int32_t ndigits, int32_t* exponent, int32_t* sign, double value) noexcept;
const char* KEFormatDoubleStatic(int32_t ndecimals, int32_t* exponent, int32_t* sign, double value) noexcept;

// 1 for +-infinity, for a NaN.
int32_t KEDoubleIsInf(double value) noexcept;
int32_t KEDoubleIsNaN(double value) noexcept;
