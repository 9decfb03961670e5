// The library's formatter against the C library's printf on tables of
// formats, with the places where the library deliberately differs as rows
// of their own.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "files/KEStm.h"
#include "files/KEStmFormat.h"
#include "tests/LibraryFixture.h"

namespace {

// Runs the library's formatter and the C library's snprintf on the same formats and values and
// compares the text. Two helpers, one for each side, return strings, and the matching tests feed
// them the pairings of a format table with a value table. Where the library differs on purpose,
// literal text takes the place of the C result. The last tests drop the comparison and pin what
// strings alone can't show: the count returned on truncation, the stream error flag and the length
// asked of an allocator.
class StmFormat : public LibraryTest {};

// Checks the returned count against strlen on each call, so the tables test the count as well as
// the text. That holds only while the output fits in 1024 bytes, since KEsprintf also counts what
// it had to cut, and while it contains no zero byte.
template <class... Args>
std::string Ours(const char* format, Args... args) {
    char buffer[1024];
    const int32_t n = KEsprintf(buffer, sizeof buffer, format, args...);
    EXPECT_EQ(int32_t(std::strlen(buffer)), n) << format;
    return buffer;
}

// snprintf reads its arguments as the format says, so callers must pass the C type: the 64-bit
// test casts int64_t to long for "%ld".
template <class... Args>
std::string Theirs(const char* format, Args... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

TEST_F(StmFormat, IntegersMatchPrintf) {
    const char* formats[] = {"%d",  "%5d",  "%-5d|", "%05d", "%+d",   "% d",    "%.3d", "%8.3d", "%-8.3d|",
                             "%.0d", "%x",   "%X",    "%#x",  "%#X",   "%08x",   "%#010x", "%o",  "%#o",
                             "%#.0o", "%u",  "%10u",  "%+5d", "% 05d", "%-+6d|", "[%*d]", "%.*d"};
    // Zero matters for "%.0d", which prints no digits at all for it, and INT32_MIN because its
    // magnitude has no positive int32_t.
    const int32_t values[] = {0, 1, -1, 7, 42, -42, 255, 4096, INT32_MAX, INT32_MIN, 123456789};
    for (const char* format : formats) {
        for (int32_t value : values) {
            if (std::strchr(format, '*')) {
                EXPECT_EQ(Theirs(format, 7, value), Ours(format, 7, value)) << format << " " << value;
                // A negative width from "*" means left-justify, so -7 with 42 gives "[42     ]"; a
                // negative precision counts as none given.
                EXPECT_EQ(Theirs(format, -7, value), Ours(format, -7, value)) << format << " " << value;
            } else {
                EXPECT_EQ(Theirs(format, value), Ours(format, value)) << format << " " << value;
            }
        }
    }
}

TEST_F(StmFormat, WideIntegersMatchPrintf) {
    const char* formats[] = {"%ld", "%lu", "%lx", "%#lX", "%lo", "%20ld", "%-20ld|", "%+ld", "%.25ld"};
    const int64_t values[] = {0, -1, 1, INT64_MAX, INT64_MIN, 0x123456789ABCDEFLL, -1000000000000LL};
    for (const char* format : formats) {
        for (int64_t value : values) {
            EXPECT_EQ(Theirs(format, long(value)), Ours(format, value)) << format << " " << value;
        }
    }
    // The upper-case conversions take 64-bit arguments without "l".
    EXPECT_EQ(Theirs("%ld %lu %lo", long(INT64_MIN), ~0ul, 8ul), Ours("%D %U %O", INT64_MIN, ~uint64_t(0), uint64_t(8)));
}

TEST_F(StmFormat, RealsMatchPrintf) {
    // Fixed notation, for values whose printed digits stay within 17
    // significant ones.
    const char* fixed[] = {"%f",   "%.0f",  "%.1f",    "%.2f",  "%10.3f", "%-10.3f|",
                           "%+f",  "% f",   "%010.2f", "%#.0f"};
    // No value here is an exact half at the precisions used, and no negative one rounds to zero,
    // because the two formatters part ways there. 9.6 under "%.0f" checks the carry into a new
    // digit, giving "10".
    const double fixedValues[] = {0.0,    1.0,     -1.0,        3.14159,  -2.71828, 0.1,    0.6,       0.96,
                                  9.6,    -9.96,   1234.5678,   1e-5,     1.5e-10,  0.05,   0.0449999, 123456789.0,
                                  1e20,   9.999999, 0.000123456, 99999.95, 100000.0, 0.0001, 123.456e7, 7e-4,
                                  2.675,  -0.96};
    for (const char* format : fixed) {
        for (double value : fixedValues) {
            EXPECT_EQ(Theirs(format, value), Ours(format, value)) << format << " " << value;
        }
    }
    const char* exponent[] = {"%e",     "%.0e", "%.3e",   "%E",     "%+e",   "%12.4e", "%#.0e",  "%g",
                              "%.3g",   "%#g",  "%G",     "%10.4g", "%-10g|", "%.10g", "%.17g",  "%+.2g",
                              "%#.3g",  "%.1g", "%.0g",   "%012.5g", "% .4e"};
    // Several values sit at the point where "%g" changes notation: 0.0001 stays fixed but 0.00001
    // becomes "1e-05", and 100000 stays fixed but 1000000 becomes "1e+06". 1e300 is only in this
    // table, as fixed notation would need far more than 17 digits.
    const double values[] = {0.0,    1.0,      -1.0,    3.14159,     -2.71828, 0.1,      0.6,      0.96,
                             9.6,    1234.5678, 1e-5,   1.5e-10,     123456789.0, 1e20,  6.02214076e23, 9.999999,
                             0.000123456, 99999.95, 1e300, -1e-300, 100000.0, 1000000.0, 0.0001, 0.00001,
                             123.456e7, 7e-4,   2.675,  999999.4};
    for (const char* format : exponent) {
        for (double value : values) {
            EXPECT_EQ(Theirs(format, value), Ours(format, value)) << format << " " << value;
        }
    }
    EXPECT_EQ(Theirs("%5.2f|%-4d|%x", 3.14159, 7, 255), Ours("%5.2f|%-4d|%x", 3.14159, 7, 255));
}

TEST_F(StmFormat, StringsAndCharactersMatchPrintf) {
    // A precision limits the characters taken before the width pads them: "%10.2s" turns "hello"
    // into eight spaces and "he".
    const char* formats[] = {"%s", "%10s", "%-10s|", "%.3s", "%10.2s", "%.0s|"};
    const char* values[] = {"", "a", "hello", "a longer string of text"};
    for (const char* format : formats)
        for (const char* value : values) EXPECT_EQ(Theirs(format, value), Ours(format, value)) << format;
    EXPECT_EQ(Theirs("%c%5c%-3c|", 'a', 'b', 'c'), Ours("%c%5c%-3c|", 'a', 'b', 'c'));
    EXPECT_EQ(Theirs("100%% sure"), Ours("100%% sure"));
}

TEST_F(StmFormat, DeliberateDifferences) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Infinity and NaN lose their sign but keep the width. The value 1e15 + 0.25 is exact in a
    // double and has its 17th digit right at the half, so it shows rounding away from zero: .3,
    // where rounding to even gives .2.
    struct Row {
        std::string ours;
        std::string expected;
    } rows[] = {
        {Ours("%f", inf), "Infinity"},
        {Ours("%+e", -inf), "Infinity"},
        {Ours("%10g|", nan), "       NaN|"},
        {Ours("%.0f", -0.4), "0"},  // all-zero digits print no sign
        {Ours("%f", -0.0), "0.000000"},
        {Ours("%^f", 1.5), "1.5"},  // "^" drops trailing fraction zeros
        {Ours("%^.3f", 2.0), "2"},
        {Ours("%^g", 0.25), "0.25"},
        {Ours("%q"), "q"},  // an unknown conversion prints itself
        {Ours("%s", static_cast<const char*>(nullptr)), "(null)"},
        {Ours("%.20f", 0.1), "0.10000000000000001000"},  // 17 significant digits at most
        {Ours("%08.3d", 7), "00000007"},                 // "0" applies with a precision too
        {Ours("%.0f", 0.5), "1"},                        // halves round away from zero
        {Ours("%.17g", 1e15 + 0.25), "1000000000000000.3"},
        {Ours("%#g", 999999.5), "1.00000e+06"},
        {Ours("%.70f", 1.0), "1." + std::string(70, '0')},
        {Ours("%e", 0.0), "0.000000e+00"},
        {Ours("%g", 100000.0), "100000"},
        {Ours("%g", 1000000.0), "1e+06"},
        {Ours("%5.2f|%-4d|%x", 3.14159, 7, 255), " 3.14|7   |ff"},
        {Ours("%ld", INT64_MIN), "-9223372036854775808"},
        {Ours("%hd", 70000), "70000"},  // "h" is accepted and ignored
        {Ours("%f", -1e-300), "0.000000"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, row.ours);
}

TEST_F(StmFormat, SizedStringFormTruncatesAndCountsEverything) {
    char buffer[8];
    // With no zero byte left in the buffer, the string comparison below depends on the formatter
    // storing the terminator itself.
    std::memset(buffer, 'Z', sizeof buffer);
    // Seven characters and the terminator fill the buffer, while the count is still that of the
    // whole text.
    EXPECT_EQ(10, KEsprintf(buffer, sizeof buffer, "%s", "abcdefghij"));
    EXPECT_STREQ("abcdefg", buffer);
    // A null buffer of size 0 measures the text without storing it.
    EXPECT_EQ(5, KEsprintf(nullptr, 0, "%d", 12345));
    char one[1] = {'Z'};
    EXPECT_EQ(3, KEsprintf(one, 1, "abc"));
    EXPECT_EQ(0, one[0]);
}

TEST_F(StmFormat, StreamFormAndErrorFlag) {
    uint8_t target[64] = {};
    KEStm stm = KEStmNewCharVec(target, sizeof target, false);
    EXPECT_EQ(10, KEfprintf(stm, "%d-%s-%c", 2024, "May", '!'));
    EXPECT_EQ(0, std::memcmp(target, "2024-May-!", 10));
    // The flag alone makes the next call fail, although 54 bytes of the vector are still free.
    stm->flags |= KE_STM_FLAG_ERROR;
    EXPECT_EQ(-1, KEfprintf(stm, "x"));
    KEStmClose(stm);
    EXPECT_EQ(0, KEStmPuts("", nullptr));
}

// Resizes the string behind data to the length asked for and returns its storage, so the string's
// size afterwards shows what KEFormatToAlloc requested. A later call replaces the earlier result.
void* Allocate(size_t length, void* data) {
    static_cast<std::string*>(data)->assign(length, '\0');
    return static_cast<std::string*>(data)->data();
}

TEST_F(StmFormat, FormatToAlloc) {
    std::string out;
    const std::string long1000(1000, 'q');
    ASSERT_NE(nullptr, KEFormatToAlloc(Allocate, &out, "%s", long1000.c_str()));
    EXPECT_EQ(long1000, out) << "a bare %s is taken whole";
    ASSERT_NE(nullptr, KEFormatToAlloc(Allocate, &out, "<%s>", long1000.c_str()));
    // The whole text would be 1002 characters; it is cut to 500, and the closing ">" is lost.
    EXPECT_EQ(500u, out.size()) << "other formats go through the scratch buffer";
    EXPECT_EQ('<', out[0]);
    ASSERT_NE(nullptr, KEFormatToAlloc(Allocate, &out, "%d items", 12));
    // Comparing as std::string checks the length too: 8 bytes are requested, with no room added
    // for a terminator.
    EXPECT_EQ("12 items", out);
}

}  // namespace
