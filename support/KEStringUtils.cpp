/*
 * Puts null checks in front of the C runtime's memory and string calls and converts numbers to and
 * from decimal text. Duplication measures with KEstrnlen_safe, allocates length plus one and
 * copies. The integer parsers reach KEParseDecimalInt through ParsedValue and differ only in how
 * they narrow its 32-bit result. No state is kept between calls.
 */
#include "support/KEStringUtils.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "support/KEMem.h"
#include "support/KESafeString.h"

// A null a gives 0 whatever b is, so 0 alone does not prove a match. KEstrncmp and KEstrnicmp
// follow the same rule.
int KEmemcmp(const void* a, const void* b, size_t n) noexcept {
    if (!a) return 0;
    if (!b) return 1;
    return memcmp(a, b, n);
}

const void* KEmemchr(const void* buffer, int byte, size_t n) noexcept {
    return buffer ? memchr(buffer, byte & 0xFF, n) : nullptr;
}

// Two null pointers are equal, but null and an empty string are not.
bool KEstreq(const char* a, const char* b) noexcept {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

int KEstrncmp(const char* a, const char* b, size_t n) noexcept {
    if (!a) return 0;
    if (!b) return 1;
    return strncmp(a, b, n);
}

int KEstrnicmp(const char* a, const char* b, size_t n) noexcept {
    if (!a) return 0;
    if (!b) return 1;
    for (size_t i = 0; i < n; ++i) {
        // toupper accepts only unsigned char values and EOF, so bytes from 0x80 up must not arrive
        // as negative chars.
        const int ca = toupper(static_cast<unsigned char>(a[i]));
        const int cb = toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

// The terminator ends the loop in KEstrnicmp long before this limit.
int KEstricmp(const char* a, const char* b) noexcept { return KEstrnicmp(a, b, SIZE_MAX); }

const char* KEstrchr(const char* string, int character) noexcept {
    return string ? strchr(string, character) : nullptr;
}

const char* KEstrrchr(const char* string, int character) noexcept {
    return string ? strrchr(string, character) : nullptr;
}

const char* KEstrstrSafe(const char* string, const char* pattern) noexcept {
    return (string && pattern) ? strstr(string, pattern) : nullptr;
}

namespace {
constexpr size_t kMaxString = 0x7fffffff;
}

char* KEstrdup(const char* string) {
    if (!string) string = "";
    const size_t length = KEstrnlen_safe(string, kMaxString);
    auto* copy = static_cast<char*>(KEMemAlloc(length + 1));
    if (copy) KEstrcpy_safe(copy, length + 1, string);
    return copy;
}

char* KEstrdupOrFatal(const char* string) {
    const size_t length = KEstrnlen_safe(string, kMaxString);
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(length + 1));
    KEstrcpy_safe(copy, length + 1, string);
    return copy;
}

// The mask keeps the argument within 0 to 255, which the ctype functions require; a char of -23 is
// classed as byte 233.
int KEisspace(int c) noexcept { return isspace(c & 0xFF); }
int KEisalpha(int c) noexcept { return isalpha(c & 0xFF); }
int KEisalnum(int c) noexcept { return isalnum(c & 0xFF); }
int KEtolower(int c) noexcept { return tolower(c & 0xFF); }
bool KEisdigit(int c) noexcept { return (c & 0xFF) >= '0' && (c & 0xFF) <= '9'; }

const void* KEMemSearch(const void* buffer, size_t length, const void* pattern, size_t patternLength) noexcept {
    if (!buffer || length < patternLength) return nullptr;
    // An empty pattern matches at the start here, while KEMemSearchBackward finds it at buffer +
    // length.
    if (patternLength == 0) return buffer;
    return memmem(buffer, length, pattern, patternLength);
}

const void* KEMemSearchBackward(const void* buffer, size_t length, const void* pattern, size_t patternLength) noexcept {
    if (!buffer || length < patternLength) return nullptr;
    const auto* base = static_cast<const unsigned char*>(buffer);
    // The test precedes the decrement, so offset 0 is still tried. With length 5 and patternLength
    // 2 the offsets are 3, 2, 1 and 0.
    for (size_t at = length - patternLength + 1; at-- > 0;)
        if (memcmp(base + at, pattern, patternLength) == 0) return base + at;
    return nullptr;
}

void KEIntToCString(int32_t value, char* buffer, size_t size) { KEsnprintf_safe(buffer, size, "%d", value); }
void KEUIntToDecimal(uint32_t value, char* buffer, size_t size) { KEsnprintf_safe(buffer, size, "%u", value); }
void KEInt16ToCString(int32_t value, char* buffer, size_t size) {
    // Only the low 16 bits count, read as signed: 40000 prints as -25536.
    KEsnprintf_safe(buffer, size, "%d", int(int16_t(value)));
}
void KEUInt16ToCString(uint32_t value, char* buffer, size_t size) {
    KEsnprintf_safe(buffer, size, "%u", unsigned(uint16_t(value)));
}

const char* KEParseDecimalInt(const char* string, int32_t* value) noexcept {
    if (value) *value = 0;
    if (!string) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(string);
    while (isspace(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
        while (isspace(*p)) ++p;
    }
    // Unsigned arithmetic wraps where signed overflow would be undefined, so "4294967295" ends as
    // -1.
    uint32_t accumulated = 0;
    for (; *p >= '0' && *p <= '9'; ++p) accumulated = accumulated * 10u + uint32_t(*p - '0');
    if (value) *value = int32_t(negative ? 0u - accumulated : accumulated);
    return reinterpret_cast<const char*>(p);
}

namespace {
int32_t ParsedValue(const char* string) noexcept {
    int32_t value = 0;
    KEParseDecimalInt(string, &value);
    return value;
}
}  // namespace

int32_t KECStringToInt(const char* string) noexcept { return ParsedValue(string); }
uint32_t KECStringToUInt(const char* string) noexcept { return uint32_t(ParsedValue(string)); }

int32_t KECStringToInt16(const char* string) noexcept {
    const int32_t value = ParsedValue(string);
    // The clamp sees the value after the 32-bit wrap: "40000" gives 32767, but "4294967295" is
    // already -1 and stays so.
    return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

uint32_t KECStringToUInt16(const char* string) noexcept {
    const int32_t value = ParsedValue(string);
    return value <= 0xffff ? uint32_t(value) : 0xffffffffu;
}

void KEDoubleToCString(char* buffer, size_t size, int32_t decimals, double value) noexcept {
    // Half a unit of the last digit kept, indexed by the number of decimals; adding it first turns
    // the truncation in emit into rounding.
    static const double kRounding[11] = {0.5, 0.05, 0.005, 5e-4, 5e-5, 5e-6, 5e-7, 5e-8, 5e-9, 5e-10, 5e-11};
    if (!buffer || size == 0) return;
    if (!std::isfinite(value)) {
        buffer[0] = '\0';
        return;
    }
    const int32_t d = decimals < 0 ? 0 : (decimals > 10 ? 10 : decimals);
    const bool negative = value < 0;
    double r = std::fabs(value) + kRounding[d];
    size_t intDigits = 1;
    // Brings r below 10 so that emit can peel off one digit at a time. Rounding came first, so its
    // carry is counted: 9.996 with 2 decimals becomes 10.001, then 1.0001 with intDigits 2, and
    // prints "10.00".
    while (r >= 10) {
        r /= 10;
        ++intDigits;
    }
    // Digits, point, terminator and sign: "10.00" needs 2 + 2 + 2 = 6 bytes. The point is counted
    // even when d is 0.
    const size_t needed = intDigits + size_t(d) + 2 + (negative ? 1 : 0);
    if (size < needed) {
        buffer[0] = '\0';
        return;
    }
    size_t at = 0;
    if (negative) buffer[at++] = '-';
    // Writes the integer part of r, then shifts the next digit up. The clamps keep floating-point
    // error from yielding a character outside 0 to 9.
    auto emit = [&] {
        int digit = int(r);
        if (digit > 9) digit = 9;
        if (digit < 0) digit = 0;
        buffer[at++] = char('0' + digit);
        r = (r - digit) * 10;
    };
    for (size_t i = 0; i < intDigits; ++i) emit();
    if (d > 0) {
        buffer[at++] = '.';
        for (int32_t i = 0; i < d; ++i) emit();
    }
    buffer[at] = '\0';
}

// Accepts no leading white space, plus sign or exponent: "+5" gives 0 and "1e3" gives 1.
double KECStringToDouble(const char* string) noexcept {
    if (!string) return 0;
    const char* p = string;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    double value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
    if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
        ++p;
        double scale = 0.1;
        for (; *p >= '0' && *p <= '9'; ++p, scale /= 10) value += (*p - '0') * scale;
    }
    return negative ? -value : value;
}
