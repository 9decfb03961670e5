// The library's scanner against the C library's sscanf on tables of inputs
// and formats, with the library's own rules as rows of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "files/KEStm.h"
#include "files/KEStmFormat.h"
#include "tests/LibraryFixture.h"

namespace {

// Scans the same inputs with the library and with the C library's sscanf, and compares the number
// of conversions and the values stored. The targets are filled beforehand with a known value, so a
// store on one side only shows up as a difference. Rules that belong to the library alone are
// checked against literal results. The last test scans from a stream and then reads on, to show
// which bytes the scanner left there.
class StmScan : public LibraryTest {};

// Near twins tell the formats apart: "%d-%d" converts two numbers from "12-34" but one from "12 -
// 34", because a "-" in the format does not skip the space before it.
const char* const kIntegerInputs[] = {"42",   "-42",     "  +17", "12abc", "abc",     "",    "   ",  "077",
                                      "1f",   "ff",      "12-34", "12 - 34", "12,34", "1234", "\t\n 5", "7-",
                                      "-",    "+",       "5 6",   "  -0",  "1777777777"};

TEST_F(StmScan, IntegersMatchSscanf) {
    const char* formats[] = {"%d", "%x", "%o", "%3d", "%d %d", "%d-%d", "%d,%d", " %d", "%*d %d", "%2x%2x", "%u"};
    for (const char* format : formats) {
        for (const char* input : kIntegerInputs) {
            // No input yields -99, so it marks a target that was never assigned. Formats with one
            // conversion leave the second target at it, as does "%*d %d", whose first number is
            // read but not stored.
            int32_t a = -99, b = -99, c = -99, d = -99;
            const int ours = KEsscanf(input, format, &a, &b);
            const int theirs = std::sscanf(input, format, &c, &d);
            EXPECT_EQ(theirs, ours) << "'" << input << "' " << format;
            EXPECT_EQ(c, a) << "'" << input << "' " << format;
            EXPECT_EQ(d, b) << "'" << input << "' " << format;
        }
    }
}

TEST_F(StmScan, SizedIntegersMatchSscanf) {
    const char* inputs[] = {"123456789012", "-9000000000", "65535", "-32768", "7fffffffffff"};
    for (const char* input : inputs) {
        int64_t ours = 0, theirs = 0;
        EXPECT_EQ(std::sscanf(input, "%ld", reinterpret_cast<long*>(&theirs)), KEsscanf(input, "%ld", &ours));
        EXPECT_EQ(theirs, ours) << input;
        EXPECT_EQ(std::sscanf(input, "%lx", reinterpret_cast<long*>(&theirs)), KEsscanf(input, "%lx", &ours));
        EXPECT_EQ(theirs, ours) << input;
        int16_t ours16 = 0, theirs16 = 0;
        // The width counts the sign: "-9000000000" gives -9000. "65535" fits the width but not 16
        // bits, so both sides must reduce it alike.
        EXPECT_EQ(std::sscanf(input, "%5hd", &theirs16), KEsscanf(input, "%5hd", &ours16));
        EXPECT_EQ(theirs16, ours16) << input;
    }
}

TEST_F(StmScan, RealsMatchSscanf) {
    const char* inputs[] = {"3.5",   "-2.25e3", "  7",  ".5",     "1.5x", "1e5",   "-0.125", "2.5E-3",
                            "1e+2",  "12345678.9", "0",  "-7.75e-2", "4e2x", "123.", "9.5 2.5"};
    for (const char* input : inputs) {
        // Only "9.5 2.5" fills the second target; for the other inputs it must stay at -1 on both
        // sides.
        double ours = -1, theirs = -1, ours2 = -1, theirs2 = -1;
        EXPECT_EQ(std::sscanf(input, "%lf %lf", &theirs, &theirs2), KEsscanf(input, "%lf %lf", &ours, &ours2)) << input;
        EXPECT_EQ(theirs, ours) << input;
        EXPECT_EQ(theirs2, ours2) << input;
        float oursFloat = -1, theirsFloat = -1;
        EXPECT_EQ(std::sscanf(input, "%4f", &theirsFloat), KEsscanf(input, "%4f", &oursFloat)) << input;
        EXPECT_EQ(theirsFloat, oursFloat) << input;
    }
}

TEST_F(StmScan, StringsMatchSscanf) {
    const char* inputs[] = {"hello world", "  hi", "abcabc", "xyz", "ab,cd", "a", ""};
    const char* formats[] = {"%5s", "%3c", "%4[abc]", "%4[^,]", "%2s%3s", "%9s"};
    for (const char* format : formats) {
        for (const char* input : inputs) {
            // All 16 bytes are compared, not just the strings, which also covers "%3c", where no
            // terminator is stored, and shows a write past the end of the result. Each format has
            // a width because the library refuses to store a string without one.
            char ours1[16], theirs1[16], ours2[16], theirs2[16];
            std::memset(ours1, 'Z', sizeof ours1);
            std::memset(theirs1, 'Z', sizeof theirs1);
            std::memset(ours2, 'Z', sizeof ours2);
            std::memset(theirs2, 'Z', sizeof theirs2);
            EXPECT_EQ(std::sscanf(input, format, theirs1, theirs2), KEsscanf(input, format, ours1, ours2))
                << "'" << input << "' " << format;
            EXPECT_EQ(0, std::memcmp(theirs1, ours1, sizeof ours1)) << "'" << input << "' " << format;
            EXPECT_EQ(0, std::memcmp(theirs2, ours2, sizeof ours2)) << "'" << input << "' " << format;
        }
    }
}

TEST_F(StmScan, LibraryRules) {
    double real = 0;
    EXPECT_EQ(1, KEsscanf("3.5", "%lf", &real));
    EXPECT_EQ(3.5, real);
    int32_t value = -5;
    // An input that ends before the first conversion gives -1; one that merely does not match
    // gives 0.
    EXPECT_EQ(-1, KEsscanf("", "%d", &value));
    EXPECT_EQ(0, KEsscanf("x", "%d", &value));
    EXPECT_EQ(-5, value) << "nothing assigned";
    EXPECT_EQ(1, KEsscanf("0x1F", "%x", &value));
    EXPECT_EQ(0, value) << "no 0x prefix: the x stops the number";
    EXPECT_EQ(1, KEsscanf("089", "%o", &value));
    EXPECT_EQ(8 * 8 + 9, value) << "octal takes 8 and 9 as digit values";
    int64_t wide = 0;
    EXPECT_EQ(1, KEsscanf("123456789012", "%D", &wide)) << "an upper-case letter means l";
    EXPECT_EQ(123456789012LL, wide);
    int16_t narrow = 0;
    EXPECT_EQ(1, KEsscanf("70000", "%hd", &narrow));
    // 70000 - 65536 leaves 4464.
    EXPECT_EQ(int16_t(70000 & 0xFFFF), narrow);

    // A string conversion without the size of its destination stops the
    // scan before anything is stored.
    char text[8] = "keep";
    EXPECT_EQ(0, KEsscanf("overflowing", "%s", text));
    EXPECT_STREQ("keep", text);
    // A suppressed "%*s" needs no width, as it stores nothing.
    EXPECT_EQ(1, KEsscanf("abc def", "%*s %3s", text));
    EXPECT_STREQ("def", text);

    // A scan set that matches nothing is skipped and the scan goes on.
    char first[8] = "", second[8] = "";
    // The set stops at the comma without taking anything, the literal comma then matches, and "x"
    // is the one conversion counted. C's sscanf would end at the empty set and return 0.
    EXPECT_EQ(1, KEsscanf(",x", "%4[^,],%3s", first, second));
    EXPECT_STREQ("x", second);

    // An exponent mark without digits after it is put back.
    char next = 0;
    EXPECT_EQ(2, KEsscanf("1e", "%lf%c", &real, &next));
    EXPECT_EQ(1.0, real);
    EXPECT_EQ('e', next);
    EXPECT_EQ(0, KEsscanf(".", "%lf", &real));
    // The names of special values are not read as numbers, unlike in C.
    EXPECT_EQ(0, KEsscanf("nan", "%lf", &real));

    // Only spaces, tabs and newlines are white space.
    EXPECT_EQ(1, KEsscanf("\r5", "%c", &next));
    EXPECT_EQ('\r', next);
    // Neither the space in the format nor "%d" skips the carriage return, so no digit is reached.
    EXPECT_EQ(0, KEsscanf("\r5", " %d", &value));
    EXPECT_EQ(-1, KEsscanf("abc", "%"));
    EXPECT_EQ(-1, KEsscanf(nullptr, "%d", &value));
}

TEST_F(StmScan, ScansAStreamAndLeavesTheRest) {
    static const char kText[] = "  12 words, 7.25 tail";
    // The length leaves out the terminator, which would otherwise be one more byte to read.
    KEStm stm = KEStmNewCharVec(reinterpret_cast<uint8_t*>(const_cast<char*>(kText)), int32_t(sizeof kText - 1), true);
    int32_t number = 0;
    char word[8] = "";
    double real = 0;
    // The width 7 leaves the eighth byte of word for the terminator; the set stops before the
    // comma, which the format then matches itself.
    EXPECT_EQ(3, KEfscanf(stm, "%d %7[^,], %lf", &number, word, &real));
    EXPECT_EQ(12, number);
    EXPECT_STREQ("words", word);
    EXPECT_EQ(7.25, real);
    EXPECT_EQ(' ', KEStmGetc(stm)) << "the byte after the number was put back";
    EXPECT_EQ('t', KEStmGetc(stm));
    KEStmClose(stm);
}

}  // namespace
