// URL text: percent decoding with the Latin-1 fallback, and encoding that
// keeps existing escapes.
#include <gtest/gtest.h>

#include <string>

#include "files/KEURLText.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "text/KEText.h"

namespace {

// Checks that a byte buffer holds URL text in two forms, the encoded bytes and the decoded text,
// and derives one from the other. Tables of pairs cover each direction, and a further test
// replaces the bytes after the text was read. Texts returned by KEByteBufGetText stay with the
// buffer, while copies are freed by the caller.
class UrlText : public LibraryTest {};

std::string Utf8(KEText text) {
    char* bytes = static_cast<char*>(KETextGetUnicodeCopy(text, kKEUTF8));
    std::string s(bytes);
    KEMemFree(bytes);
    return s;
}

// An escape needs two hex digits, so "%zz", "%4" and a final "%" stay as they are.
TEST_F(UrlText, Decoding) {
    struct Row {
        const char* encoded;
        const char* text;
    } rows[] = {
        {"a%20b%zz", "a b%zz"},
        {"%E9t%E9", "%E9t%E9"},  // Latin-1 escapes are not UTF-8: they stay
        {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"caf\xE9s", "caf\xC3\xA9s"},  // raw Latin-1 bytes become their characters
        {"100%", "100%"},
        {"%4", "%4"},
        {"%41%42", "AB"},
        {"plain", "plain"},
    };
    for (const Row& row : rows) {
        KEByteBuf* buffer = KEByteBufNewFromCString(row.encoded);
        KEText text = KEByteBufGetText(buffer);
        ASSERT_NE(nullptr, text) << row.encoded;
        EXPECT_EQ(row.text, Utf8(text)) << row.encoded;
        EXPECT_STREQ(row.encoded, KEByteBufGetBytes(buffer)) << "both forms are kept";
        KEByteBufFree(buffer);
    }
}

// A percent sign followed by two hex digits is kept as an escape, as in "%41"; any other becomes
// "%25", as in "50%".
TEST_F(UrlText, Encoding) {
    struct Row {
        const char* text;
        const char* encoded;
    } rows[] = {
        {"a b~%41", "a%20b%7E%41"},
        {"x<y>\"#{}|^`\\", "x%3Cy%3E%22%23%7B%7D|%5E%60%5C"},
        {"\xC3\xA9", "%C3%A9"},
        {"safe-_.!$&'()*+,/:;=?@[]", "safe-_.!$&'()*+,/:;=?@[]"},
        {"50%", "50%25"},
    };
    for (const Row& row : rows) {
        KEText text = KETextFromUnicode(row.text, kKEUTF8);
        KEByteBuf* buffer = KEByteBufNewFromText(text);
        // Destroyed before the buffer is read, which must not depend on the caller's text.
        KETextDestroy(text);
        EXPECT_STREQ(row.encoded, KEByteBufGetBytes(buffer)) << row.text;
        EXPECT_EQ(int32_t(strlen(row.encoded)), buffer->length);
        char* copy = KEByteBufGetCopy(buffer);
        EXPECT_STREQ(row.encoded, copy);
        KEMemFree(copy);
        KEByteBufFree(buffer);
    }
}

TEST_F(UrlText, SettingOneFormDropsTheOther) {
    KEByteBuf* buffer = KEByteBufNewFromCString("a%20b");
    // Reading the text first matters: a decoded form kept from here would wrongly answer "a b"
    // after the bytes change.
    EXPECT_EQ("a b", Utf8(KEByteBufGetText(buffer)));
    KEByteBufSetCString(buffer, "c%21");
    EXPECT_EQ("c!", Utf8(KEByteBufGetText(buffer)));
    KEText copy = KEByteBufGetTextCopy(buffer);
    EXPECT_NE(copy, KEByteBufGetText(buffer));
    KETextDestroy(copy);
    KEByteBufSetCString(buffer, nullptr);  // null arguments do nothing
    EXPECT_STREQ("c%21", KEByteBufGetBytes(buffer));
    KEByteBufFree(buffer);

    KEByteBuf* empty = KEByteBufNewEmpty();
    // A buffer with no content gives null, not an empty text.
    EXPECT_EQ(nullptr, KEByteBufGetText(empty));
    EXPECT_EQ(nullptr, KEByteBufGetCopy(empty));
    KEByteBufFree(empty);
    KEByteBufFree(nullptr);
}

TEST_F(UrlText, HexDigits) {
    EXPECT_EQ(0, KEHexDigitValue('0'));
    EXPECT_EQ(10, KEHexDigitValue('a'));
    EXPECT_EQ(15, KEHexDigitValue('F'));
    EXPECT_EQ(-1, KEHexDigitValue('g'));
    // Digits are written in upper case though both cases are read; values outside 0 to 15 give -1.
    EXPECT_EQ('0', KEHexDigitChar(0));
    EXPECT_EQ('F', KEHexDigitChar(15));
    EXPECT_EQ(-1, KEHexDigitChar(16));
    EXPECT_EQ(-1, KEHexDigitChar(-1));
}

}  // namespace
