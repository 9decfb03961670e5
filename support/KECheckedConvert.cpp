/*
 * Narrows numbers by testing the range first and casting only a value that passed, since casting
 * an out-of-range double is undefined. The raising functions share one exit, Overflow. Range tests
 * on doubles are phrased so that a NaN fails and raises. The two saturating forms at the end never
 * raise, so they deal with NaN before anything else.
 */
#include "support/KECheckedConvert.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"

namespace {

[[noreturn]] void Overflow() { KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW); }

// Both powers of two are exact as doubles, while INT64_MAX and UINT64_MAX are not. The 64-bit
// tests therefore use a strict upper bound against these.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Every comparison is written so that a NaN fails it.
bool InRange(double value, double low, double high) noexcept { return value >= low && value <= high; }

}  // namespace

uint8_t KEConvU32ToU8(uint32_t value) {
    if (value > 0xFF) Overflow();
    return uint8_t(value);
}

int16_t KEConvI32ToI16(int32_t value) {
    if (value < INT16_MIN || value > INT16_MAX) Overflow();
    return int16_t(value);
}

int16_t KEConvI64ToI16(int64_t value) {
    if (value < INT16_MIN || value > INT16_MAX) Overflow();
    return int16_t(value);
}

uint16_t KEConvU32ToU16(uint32_t value) {
    if (value > 0xFFFF) Overflow();
    return uint16_t(value);
}

uint16_t KEConvU64ToU16(uint64_t value) {
    if (value > 0xFFFF) Overflow();
    return uint16_t(value);
}

int32_t KEConvU32ToI32(uint32_t value) {
    if (value > uint32_t(INT32_MAX)) Overflow();
    return int32_t(value);
}

int32_t KEConvU64ToI32(uint64_t value) {
    if (value > uint64_t(INT32_MAX)) Overflow();
    return int32_t(value);
}

int32_t KEConvI64ToI32(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX) Overflow();
    return int32_t(value);
}

uint32_t KEConvI32ToU32(int32_t value) {
    if (value < 0) Overflow();
    return uint32_t(value);
}

uint32_t KEConvU64ToU32(uint64_t value) {
    if (value > UINT32_MAX) Overflow();
    return uint32_t(value);
}

uint32_t KEConvU64ToU32B(uint64_t value) { return KEConvU64ToU32(value); }

int64_t KEConvU64ToI64(uint64_t value) {
    if (value > uint64_t(INT64_MAX)) Overflow();
    return int64_t(value);
}

uint64_t KEConvI64ToU64(int64_t value) {
    if (value < 0) Overflow();
    return uint64_t(value);
}

// The range is tested before truncation, so 2147483647.5 raises although its integer part would
// fit.
int32_t KEConvRealToI32(double value) {
    if (!InRange(value, -2147483648.0, 2147483647.0)) Overflow();
    return int32_t(value);
}

uint32_t KEConvRealToU32(double value) {
    if (!InRange(value, 0.0, 4294967295.0)) Overflow();
    return uint32_t(value);
}

int64_t KEConvRealToI64(double value) {
    if (!(value >= -kTwo63 && value < kTwo63)) Overflow();
    return int64_t(value);
}

uint64_t KEConvRealToU64(double value) {
    if (!(value >= 0.0 && value < kTwo64)) Overflow();
    // Values from 2^63 up do not fit the signed cast, so 2^63 is taken off first and added back as
    // an integer: 2^63 + 2048 converts 2048, then restores the top bit.
    if (value >= kTwo63) return uint64_t(int64_t(value - kTwo63)) + (uint64_t(1) << 63);
    return uint64_t(int64_t(value));
}

float KEConvI64ToFloat(int64_t value) { return float(value); }

float KEConvU64ToFloat(uint64_t value) { return float(value); }

// Infinities fall outside the range and raise.
float KEConvDoubleToFloat(double value) {
    if (!InRange(value, -double(FLT_MAX), double(FLT_MAX))) Overflow();
    return float(value);
}

// The two extra tests take values less than half a unit beyond the ends. 2147483647.5 would round
// away to 2147483648, so it raises, as does -2147483648.5. A NaN fails every test and reaches
// Overflow.
int32_t KEConvDoubleToI32Round(double value) {
    if (value == 0.0) return 0;
    if (InRange(value, -2147483648.0, 2147483647.0)) return int32_t(std::round(value));
    if (value > 0.0 && value < 2147483647.5) return INT32_MAX;
    if (value < 0.0 && value > -2147483648.5) return INT32_MIN;
    Overflow();
}

int64_t KEConvDoubleToI64Round(double value) {
    if (value == 0.0) return 0;
    // Every double in [2^62, 2^63) is an integer, so rounding stays in range.
    if (value >= -kTwo63 && value < kTwo63) return int64_t(std::round(value));
    // The next double above 2^63 is 2^63 + 2048, so equality is the only case to catch.
    if (value == kTwo63) return INT64_MAX;
    Overflow();
}

// The sign is tested after rounding: -0.4 becomes 0 and is accepted, -0.5 becomes -1 and raises.
int32_t KEConvDoubleToNonNegI32Round(double value) {
    const int32_t result = KEConvDoubleToI32Round(value);
    if (result < 0) Overflow();
    return result;
}

int64_t KEConvDoubleToNonNegI64Round(double value) {
    const int64_t result = KEConvDoubleToI64Round(value);
    if (result < 0) Overflow();
    return result;
}

float KEConvDoubleToFloatClamp(double value) noexcept {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // At the size of FLT_MAX a double is too coarse for the added 0.5 to change it, so this acts
    // as a plain comparison with FLT_MAX.
    if (value + 0.5 > double(FLT_MAX)) return FLT_MAX;
    if (value < -double(FLT_MAX)) return -FLT_MAX;
    return float(value);
}

int32_t KEConvDoubleToI32RoundSat(double value) noexcept {
    if (std::isnan(value)) return 0;
    // Rounds before comparing, so 2147483647.4 fits and 2147483647.5 saturates.
    const double rounded = std::round(value);
    if (rounded > 2147483647.0) return INT32_MAX;
    if (rounded < -2147483648.0) return INT32_MIN;
    return int32_t(rounded);
}
