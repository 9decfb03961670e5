// The quick digits of reals agree with the exact generator wherever they
// answer, answer for the values files are full of, and decline the values
// whose rounding they cannot decide.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "files/KEFastDigits.h"
#include "support/KEDigits.h"

namespace {

// What the exact generator gives: the first ndigits digits and the
// exponent, as text.
std::string Exact(int32_t ndigits, double value) {
    char digits[40];
    int32_t exponent = 0;
    int32_t sign = 0;
    KEDoubleToDigits(digits, sizeof digits, ndigits, &exponent, &sign, value);
    return std::string(digits, size_t(ndigits)) + "e" + std::to_string(exponent);
}

// The quick answer in the same form, or "" when it declines.
std::string Quick(int32_t ndigits, double value) {
    char digits[kKEFastDigitsMax + 2];
    memset(digits, 'x', sizeof digits);
    int32_t exponent = 0;
    if (!KEFastDigits(digits, ndigits, &exponent, value)) return "";
    EXPECT_EQ(0, digits[ndigits]) << "terminator";
    return std::string(digits, size_t(ndigits)) + "e" + std::to_string(exponent);
}

TEST(FastDigitsTest, TrickyValuesAgreeOrAreDeclined) {
    struct Case {
        int32_t ndigits;
        double value;
        const char* quick;  // the answer, or "" for a value that is declined
    };
    const Case cases[] = {
        {6, 12.5, "125000e2"},
        {6, 0.1, "100000e0"},
        {6, 612, "612000e3"},
        {6, 2.0 / 3.0, "666667e0"},
        {6, 9.9999999, "100000e2"},     // rounds up to the next power of ten
        {6, 0.99999996, "100000e1"},
        {6, 999999.4, "999999e6"},
        {1, 9.6, "1e2"},
        {12, 1234.56789012345, "123456789012e4"},
        {6, 1000.0, "100000e4"},        // powers of ten, where log10 is exact
        {6, 1e-5, "100000e-4"},
        {6, std::nextafter(1000.0, 0.0), "100000e4"},
        {6, std::nextafter(0.001, 1.0), "100000e-2"},
        // Exact ties round away from zero in the exact generator: declined.
        {2, 0.125, ""},
        {1, 2.5, ""},
        {6, 999999.5, ""},
        {7, 1.0000005, ""},              // a tie as written, a hair off as a double
        // Outside what the quick way covers.
        {6, 1e30, ""},
        {6, 1e-30, ""},
        {6, DBL_MIN / 2, ""},
        {6, DBL_MAX, ""},
        {6, -1.5, ""},
        {6, 0.0, ""},
        {6, HUGE_VAL, ""},
        {6, NAN, ""},
        {0, 1.5, ""},
        {13, 1.5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ndigits) + " digits of " + std::to_string(c.value));
        const std::string quick = Quick(c.ndigits, c.value);
        EXPECT_EQ(c.quick, quick);
        if (!quick.empty()) EXPECT_EQ(Exact(c.ndigits, c.value), quick);
    }
}

TEST(FastDigitsTest, AgreesWithTheExactGeneratorOnRandomValues) {
    std::mt19937_64 random(20261216);
    // Values as files write them (a few decimals), and doubles of every
    // bit pattern over the range the quick way covers, at every count of
    // digits; and the midpoints between roundings, which must be declined
    // or agree.
    int answered = 0;
    int asked = 0;
    int decimalsAnswered = 0;
    int decimals = 0;
    for (int i = 0; i < 200000; ++i) {
        const int32_t ndigits = 1 + int32_t(random() % kKEFastDigitsMax);
        double value = 0;
        const int kind = i % 3;
        if (kind == 0) {
            const int places = int(random() % 6);
            value = double(random() % 2000000) / std::pow(10.0, places);
        } else if (kind == 1) {
            const int exponent = int(random() % 60) - 25;
            value = std::ldexp(double(random() >> 11) / 9007199254740992.0, exponent * 3);
        } else {
            const int places = int(random() % 12);
            value = (double(random() % 100000000) + 0.5) / std::pow(10.0, places);
        }
        if (!(value > 0)) continue;
        const std::string quick = Quick(ndigits, value);
        ++asked;
        if (kind == 0 && ndigits >= 6) ++decimals;
        if (quick.empty()) continue;
        ++answered;
        if (kind == 0 && ndigits >= 6) ++decimalsAnswered;
        ASSERT_EQ(Exact(ndigits, value), quick) << ndigits << " digits of " << value;
    }
    // The quick way is for the common case: nearly every decimal value (bar
    // those that end in a 5 just past the digits asked for) and most others
    // are answered.
    EXPECT_GT(decimalsAnswered, decimals * 95 / 100);
    EXPECT_GT(answered, asked / 2);
}

}  // namespace
