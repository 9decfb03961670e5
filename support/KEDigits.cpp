/*
 * Turns a double into decimal digits, a decimal exponent and a sign, using big integers so that
 * the digits come from the exact binary value. Decompose splits the bits, Scaled holds the value
 * as a ratio of two integers, and Generate draws the digits from it; the formatting functions
 * choose how many to ask for and pad with zeros past the 17th. The text has no decimal point:
 * digits d with exponent e mean 0.d x 10^e, so 250 to three digits is "250" with exponent 3.
 */
#include "support/KEDigits.h"

#include <cmath>
#include <cstring>

#include "support/KEBigUInt.h"

namespace {

constexpr int32_t kMaxExactDigits = 17;
constexpr int32_t kStaticBufferSize = 310;

struct Parts {
    bool zero;          // zero, subnormal, infinity or NaN: no digits of its own
    int32_t sign;
    uint64_t mantissa;  // |value| = mantissa x 2^binaryExponent
    int32_t binaryExponent;
};

Parts Decompose(double value) noexcept {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    const uint32_t biased = uint32_t(bits >> 52) & 0x7FF;
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    const int32_t negative = int32_t(bits >> 63);
    // The sign is dropped here, so negative zero reports 0; infinity below keeps its sign and NaN
    // does not.
    if (biased == 0) return {true, 0, 0, 0};
    if (biased == 0x7FF) return {true, fraction == 0 ? negative : 0, 0, 0};
    // Restores the implicit leading bit; 1075 is the bias 1023 plus the 52 fraction bits, so 1.0
    // becomes 2^52 x 2^-52.
    return {false, negative, fraction | (uint64_t(1) << 52), int32_t(biased) - 1075};
}

// |value| as the ratio R / S scaled by a power of ten so that 1 <= R/S < 10;
// the power is floor(log10 |value|), exact over the whole normal range.
class Scaled {
public:
    explicit Scaled(const Parts& parts) noexcept : r_(parts.mantissa), s_(1) {
        if (parts.binaryExponent >= 0) {
            r_.ShiftLeft(uint32_t(parts.binaryExponent));
        } else {
            s_.ShiftLeft(uint32_t(-parts.binaryExponent));
        }
        // The estimate is off by at most one near powers of ten; the exact
        // comparisons below settle it.
        const double magnitude = std::ldexp(double(parts.mantissa), parts.binaryExponent);
        // For 250 the power is 2 and S gains a factor of 100, leaving R/S = 2.5; for 0.05 it is -2
        // and R is multiplied instead, leaving 5.
        power_ = int32_t(std::floor(std::log10(magnitude)));
        if (power_ >= 0) {
            s_.MulPow10(uint32_t(power_));
        } else {
            r_.MulPow10(uint32_t(-power_));
        }
        // This loop corrects an estimate that was too high, the next one an estimate that was too
        // low.
        while (r_.Compare(s_) < 0) {
            r_.MulSmall(10);
            --power_;
        }
        for (;;) {
            KEBigUInt tenS = s_;
            tenS.MulSmall(10);
            if (r_.Compare(tenS) < 0) break;
            s_ = tenS;
            ++power_;
        }
    }

    int32_t Power() const noexcept { return power_; }

