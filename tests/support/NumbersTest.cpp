/*
 * Compares the library's double-to-digit routines with printf conversions, and its checked numeric
 * conversions with tables of limits. ToDigits and Format call the library, GlibcDigits and
 * GlibcFixed bring printf output into the same Digits form, and the tests compare the two field by
 * field on random values and powers of ten. Where the two differ, as for exact halves, subnormals
 * and values below 0.1, tables hold the expected digits instead. Conversions expected to raise run
 * inside RaisedCode, which turns the raise into a code to compare. The random tests use fixed
 * seeds, so a failing value comes up again.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/KEExceptions.h"
#include "support/KENumbers.h"
#include "tests/LibraryFixture.h"

namespace {

using NumbersTest = LibraryTest;

// A number as 0.d1d2... x 10^exponent, with sign 1 for negative: 1234.5678 at six digits is
// "123457", exponent 4, sign 0.
struct Digits {
    std::string digits;
    int32_t exponent;
    int32_t sign;
};

// Rounds to ndigits significant digits. bufferSize counts the terminator and must be at least 1
// here, because the result is read back as a C string.
Digits ToDigits(double value, int32_t ndigits, int32_t bufferSize = 400) {
    std::vector<char> buffer(size_t(bufferSize), 'x');
    // -999 is no expected result, so an output the call fails to set is noticed.
    Digits out{"", -999, -999};
    KEDoubleToDigits(buffer.data(), bufferSize, ndigits, &out.exponent, &out.sign, value);
    out.digits = buffer.data();
    return out;
}

// Like ToDigits, but the count is of decimals after the point: 3.14159 with 2 gives "314" and
// exponent 1.
Digits Format(double value, int32_t ndecimals, int32_t bufferSize = 400) {
    std::vector<char> buffer(size_t(bufferSize), 'x');
    Digits out{"", -999, -999};
    KEFormatDouble(buffer.data(), bufferSize, ndecimals, &out.exponent, &out.sign, value);
    out.digits = buffer.data();
    return out;
}

// The C library's correctly rounded "e" conversion as digits and exponent
// in the 0.d1d2... x 10^e convention.
Digits GlibcDigits(double value, int32_t ndigits) {
    char text[512];
    // The e conversion prints one digit before the point, so ndigits - 1 asks for ndigits in all;
    // ndigits must be at least 1.
    snprintf(text, sizeof(text), "%.*e", ndigits - 1, std::fabs(value));
    Digits out{"", 0, std::signbit(value) ? 1 : 0};
    const char* p = text;
    for (; *p && *p != 'e'; ++p) {
        if (*p != '.') out.digits += *p;
    }
    // Moving the point in front of the first digit adds one: 1234.5678 prints as 1.23457e+03,
    // which becomes exponent 4.
    out.exponent = atoi(p + 1) + 1;
    return out;
}

// The C library's "f" conversion in the same convention.
Digits GlibcFixed(double value, int32_t ndecimals) {
    char text[512];
    snprintf(text, sizeof(text), "%.*f", ndecimals, std::fabs(value));
    const std::string s = text;
    // With no decimals printf writes no point; find then gives npos, and the whole text is the
    // integer part.
    const size_t point = s.find('.');
    const std::string whole = s.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : s.substr(point + 1);
    // A lone 0 before the point is not a digit of the result: 0.456 with 2 decimals prints as 0.46
    // and becomes "46", exponent 0.
    if (whole == "0") return {fraction, 0, std::signbit(value) ? 1 : 0};
    return {whole + fraction, int32_t(whole.size()), std::signbit(value) ? 1 : 0};
}

// Whether |value| lies exactly halfway between two results with ndecimals
// decimals, where the C library rounds to even and the library away from
// zero. Exact for values from 0.1 up, whose expansions end within 60 places.
bool IsFixedTie(double value, int32_t ndecimals) {
    char text[512];
    snprintf(text, sizeof(text), "%.60f", std::fabs(value));
    const std::string s = text;
    // What follows the kept decimals. For 0.125 with 2 this is a 5 and then zeros, a tie; 0.135 is
    // not an exact binary fraction, so it is none.
    const std::string rest = s.substr(s.find('.') + 1 + size_t(ndecimals));
    return rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
}

// Leaves out zero, infinities, NaN and subnormals; the library writes subnormals as zeros, so the
// C library's digits would not match.
bool IsNormalFinite(double value) { return std::isnormal(value); }

double RandomNormal(std::mt19937_64& random) {
    for (;;) {
        // Random bits spread the values over the whole exponent range, not just around one
        // magnitude; patterns that are not normal numbers are drawn again.
        const uint64_t bits = random();
        double value;
        memcpy(&value, &bits, sizeof(value));
        if (IsNormalFinite(value)) return value;
    }
}

// Runs body in a library frame; the code it raised, or -1 when it returned.
int64_t RaisedCode(const std::function<void()>& body) {
    try {
        KELibraryFrame frame;
        body();
    } catch (const _KEExceptionInfo& info) {
        return info.code;
    }
    return -1;
}

}  // namespace

TEST(NumbersDigitsTest, RandomDoublesMatchTheCLibraryUpTo17Digits) {
    std::mt19937_64 random(20240115);
    for (int i = 0; i < 30000; ++i) {
        const double value = RandomNormal(random);
        // 1 to 17 digits; beyond that the library writes zeros, which the next test covers.
        const int32_t n = int32_t(1 + random() % 17);
        const Digits ours = ToDigits(value, n);
        const Digits expected = GlibcDigits(value, n);
        ASSERT_EQ(expected.digits, ours.digits) << value << " with " << n << " digits";
        ASSERT_EQ(expected.exponent, ours.exponent) << value;
        ASSERT_EQ(expected.sign, ours.sign) << value;
    }
}

TEST(NumbersDigitsTest, DigitsPastTheSeventeenthAreZeros) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const double value = RandomNormal(random);
        const int32_t n = int32_t(18 + random() % 300);
        const Digits ours = ToDigits(value, n);
        // The exact binary value may have more digits, but the library stops at 17: 1/3 at 20
        // digits is 33333333333333331 and three zeros.
        const Digits seventeen = GlibcDigits(value, 17);
        ASSERT_EQ(size_t(n), ours.digits.size());
        ASSERT_EQ(seventeen.digits, ours.digits.substr(0, 17)) << value;
        ASSERT_EQ(std::string(size_t(n) - 17, '0'), ours.digits.substr(17)) << value;
        ASSERT_EQ(seventeen.exponent, ours.exponent);
    }
}

TEST(NumbersDigitsTest, EveryPowerOfTenAndItsNeighboursAcrossTheWholeRange) {
    std::vector<double> values = {DBL_MIN, std::nextafter(DBL_MIN, 1.0), DBL_MAX, std::nextafter(DBL_MAX, 0.0),
                                  1e305, 3.5e306, 9.999999999999999e307, 1.7e308};
    for (int k = -307; k <= 308; ++k) {
        char text[16];
        // Parsed from text, as strtod gives the nearest double, while pow could be off by a bit.
        snprintf(text, sizeof(text), "1e%d", k);
        const double power = strtod(text, nullptr);
        values.push_back(power);
        // The neighbour below has to carry into a new digit when rounded: the double just under
        // 1000 at 6 digits is "100000" with exponent 4.
        values.push_back(std::nextafter(power, 0.0));
        if (power < DBL_MAX) values.push_back(std::nextafter(power, HUGE_VAL));
    }
    std::mt19937_64 random(99);
    // The shift keeps 53 bits, and dividing by 2^53 gives a fraction from 0 up to but not
    // including 1, so the values run from 1e305 towards DBL_MAX.
    for (int i = 0; i < 500; ++i) values.push_back(1e305 + (DBL_MAX - 1e305) * (double(random() >> 11) / 9007199254740992.0));
    for (double value : values) {
        if (!IsNormalFinite(value)) continue;
        for (int32_t n : {1, 2, 6, 15, 16, 17}) {
            const Digits ours = ToDigits(value, n);
            const Digits expected = GlibcDigits(value, n);
            ASSERT_EQ(expected.digits, ours.digits) << value << " with " << n << " digits";
            ASSERT_EQ(expected.exponent, ours.exponent) << value;
            for (char c : ours.digits) ASSERT_TRUE(c >= '0' && c <= '9') << value;
        }
    }
}

TEST(NumbersDigitsTest, EdgeTable) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t ndigits;
        const char* digits;
        int32_t exponent;
        int32_t sign;
    };
    // 9.999 at 3 digits carries to "100" with the exponent raised to 2. Zeros and subnormals of
    // either sign, and NaN, give zeros with sign 0, while minus infinity keeps sign 1. A digit
    // count of zero or less gives an empty string, but the exponent is still set: 12.0 with -5
    // gives 2. DBL_MAX at one digit rounds to "2" with exponent 309, that is 2e308, more than a
    // double can hold.
    const Case cases[] = {
        {1234.5678, 6, "123457", 4, 0},
        {0.000125, 2, "13", -3, 0},
        {9.999, 3, "100", 2, 0},
        {-9.999, 3, "100", 2, 1},
        {0.0, 3, "000", 0, 0},
        {-0.0, 3, "000", 0, 0},
        {std::numeric_limits<double>::denorm_min(), 4, "0000", 0, 0},
        {-std::nextafter(DBL_MIN, 0.0), 4, "0000", 0, 0},
        {DBL_MIN, 17, "22250738585072014", -307, 0},
        {DBL_MAX, 17, "17976931348623157", 309, 0},
        {DBL_MAX, 1, "2", 309, 0},
        {1e308, 3, "100", 309, 0},
        {1e23, 17, "99999999999999992", 23, 0},
        {1.0 / 3.0, 20, "33333333333333331000", 0, 0},
        {2.5, 1, "3", 1, 0},     // exact halves round away from zero
        {0.125, 2, "13", 0, 0},
        {-1.5, 1, "2", 1, 1},
        {0.5, 0, "", 0, 0},
        {inf, 3, "000", 0, 0},
        {-inf, 3, "000", 0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 3, "000", 0, 0},
        {12.0, -5, "", 2, 0},
    };
    for (const Case& c : cases) {
        const Digits d = ToDigits(c.value, c.ndigits);
        EXPECT_EQ(c.digits, d.digits) << c.value;
        EXPECT_EQ(c.exponent, d.exponent) << c.value;
        EXPECT_EQ(c.sign, d.sign) << c.value;
    }
}

TEST(NumbersDigitsTest, TheBufferSizeCapsTheDigits) {
    // Exactly sized heap buffers: a write past them is reported by the
    // address sanitizer.
    EXPECT_EQ("123", ToDigits(1234.5678, 10, 4).digits);
    EXPECT_EQ("", ToDigits(1234.5678, 10, 1).digits);
    EXPECT_EQ("100", Format(9.999, 2, 4).digits);  // the carry may not grow past the buffer
    EXPECT_EQ("00", Format(0.0, 5, 3).digits);

    int32_t exponent = 0, sign = 0;
    // Without a buffer the exponent and sign are still computed: 42 is 0.42 x 10^2.
    KEDoubleToDigits(nullptr, 10, 5, &exponent, &sign, -42.0);
    EXPECT_EQ(2, exponent);
    EXPECT_EQ(1, sign);
    char one = 'x';
    // With size zero or less nothing is written, not even a terminator, so the 'x' stays.
    KEDoubleToDigits(&one, 0, 5, &exponent, &sign, 42.0);
    EXPECT_EQ('x', one);
    KEFormatDouble(&one, -3, 5, &exponent, &sign, 42.0);
    EXPECT_EQ('x', one);
}

TEST(NumbersDigitsTest, FormatDoubleRules) {
    struct Case {
        double value;
        int32_t ndecimals;
        const char* digits;
        int32_t exponent;
    };
    // 0.0149 with 2 decimals becomes 0.015 at two significant digits and then 0.02 at the second
    // place, so "2" with exponent -1; a single rounding would give 0.01. 0.004 ends as no digits
    // with exponent -2, which is minus ndecimals. From 0.1 up there is one rounding, and 0.6 with
    // no decimals gives an empty string, not "1".
    const Case cases[] = {
        {3.14159, 2, "314", 1},
        {123.456, 0, "123", 3},
        {9.999, 2, "1000", 2},   // the carry adds a digit
        {0.9999, 2, "100", 1},
        {0.456, 2, "46", 0},
        {0.6, 0, "", 0},
        {0.0, 3, "000", 0},
        {0.125, 2, "13", 0},  // exact halves round away from zero
        {2.5, 0, "3", 1},
        {1e20, 2, "10000000000000000000000", 21},
        // Below 0.1: rounded to ndecimals significant digits, then at the
        // ndecimals-th place.
        {0.05, 3, "50", -1},
        {0.0096, 2, "1", -1},
        {0.0149, 2, "2", -1},
        {0.004, 2, "", -2},
        {0.0996, 3, "1", 0},
        {0.012345, 4, "124", -1},  // 0.012345000...07: "1235", then cut at "124"
        {0.00049, 3, "", -3},
        {0.00051, 3, "1", -2},
    };
    for (const Case& c : cases) {
        const Digits d = Format(c.value, c.ndecimals);
        EXPECT_EQ(c.digits, d.digits) << c.value << " with " << c.ndecimals << " decimals";
        EXPECT_EQ(c.exponent, d.exponent) << c.value << " with " << c.ndecimals << " decimals";
    }
    EXPECT_EQ(1, Format(-3.14159, 2).sign);
}

TEST(NumbersDigitsTest, FormatDoubleFromATenthUpMatchesTheCLibrary) {
    std::mt19937_64 random(3);
    // Drawing the exponent evenly gives each power of ten between 0.1 and 1e15 a like share of the
    // values.
    std::uniform_real_distribution<double> exponents(-1.0, 15.0);
    int ties = 0;
    for (int i = 0; i < 20000; ++i) {
        const double value = std::pow(10.0, exponents(random)) * (random() % 2 ? 1 : -1);
        // Below 0.1 the library rounds twice and would differ; pow may land just under.
        if (std::fabs(value) < 0.1) continue;
        // 123.4 has a logarithm of about 2.09, so 3 integer digits; 0.5 has about -0.3, so 0.
        const int32_t integerDigits = int32_t(std::floor(std::log10(std::fabs(value)))) + 1;
        // Keeps the digits to 16 in all before any carry, within what the library produces before
        // it writes zeros: 3 integer digits leave 13 decimals.
        const int32_t maxDecimals = 16 - (integerDigits > 0 ? integerDigits : 0);
        // Below 1 no decimals give no digits at all, unlike the C library's "1".
        const int32_t minDecimals = std::fabs(value) < 1.0 ? 1 : 0;
        // The modulus is at least 1: 16 integer digits leave 0 decimals and a minimum of 0, so 0
        // is the one choice.
        const int32_t ndecimals = minDecimals + int32_t(random() % uint64_t(maxDecimals + 1 - minDecimals));
        const Digits ours = Format(value, ndecimals);
        const Digits expected = GlibcFixed(value, ndecimals);
        if (expected.digits.empty() || expected.digits == std::string(expected.digits.size(), '0')) continue;
        if (IsFixedTie(value, ndecimals)) {
            ++ties;
            continue;
        }
        ASSERT_EQ(expected.digits, ours.digits) << value << " with " << ndecimals << " decimals";
        ASSERT_EQ(expected.exponent, ours.exponent) << value << " with " << ndecimals << " decimals";
    }
    // Guards against skipping so many ties that the comparison says little; the limit is 1 in 100.
    EXPECT_LT(ties, 200);
}

TEST(NumbersDigitsTest, StaticFormsRoundOnceAndKeepPerThreadBuffers) {
    int32_t exponent = 0, sign = 0;
    // The static form rounds once, at two significant digits: 0.0149 gives "15", where
    // KEFormatDouble gives "2".
    const char* digits = KEFormatDoubleStatic(2, &exponent, &sign, 0.0149);
    EXPECT_STREQ("15", digits);
    EXPECT_EQ(-1, exponent);
    // Both functions return the same buffer on one thread, so digits now points at the new result.
    EXPECT_EQ(digits, KEDoubleToDigitsStatic(4, &exponent, &sign, -1234.5678));
    EXPECT_STREQ("1235", digits);
    EXPECT_EQ(1, sign);
    const char* other = nullptr;
    // Null exponent and sign pointers are accepted. The thread has ended after join, so its
    // pointer is compared but not read.
    std::thread([&] { other = KEDoubleToDigitsStatic(3, nullptr, nullptr, 2.0); }).join();
    EXPECT_NE(digits, other);
    EXPECT_STREQ("1235", digits);  // another thread's call leaves this thread's digits alone
    EXPECT_EQ(309u, strlen(KEDoubleToDigitsStatic(5000, &exponent, &sign, 1.0)));
    EXPECT_EQ(309u, strlen(KEFormatDoubleStatic(400, &exponent, &sign, 9.9999)));
}

TEST(NumbersDigitsTest, InfinityAndNaNTests) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int32_t isInf;
        int32_t isNaN;
    };
    // Both signs of infinity give 1, and the sign of a NaN makes no difference; the largest and
    // smallest finite magnitudes give 0 in both tests.
    const Case cases[] = {{inf, 1, 0}, {-inf, 1, 0}, {nan, 0, 1}, {-nan, 0, 1}, {DBL_MAX, 0, 0},
                          {0.0, 0, 0}, {std::numeric_limits<double>::denorm_min(), 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.isInf, KEDoubleIsInf(c.value)) << c.value;
        EXPECT_EQ(c.isNaN, KEDoubleIsNaN(c.value)) << c.value;
    }
}

TEST_F(NumbersTest, CheckedConversionsAtTheirLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2^63 is exact as a double, while INT64_MAX is not and would round to it, so the largest
    // double that fits a signed 64-bit integer is 2^63 - 1024.
    const double two63 = 9223372036854775808.0;
    const double two64 = 18446744073709551616.0;
    auto s = [](auto v) { return std::to_string(v); };
    // Nine significant digits tell apart any two different floats.
    auto f = [](float v) {
        char text[40];
        snprintf(text, sizeof(text), "%.9g", double(v));
        return std::string(text);
    };
    // Stands in the table for a raise of KE_ERR_NUMERIC_OVERFLOW; no conversion prints this text.
    const char* raise = "raise";
    struct Case {
        const char* name;
        // Wrapped in a function so that the conversion, and its raise, happens inside RaisedCode
        // and not while the table is built.
        std::function<std::string()> convert;
        std::string expected;
    };
    // The Real conversions truncate but test the value first: 2147483647.5 raises although its
    // integer part fits, and so does -0.5 for U32. The Round conversions take halves away from
    // zero and accept what rounds into range, so 2147483647.2 passes. I64Round takes 2^63 itself
    // and gives INT64_MAX, where RealToI64 raises. Two cases defeat adding 0.5 and truncating:
    // 0.49999999999999994 would reach 1, and 4503599627370497, 2^52 + 1, would round to the even
    // 4503599627370498. Clamp and Sat give the nearest limit for input out of range, and NaN stays
    // NaN or becomes 0.
    const Case cases[] = {
        {"U32ToU8 255", [&] { return s(KEConvU32ToU8(255)); }, "255"},
        {"U32ToU8 256", [&] { return s(KEConvU32ToU8(256)); }, raise},
        {"I32ToI16 min", [&] { return s(KEConvI32ToI16(-32768)); }, "-32768"},
        {"I32ToI16 max", [&] { return s(KEConvI32ToI16(32767)); }, "32767"},
        {"I32ToI16 below", [&] { return s(KEConvI32ToI16(-32769)); }, raise},
        {"I32ToI16 above", [&] { return s(KEConvI32ToI16(32768)); }, raise},
        {"I64ToI16 min", [&] { return s(KEConvI64ToI16(-32768)); }, "-32768"},
        {"I64ToI16 below", [&] { return s(KEConvI64ToI16(INT64_MIN)); }, raise},
        {"I64ToI16 above", [&] { return s(KEConvI64ToI16(32768)); }, raise},
        {"U32ToU16 max", [&] { return s(KEConvU32ToU16(0xFFFF)); }, "65535"},
        {"U32ToU16 above", [&] { return s(KEConvU32ToU16(0x10000)); }, raise},
        {"U64ToU16 max", [&] { return s(KEConvU64ToU16(0xFFFF)); }, "65535"},
        {"U64ToU16 above", [&] { return s(KEConvU64ToU16(UINT64_MAX)); }, raise},
        {"U32ToI32 max", [&] { return s(KEConvU32ToI32(0x7FFFFFFF)); }, "2147483647"},
        {"U32ToI32 above", [&] { return s(KEConvU32ToI32(0x80000000u)); }, raise},
        {"U64ToI32 max", [&] { return s(KEConvU64ToI32(0x7FFFFFFF)); }, "2147483647"},
        {"U64ToI32 above", [&] { return s(KEConvU64ToI32(0x100000000ull)); }, raise},
        {"I64ToI32 min", [&] { return s(KEConvI64ToI32(INT32_MIN)); }, "-2147483648"},
        {"I64ToI32 max", [&] { return s(KEConvI64ToI32(INT32_MAX)); }, "2147483647"},
        {"I64ToI32 below", [&] { return s(KEConvI64ToI32(int64_t(INT32_MIN) - 1)); }, raise},
        {"I64ToI32 above", [&] { return s(KEConvI64ToI32(int64_t(INT32_MAX) + 1)); }, raise},
        {"I32ToU32 0", [&] { return s(KEConvI32ToU32(0)); }, "0"},
        {"I32ToU32 max", [&] { return s(KEConvI32ToU32(INT32_MAX)); }, "2147483647"},
        {"I32ToU32 -1", [&] { return s(KEConvI32ToU32(-1)); }, raise},
        {"U64ToU32 max", [&] { return s(KEConvU64ToU32(0xFFFFFFFFull)); }, "4294967295"},
        {"U64ToU32 above", [&] { return s(KEConvU64ToU32(0x100000000ull)); }, raise},
        {"U64ToU32B max", [&] { return s(KEConvU64ToU32B(0xFFFFFFFFull)); }, "4294967295"},
        {"U64ToU32B above", [&] { return s(KEConvU64ToU32B(0x100000000ull)); }, raise},
        {"U64ToI64 max", [&] { return s(KEConvU64ToI64(uint64_t(INT64_MAX))); }, "9223372036854775807"},
        {"U64ToI64 above", [&] { return s(KEConvU64ToI64(uint64_t(INT64_MAX) + 1)); }, raise},
        {"I64ToU64 max", [&] { return s(KEConvI64ToU64(INT64_MAX)); }, "9223372036854775807"},
        {"I64ToU64 -1", [&] { return s(KEConvI64ToU64(-1)); }, raise},
        {"RealToI32 min", [&] { return s(KEConvRealToI32(-2147483648.0)); }, "-2147483648"},
        {"RealToI32 max", [&] { return s(KEConvRealToI32(2147483647.0)); }, "2147483647"},
        {"RealToI32 truncates", [&] { return s(KEConvRealToI32(-2.7)); }, "-2"},
        {"RealToI32 above", [&] { return s(KEConvRealToI32(2147483647.5)); }, raise},
        {"RealToI32 below", [&] { return s(KEConvRealToI32(-2147483648.5)); }, raise},
        {"RealToI32 NaN", [&] { return s(KEConvRealToI32(nan)); }, raise},
        {"RealToI32 inf", [&] { return s(KEConvRealToI32(-inf)); }, raise},
        {"RealToU32 max", [&] { return s(KEConvRealToU32(4294967295.0)); }, "4294967295"},
        {"RealToU32 -0.0", [&] { return s(KEConvRealToU32(-0.0)); }, "0"},
        {"RealToU32 above", [&] { return s(KEConvRealToU32(4294967295.5)); }, raise},
        {"RealToU32 negative", [&] { return s(KEConvRealToU32(-0.5)); }, raise},
        {"RealToU32 NaN", [&] { return s(KEConvRealToU32(nan)); }, raise},
        {"RealToI64 min", [&] { return s(KEConvRealToI64(-two63)); }, "-9223372036854775808"},
        {"RealToI64 max", [&] { return s(KEConvRealToI64(std::nextafter(two63, 0.0))); }, "9223372036854774784"},
        {"RealToI64 2^63", [&] { return s(KEConvRealToI64(two63)); }, raise},
        {"RealToI64 NaN", [&] { return s(KEConvRealToI64(nan)); }, raise},
        {"RealToU64 2^63", [&] { return s(KEConvRealToU64(two63)); }, "9223372036854775808"},
        {"RealToU64 max", [&] { return s(KEConvRealToU64(std::nextafter(two64, 0.0))); }, "18446744073709549568"},
        {"RealToU64 truncates", [&] { return s(KEConvRealToU64(0.9)); }, "0"},
        {"RealToU64 2^64", [&] { return s(KEConvRealToU64(two64)); }, raise},
        {"RealToU64 negative", [&] { return s(KEConvRealToU64(-1.0)); }, raise},
        {"RealToU64 NaN", [&] { return s(KEConvRealToU64(nan)); }, raise},
        {"I64ToFloat max", [&] { return f(KEConvI64ToFloat(INT64_MAX)); }, "9.22337204e+18"},
        {"I64ToFloat min", [&] { return f(KEConvI64ToFloat(INT64_MIN)); }, "-9.22337204e+18"},
        {"U64ToFloat max", [&] { return f(KEConvU64ToFloat(UINT64_MAX)); }, "1.84467441e+19"},
        {"DoubleToFloat max", [&] { return f(KEConvDoubleToFloat(FLT_MAX)); }, "3.40282347e+38"},
        {"DoubleToFloat min", [&] { return f(KEConvDoubleToFloat(-double(FLT_MAX))); }, "-3.40282347e+38"},
        {"DoubleToFloat rounds", [&] { return f(KEConvDoubleToFloat(0.1)); }, "0.100000001"},
        {"DoubleToFloat above", [&] { return f(KEConvDoubleToFloat(std::nextafter(double(FLT_MAX), inf))); }, raise},
        {"DoubleToFloat inf", [&] { return f(KEConvDoubleToFloat(inf)); }, raise},
        {"DoubleToFloat NaN", [&] { return f(KEConvDoubleToFloat(nan)); }, raise},
        {"I32Round 0", [&] { return s(KEConvDoubleToI32Round(-0.0)); }, "0"},
        {"I32Round half up", [&] { return s(KEConvDoubleToI32Round(2.5)); }, "3"},
        {"I32Round half down", [&] { return s(KEConvDoubleToI32Round(-2.5)); }, "-3"},
        {"I32Round below half", [&] { return s(KEConvDoubleToI32Round(0.49999999999999994)); }, "0"},
        {"I32Round max", [&] { return s(KEConvDoubleToI32Round(2147483647.0)); }, "2147483647"},
        {"I32Round band above", [&] { return s(KEConvDoubleToI32Round(2147483647.2)); }, "2147483647"},
        {"I32Round band below", [&] { return s(KEConvDoubleToI32Round(-2147483648.4)); }, "-2147483648"},
        {"I32Round above band", [&] { return s(KEConvDoubleToI32Round(2147483647.5)); }, raise},
        {"I32Round below band", [&] { return s(KEConvDoubleToI32Round(-2147483648.5)); }, raise},
        {"I32Round 3e9", [&] { return s(KEConvDoubleToI32Round(3e9)); }, raise},
        {"I32Round NaN", [&] { return s(KEConvDoubleToI32Round(nan)); }, raise},
        {"I64Round 2^63", [&] { return s(KEConvDoubleToI64Round(two63)); }, "9223372036854775807"},
        {"I64Round -2^63", [&] { return s(KEConvDoubleToI64Round(-two63)); }, "-9223372036854775808"},
        {"I64Round odd integer", [&] { return s(KEConvDoubleToI64Round(4503599627370497.0)); }, "4503599627370497"},
        {"I64Round half down", [&] { return s(KEConvDoubleToI64Round(-0.5)); }, "-1"},
        {"I64Round above", [&] { return s(KEConvDoubleToI64Round(std::nextafter(two63, inf))); }, raise},
        {"I64Round below", [&] { return s(KEConvDoubleToI64Round(std::nextafter(-two63, -inf))); }, raise},
        {"I64Round NaN", [&] { return s(KEConvDoubleToI64Round(nan)); }, raise},
        {"NonNegI32Round -0.4", [&] { return s(KEConvDoubleToNonNegI32Round(-0.4)); }, "0"},
        {"NonNegI32Round -0.5", [&] { return s(KEConvDoubleToNonNegI32Round(-0.5)); }, raise},
        {"NonNegI32Round max", [&] { return s(KEConvDoubleToNonNegI32Round(2147483647.2)); }, "2147483647"},
        {"NonNegI32Round NaN", [&] { return s(KEConvDoubleToNonNegI32Round(nan)); }, raise},
        {"NonNegI64Round 5.5", [&] { return s(KEConvDoubleToNonNegI64Round(5.5)); }, "6"},
        {"NonNegI64Round -1", [&] { return s(KEConvDoubleToNonNegI64Round(-1.0)); }, raise},
        {"NonNegI64Round NaN", [&] { return s(KEConvDoubleToNonNegI64Round(nan)); }, raise},
        {"FloatClamp above", [&] { return f(KEConvDoubleToFloatClamp(1e300)); }, "3.40282347e+38"},
        {"FloatClamp below", [&] { return f(KEConvDoubleToFloatClamp(-1e300)); }, "-3.40282347e+38"},
        {"FloatClamp inf", [&] { return f(KEConvDoubleToFloatClamp(inf)); }, "3.40282347e+38"},
        {"FloatClamp -inf", [&] { return f(KEConvDoubleToFloatClamp(-inf)); }, "-3.40282347e+38"},
        {"FloatClamp NaN", [&] { return f(KEConvDoubleToFloatClamp(nan)); }, "nan"},
        {"FloatClamp plain", [&] { return f(KEConvDoubleToFloatClamp(-1.5)); }, "-1.5"},
        {"RoundSat above", [&] { return s(KEConvDoubleToI32RoundSat(1e300)); }, "2147483647"},
        {"RoundSat below", [&] { return s(KEConvDoubleToI32RoundSat(-inf)); }, "-2147483648"},
        {"RoundSat band", [&] { return s(KEConvDoubleToI32RoundSat(2147483647.4)); }, "2147483647"},
        {"RoundSat half", [&] { return s(KEConvDoubleToI32RoundSat(-2.5)); }, "-3"},
        {"RoundSat NaN", [&] { return s(KEConvDoubleToI32RoundSat(nan)); }, "0"},
    };
    for (const Case& c : cases) {
        std::string result;
        const int64_t code = RaisedCode([&] { result = c.convert(); });
        // Another code gets its own text, so it fails the comparison even where a raise is
        // expected.
        if (code == KE_ERR_NUMERIC_OVERFLOW) result = raise;
        else if (code != -1) result = "raised " + std::to_string(code);
        EXPECT_EQ(c.expected, result) << c.name;
    }
}

TEST_F(NumbersTest, StrtodCheckedIgnoresRangeErrorsOnly) {
    EXPECT_EQ(12.5, KEstrtodChecked("12.5"));
    // A range error gives the C library's result, HUGE_VAL with the sign, and no raise.
    EXPECT_EQ(HUGE_VAL, KEstrtodChecked("1e99999"));
    EXPECT_EQ(-HUGE_VAL, KEstrtodChecked("-1e400"));
    // The range errors just above must not leave ERANGE behind for later callers.
    EXPECT_EQ(0, errno);
    const double tiny = KEstrtodChecked("1e-400");
    // strtod may return zero or a tiny positive number on underflow, so the check allows both.
    EXPECT_TRUE(tiny >= 0.0 && tiny < 1e-300);
    EXPECT_EQ(0.0, KEstrtodChecked("abc"));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedCode([] { KEstrtodChecked(nullptr); }));
}

TEST_F(NumbersTest, ErrnoValuesRaiseFloatingPointCodes) {
    // EDOM has a code of its own; EINVAL and ERANGE share one.
    EXPECT_EQ(516, RaisedCode([] { KEFPErrnoRaise(EDOM); }));
    EXPECT_EQ(519, RaisedCode([] { KEFPErrnoRaise(EINVAL); }));
    EXPECT_EQ(519, RaisedCode([] { KEFPErrnoRaise(ERANGE); }));
}
