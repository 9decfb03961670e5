// Number conversion of the lexer. Integers take the whole signed 64-bit
// range; reals are accumulated digit by digit with their own rules (not
// the C library's), so that the values and the significant-digit counts
// every reader sees are the same wherever a real is read.
#include "cosfile/read/CosLexInternal.h"
#include "include/KEErrors.h"
#include "support/KEExceptions.h"

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr uint64_t kLimitBeforeDigit = 922337203685477580ull;
// Digits that always fit in a signed 64-bit value.
constexpr size_t kPlainDigits = 18;
constexpr size_t kMaxIntegerDigits = 308;
constexpr int kMaxExactFractionDigits = 19;

// Significant digits of the number's characters: the distance between the
// first and the last non-zero digit, plus one unless the "." lies between
// them; 0 without one; at most 15.
uint32_t SignificantDigits(const char* p, size_t from, size_t to) noexcept {
    size_t first = to;
    size_t last = to;
    size_t point = to;
    for (size_t i = from; i < to; ++i) {
        if (p[i] == '.') point = i;
        if (IsDigit(p[i]) && p[i] != '0') {
            if (first == to) first = i;
            last = i;
        }
    }
    if (first == to) return 0;
    size_t count = last - first;
    if (!(point != to && point > first && point < last)) ++count;
    return count > 15 ? 15 : uint32_t(count);
}

}  // namespace

int64_t CosLexConvertInteger(const char* p, size_t n) {
    // Most integers are a few plain digits, which cannot overflow.
    if (n <= kPlainDigits) {
        uint64_t value = 0;
        size_t i = 0;
        for (; i < n && IsDigit(p[i]); ++i) value = value * 10 + uint32_t(p[i] - '0');
        if (i == n) return int64_t(value);
    }
    size_t i = 0;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        ++i;
    } else if (i < n && p[i] == '+') {
        ++i;
    }
    while (i < n && p[i] == '0') ++i;
    uint64_t magnitude = 0;
    for (; i < n && IsDigit(p[i]); ++i) {
        const uint32_t digit = uint32_t(p[i] - '0');
        if (magnitude > kLimitBeforeDigit || (magnitude == kLimitBeforeDigit && digit > (negative ? 8u : 7u)))
            KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        magnitude = magnitude * 10 + digit;
    }
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

double CosLexConvertReal(const char* p, size_t n, uint32_t* digits) {
    size_t i = 0;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        while (i < n && p[i] == '-') ++i;
    } else if (i < n && p[i] == '+') {
        ++i;
    }
    const size_t numberStart = i;
    while (i < n && p[i] == '0') ++i;

    double value = 0.0;
    size_t integerDigits = 0;
    for (; i < n && IsDigit(p[i]); ++i) {
        if (++integerDigits > kMaxIntegerDigits) KERaiseFatal(kCosErrBadReal);
        value = value * 10.0 + double(p[i] - '0');
    }
    if (i < n && p[i] != '.') KERaiseFatal(kCosErrBadReal);

    if (i < n) {
        ++i;  // the "."
        const size_t fractionStart = i;
        uint64_t fraction = 0;
        uint64_t scale = 1;
        int taken = 0;
        while (i < n && IsDigit(p[i]) && taken < kMaxExactFractionDigits) {
            fraction = fraction * 10 + uint64_t(p[i] - '0');
            scale *= 10;
            ++taken;
            ++i;
        }
        if (i < n && IsDigit(p[i])) {
            // A 20th fraction digit: only a number below 1 may be that long,
            // and its fraction is then summed digit by digit.
            if (value != 0.0) KERaiseFatal(kCosErrBadReal);
            double sum = 0.0;
            double factor = 0.1;
            for (i = fractionStart; i < n && IsDigit(p[i]); ++i) {
                sum += double(p[i] - '0') * factor;
                factor /= 10.0;
            }
            value = sum;
        } else if (taken > 0) {
            value += double(fraction) / double(scale);
        }
        // The number ends here or at a "-", after which nothing counts.
        if (i < n && p[i] != '-') KERaiseFatal(kCosErrBadReal);
    }

    *digits = SignificantDigits(p, numberStart, i);
    return negative ? -value : value;
}