    // Writes count digits rounded half away from zero at the last one.
    // Returns true when the rounding carried past the first digit: the
    // digits are then "100...0" and stand for ten times the power.
    bool Generate(char* out, int32_t count) noexcept {
        // R stays below 10 S at the start of each round, so a digit never passes 9. The remainder
        // is used up, so a Scaled can generate only once.
        for (int32_t i = 0; i < count; ++i) {
            int digit = 0;
            while (digit < 9 && r_.Compare(s_) >= 0) {
                r_.Sub(s_);
                ++digit;
            }
            out[i] = char('0' + digit);
            if (i + 1 < count) r_.MulSmall(10);
        }
        if (count == 0) return false;
        // The remainder is now below S; doubling it tests for one half without a fraction. 2.5 to
        // one digit leaves 0.5, which doubles to 1 and rounds up to 3.
        r_.ShiftLeft(1);
        if (r_.Compare(s_) < 0) return false;
        int32_t i = count - 1;
        while (i >= 0 && out[i] == '9') out[i--] = '0';
        if (i >= 0) {
            ++out[i];
            return false;
        }
        // Only nines were left: 9.96 to two digits turns "99" into "10" and reports the carry.
        out[0] = '1';
        return true;
    }

private:
    KEBigUInt r_;
    KEBigUInt s_;
    int32_t power_ = 0;
};

int32_t Clamp(int32_t n, int32_t limit) noexcept {
    if (n < 0) return 0;
    return n > limit ? limit : n;
}

void Store(int32_t* out, int32_t value) noexcept {
    if (out) *out = value;
}

void FillZeros(char* buffer, int32_t from, int32_t to) noexcept {
    for (int32_t i = from; i < to; ++i) buffer[i] = '0';
    buffer[to] = '\0';
}

// The "f" conversion; `roundTwice` selects the second rounding of values
// below 0.1 at the ndecimals-th place.
void FormatDouble(char* buffer, int32_t bufferSize, int32_t ndecimals, int32_t* exponent, int32_t* sign,
                  double value, bool roundTwice) noexcept {
    const Parts parts = Decompose(value);
    Store(sign, parts.sign);
    if (!buffer || bufferSize < 1) {
        // Without a buffer no digits are rounded, so the exponent is that of the unrounded value.
        Store(exponent, parts.zero ? 0 : Scaled(parts).Power() + 1);
        return;
    }
    const int32_t limit = bufferSize - 1;
    if (parts.zero) {
        Store(exponent, 0);
        FillZeros(buffer, 0, Clamp(ndecimals, limit));
        return;
    }
    Scaled scaled(parts);
    const int32_t lo = scaled.Power();
    // From 1 upwards the integer digits are added: 250.5 with 2 decimals needs 2 + 2 + 1 = 5.
    // Below 1, ndecimals counts from the first nonzero digit. The 64-bit sum cannot overflow.
    int64_t wanted = lo >= 0 ? int64_t(ndecimals) + lo + 1 : int64_t(ndecimals);
    int32_t n = wanted < 0 ? 0 : (wanted > limit ? limit : int32_t(wanted));
    const int32_t exact = n < kMaxExactDigits ? n : kMaxExactDigits;
    int32_t e = lo + 1;
    if (scaled.Generate(buffer, exact)) {
        e = lo + 2;
        // The carry added an integer digit, so one more is needed to keep the decimals: 9.96 with
        // 1 decimal goes from "10" to "100", meaning 10.0.
        if (lo >= -1 && n < limit) ++n;
    }
    FillZeros(buffer, exact, n);
    if (roundTwice && e < 0) {
        // The value lies wholly beyond the last decimal place, so no digits remain.
        if (int64_t(ndecimals) < -int64_t(e)) {
            buffer[0] = '\0';
        } else {
            // Leading zeros take up -e of the decimal places, so only this many digits fit. The
            // digits were already rounded once: 0.04546 at 3 places gives "455", then "46".
            int32_t cut = ndecimals + e;
            if (cut < n) {
                if (buffer[cut] > '4') {
                    int32_t i = cut - 1;
                    while (i >= 0 && buffer[i] == '9') buffer[i--] = '0';
                    if (i >= 0) {
                        ++buffer[i];
                    } else {
                        // The carry ran off the front, or no digit was kept: 0.006 at 2 places
                        // becomes "1" with exponent -1, meaning 0.01.
                        buffer[0] = '1';
                        cut = 1;
                        ++e;
                    }
                }
                buffer[cut] = '\0';
            }
        }
    }
    Store(exponent, e);
}

// Shared by both Static functions, so a result lasts until the same thread's next call to either;
// longer requests are cut to 309 digits.
thread_local char t_staticDigits[kStaticBufferSize];

}  // namespace

void KEDoubleToDigits(char* buffer, int32_t bufferSize, int32_t ndigits, int32_t* exponent, int32_t* sign,
                      double value) noexcept {
    const Parts parts = Decompose(value);
    Store(sign, parts.sign);
    const bool writable = buffer && bufferSize >= 1;
    const int32_t n = writable ? Clamp(ndigits, bufferSize - 1) : 0;
    if (parts.zero) {
        Store(exponent, 0);
        if (writable) FillZeros(buffer, 0, n);
        return;
    }
    Scaled scaled(parts);
    const int32_t exact = n < kMaxExactDigits ? n : kMaxExactDigits;
    const bool carried = writable ? scaled.Generate(buffer, exact) : false;
    // A carry makes the digits stand for ten times the power, hence one more.
    Store(exponent, scaled.Power() + (carried ? 2 : 1));
    if (writable) FillZeros(buffer, exact, n);
}

void KEFormatDouble(char* buffer, int32_t bufferSize, int32_t ndecimals, int32_t* exponent, int32_t* sign,
                    double value) noexcept {
    FormatDouble(buffer, bufferSize, ndecimals, exponent, sign, value, true);
}

const char* KEDoubleToDigitsStatic(int32_t ndigits, int32_t* exponent, int32_t* sign, double value) noexcept {
    KEDoubleToDigits(t_staticDigits, kStaticBufferSize, ndigits, exponent, sign, value);
    return t_staticDigits;
}

const char* KEFormatDoubleStatic(int32_t ndecimals, int32_t* exponent, int32_t* sign, double value) noexcept {
    // Rounds once only, so 0.0456 with 3 decimals keeps all of "456" with exponent -1.
    FormatDouble(t_staticDigits, kStaticBufferSize, ndecimals, exponent, sign, value, false);
    return t_staticDigits;
}

int32_t KEDoubleIsInf(double value) noexcept {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull ? 1 : 0;
}

int32_t KEDoubleIsNaN(double value) noexcept {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    // With the sign masked off, a nonzero fraction under an all-ones exponent compares above
    // infinity's pattern.
    return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull ? 1 : 0;
}
