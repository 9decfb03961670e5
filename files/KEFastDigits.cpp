#include "files/KEFastDigits.h"

#include <cfloat>
#include <cmath>

namespace {

// Powers of ten that doubles hold exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int32_t kMaxPower = 22;

// value x 10^shift with one rounding: a product or a quotient of two
// doubles, the power exact.
double Scale(double value, int32_t shift) noexcept {
    return shift >= 0 ? value * kPow10[shift] : value / kPow10[-shift];
}

}  // namespace

bool KEFastDigits(char* buffer, int32_t ndigits, int32_t* exponent, double value) noexcept {
    if (ndigits < 1 || ndigits > kKEFastDigitsMax || !(value >= DBL_MIN) || !(value <= DBL_MAX)) return false;
    // The decimal exponent e with 10^(e-1) <= value < 10^e; log10 may be
    // one off near powers of ten, which the range check below corrects.
    int32_t e = int32_t(std::floor(std::log10(value))) + 1;
    const double low = kPow10[ndigits - 1];
    const double high = kPow10[ndigits];
    double scaled = 0;
    for (int attempt = 0;; ++attempt) {
        const int32_t shift = ndigits - e;
        if (shift < -kMaxPower || shift > kMaxPower || attempt == 2) return false;
        scaled = Scale(value, shift);
        if (scaled < low) {
            --e;
        } else if (scaled >= high) {
            ++e;
        } else {
            break;
        }
    }
    // scaled is within a relative 2^-53 of the exact product, so the exact
    // fraction lies within scaled x 2^-52 of the one seen here; a fraction
    // that near one half could round either way.
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    const double margin = scaled * 0x1p-50;
    if (std::fabs(fraction - 0.5) <= margin) return false;
    auto digits = uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits >= uint64_t(high)) {
        // Rounded up to the next power of ten: 0.1 x 10^(e+1).
        digits /= 10;
        ++e;
    }
    for (int32_t i = ndigits - 1; i >= 0; --i) {
        buffer[i] = char('0' + digits % 10);
        digits /= 10;
    }
    buffer[ndigits] = 0;
    *exponent = e;
    return true;
}
