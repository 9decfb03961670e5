// Page-label numbers written in letters and roman numerals, and the values
// of letter, roman and decimal texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pd/PDPageLabelText.h"

namespace {

// size is the capacity told to the formatter and must not exceed the 64 bytes of buffer. When 0 is
// returned the buffer is not looked at, and the length check compares 0 with itself.
std::string Letters(int32_t n, int32_t size = 64) {
    char buffer[64] = "unchanged";
    const int32_t written = PDPageLabelFormatLetters(n, buffer, size);
    EXPECT_EQ(size_t(written), written ? std::strlen(buffer) : size_t(written));
    return written ? std::string(buffer) : std::string();
}

// A negative n must report 0 written and comes back as "-", which keeps it apart from zero, whose
// text is empty. For other n the buffer is read even after a return of 0, so a formatter that
// wrote no terminator would show up as "unchanged".
std::string Roman(int32_t n, int32_t size = 64) {
    char buffer[64] = "unchanged";
    const int32_t written = PDPageLabelFormatRoman(n, buffer, size);
    if (n < 0) return written == 0 ? "-" : "?";
    EXPECT_EQ(size_t(written), std::strlen(buffer));
    return buffer;
}

TEST(PDPageLabelTextTest, NumbersWrittenInLetters) {
    const struct {
        int32_t n;
        const char* text;
    } cases[] = {{1, "a"}, {26, "z"}, {27, "aa"}, {28, "bb"}, {52, "zz"}, {53, "aaa"}, {0, ""}, {-3, ""}};
    for (const auto& c : cases) EXPECT_EQ(c.text, Letters(c.n)) << c.n;
    // Cut to the buffer, always terminated; a huge number stays in bounds.
    EXPECT_EQ("cc", Letters(55, 3));
    // With a as 0, 22 is w. The full text would repeat it 82595525 times; 63 fit before the
    // terminator.
    EXPECT_EQ(std::string(63, 'w'), Letters(INT32_MAX));  // (2^31 - 2) mod 26 = 22
    EXPECT_EQ(0, PDPageLabelFormatLetters(5, nullptr, 10));
}

TEST(PDPageLabelTextTest, NumbersWrittenInRoman) {
    const struct {
        int32_t n;
        const char* text;
    } cases[] = {{0, ""},   {1, "i"},     {4, "iv"},   {9, "ix"},       {14, "xiv"},  {40, "xl"},
                 {90, "xc"}, {400, "cd"}, {900, "cm"}, {1994, "mcmxciv"}, {3888, "mmmdccclxxxviii"},
                 {4000, "mmmm"}, {-1, "-"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, Roman(c.n)) << c.n;
    // Size 4 holds three characters of "mcmxciv" and the terminator.
    EXPECT_EQ("mcm", Roman(1994, 4));
    EXPECT_EQ("", Roman(1994, 1));
    EXPECT_EQ(std::string(63, 'm'), Roman(INT32_MAX));
}

TEST(PDPageLabelTextTest, ValuesOfLabelTexts) {
    const auto letters = [](const char* t) { return PDPageLabelLettersValue(t, int32_t(std::strlen(t))); };
    const auto roman = [](const char* t) { return PDPageLabelRomanValue(t, int32_t(std::strlen(t))); };
    const auto decimal = [](const char* t) { return PDPageLabelDecimalValue(t, int32_t(std::strlen(t))); };
    EXPECT_EQ(28, letters("bb"));
    EXPECT_EQ(53, letters("AAA"));
    EXPECT_FALSE(PDPageLabelTextIsLetters("aab", 3));
    EXPECT_FALSE(PDPageLabelTextIsLetters("11", 2));
    EXPECT_EQ(14, roman("XIV"));
    // A numeral smaller than the next is subtracted, even in this irregular order: 1 - 1 + 5 = 5.
    EXPECT_EQ(5, roman("iiv"));
    EXPECT_EQ(1994, roman("MCMXCIV"));
    EXPECT_EQ(0, roman(""));
    // A foreign letter gives -1, whereas the empty text is 0.
    EXPECT_EQ(-1, roman("xiz"));
    EXPECT_TRUE(PDPageLabelTextIsRoman("mDcL", 4));
    EXPECT_FALSE(PDPageLabelTextIsRoman("ab", 2));
    EXPECT_EQ(120, decimal("0120"));
    EXPECT_EQ(-1, decimal("12a"));
    // Too large a value stops at INT32_MAX instead of wrapping.
    EXPECT_EQ(INT32_MAX, decimal("99999999999999999999"));
    EXPECT_TRUE(PDPageLabelTextIsDecimal("007", 3));
    EXPECT_FALSE(PDPageLabelTextIsDecimal("", 0));
}

}  // namespace
