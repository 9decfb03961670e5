/*
 * Pins down the edge behaviour of the string and memory helpers: null arguments, searches at the
 * buffer ends, and conversion between numbers and text. Most tests call the helpers directly on
 * literals and stack buffers and share no state. The string duplication test runs on the library
 * fixture instead, because its copies come from the library allocator and go back through
 * KEMemFree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "tests/LibraryFixture.h"

TEST(StringUtils, NullTolerantComparisons) {
    const char* abc = "abc";
    // A null first operand gives 0, the same result as equal bytes, while a null second operand
    // gives 1. A 0 from these comparisons therefore doesn't prove equality when a pointer may be
    // null; KEstreq does tell null from text.
    EXPECT_EQ(0, KEmemcmp(nullptr, abc, 3));
    EXPECT_EQ(1, KEmemcmp(abc, nullptr, 3));
    EXPECT_EQ(0, KEmemcmp(abc, "abc", 3));
    EXPECT_TRUE(KEstreq(nullptr, nullptr));
    EXPECT_FALSE(KEstreq(abc, nullptr));
    EXPECT_FALSE(KEstreq(nullptr, abc));
    EXPECT_TRUE(KEstreq(abc, "abc"));
    EXPECT_EQ(0, KEstrncmp(nullptr, abc, 2));
    EXPECT_EQ(1, KEstrncmp(abc, nullptr, 2));
    EXPECT_EQ(0, KEstricmp("abc", "ABC"));
    EXPECT_LT(KEstricmp("abc", "abd"), 0);
    EXPECT_LT(KEstricmp("ab", "abc"), 0);
    EXPECT_GT(KEstricmp("abd", "ABC"), 0);
    EXPECT_EQ(0, KEstricmp(nullptr, "x"));
    EXPECT_EQ(1, KEstricmp("x", nullptr));
    EXPECT_EQ(0, KEstrnicmp("abcX", "ABCy", 3));
    EXPECT_EQ(nullptr, KEstrchr(nullptr, 'a'));
    EXPECT_EQ(abc + 1, KEstrchr(abc, 'b'));
    EXPECT_EQ(nullptr, KEstrstrSafe(abc, nullptr));
    EXPECT_EQ(abc + 1, KEstrstrSafe(abc, "bc"));
    EXPECT_EQ(nullptr, KEmemchr(nullptr, 'a', 3));
    // The sought value is cut to its low byte: 0x163 becomes 0x63, which is 'c'.
    EXPECT_EQ(abc + 2, KEmemchr(abc, 0x100 | 'c', 3));
}

TEST(StringUtils, CharacterClassesOfTheLowByte) {
    EXPECT_TRUE(KEisdigit('7'));
    EXPECT_TRUE(KEisdigit(0x100 | '7'));
    EXPECT_FALSE(KEisdigit('a'));
    EXPECT_TRUE(KEisspace(' '));
    EXPECT_TRUE(KEisalpha('Q'));
    EXPECT_TRUE(KEisalnum('5'));
    EXPECT_EQ('q', KEtolower('Q'));
}

TEST(StringUtils, MemorySearchBothWays) {
    const char text[] = "xxabyyabzz";
    const size_t length = strlen(text);
    EXPECT_EQ(text, KEMemSearch(text, length, "", 0));
    EXPECT_EQ(text + 2, KEMemSearch(text, length, "ab", 2));
    EXPECT_EQ(text + 6, KEMemSearchBackward(text, length, "ab", 2));
    EXPECT_EQ(nullptr, KEMemSearch(text, length, "abc", 3));
    // The text does begin with "xxa", so a search that ignored the length of 2 would find it and
    // fail here.
    EXPECT_EQ(nullptr, KEMemSearch(text, 2, "xxa", 3));
    EXPECT_EQ(nullptr, KEMemSearchBackward(text, 2, "xxa", 3));
    EXPECT_EQ(text + 8, KEMemSearchBackward(text, length, "zz", 2));
    EXPECT_EQ(text, KEMemSearchBackward(text, length, "xx", 2));
}

TEST(StringUtils, DecimalIntegers) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Spaces may stand before and after the sign, and parsing stops at the first non-digit.
    // 4294967296 is 2^32, which wraps to 0 in 32 bits.
    const Case cases[] = {{"42", 42},   {"  -17x", -17}, {"+ 8", 8},  {"- 3", -3},
                          {"", 0},      {"abc", 0},      {"007", 7}, {"4294967296", 0}};
    for (const Case& c : cases) EXPECT_EQ(c.value, KECStringToInt(c.text)) << c.text;
    // The signed 16-bit parser clamps to its range. The unsigned one returns 0xffffffff for 70000,
    // yet lets -5 through as its 32-bit wrapped value.
    EXPECT_EQ(32767, KECStringToInt16("40000"));
    EXPECT_EQ(-32768, KECStringToInt16("-40000"));
    EXPECT_EQ(0xffffffffu, KECStringToUInt16("70000"));
    EXPECT_EQ(uint32_t(-5), KECStringToUInt16("-5"));
    char buffer[12];
    KEIntToCString(-123, buffer, sizeof(buffer) - 1);
    EXPECT_STREQ("-123", buffer);
    KEUIntToDecimal(4000000000u, buffer, sizeof(buffer) - 1);
    EXPECT_STREQ("4000000000", buffer);
    // Only the low 16 bits count: 0x8000 reads as -32768 signed and 32768 unsigned.
    KEInt16ToCString(0x18000, buffer, sizeof(buffer) - 1);
    EXPECT_STREQ("-32768", buffer);
    KEUInt16ToCString(0x18000, buffer, sizeof(buffer) - 1);
    EXPECT_STREQ("32768", buffer);
}

TEST(StringUtils, DoubleToText) {
    struct Case {
        double value;
        int32_t decimals;
        size_t size;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Halves round away from zero, and 20 requested decimals yield ten. The size includes the
    // terminator, so "12.5" needs 5; with 4 the result is empty, not truncated.
    const Case cases[] = {
        {3.14159, 2, 32, "3.14"},
        {-0.5, 0, 32, "-1"},
        {0.25, 1, 32, "0.3"},
        {1.0, 20, 32, "1.0000000000"},
        {12.5, 1, 4, ""},
        {12.5, 1, 5, "12.5"},
        {0, 0, 32, "0"},
        {99.995, 2, 32, "100.00"},
        {inf, 2, 32, ""},
        {-inf, 2, 32, ""},
        {std::nan(""), 2, 32, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The filler makes the empty results meaningful: they pass only if a terminator was really
        // written.
        memset(buffer, 'Z', sizeof(buffer));
        KEDoubleToCString(buffer, c.size, c.decimals, c.value);
        EXPECT_STREQ(c.text, buffer) << c.value << " with " << c.decimals;
    }
    KEDoubleToCString(nullptr, 8, 1, 1.0);  // nothing happens
}

TEST(StringUtils, TextToDouble) {
    EXPECT_DOUBLE_EQ(0, KECStringToDouble(nullptr));
    EXPECT_DOUBLE_EQ(-12.25, KECStringToDouble("-12.25x"));
    EXPECT_DOUBLE_EQ(3, KECStringToDouble("3."));
    // Exponents aren't read; parsing stops at the 'e'.
    EXPECT_DOUBLE_EQ(3, KECStringToDouble("3e5"));
}

using StringDupTest = LibraryTest;

TEST_F(StringDupTest, DuplicatesComeFromTheLibraryAllocator) {
    char* copy = KEstrdup("hello");
    EXPECT_STREQ("hello", copy);
    KEMemFree(copy);
    // Duplicating null yields an allocated empty string, which still has to be freed.
    char* empty = KEstrdup(nullptr);
    EXPECT_STREQ("", empty);
    KEMemFree(empty);
    char* fatal = KEstrdupOrFatal("x");
    EXPECT_STREQ("x", fatal);
    KEMemFree(fatal);
}
