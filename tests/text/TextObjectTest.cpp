// Text objects: their two forms, creation from every source, PDF text
// strings both ways, copies, comparison and emptying.
#include <cstring>
#include <vector>

#include "tests/text/TextTestUtil.h"
#include "text/KETextConvert.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The size is passed explicitly so that inputs may hold zero units, odd bytes left over or no
// bytes at all. An empty vector may hand over a null pointer, which is accepted together with size
// 0.
KEText FromBytes(const Bytes& b, KEUnicodeFormat format) {
    return KETextFromSizedUnicode(b.data(), format, int32_t(b.size()));
}

// The explicit size lets a string contain zero bytes, which UTF-16 text after a mark nearly always
// does. The caller owns the text returned and puts it in a ScopedText.
KEText FromPD(const Bytes& b) {
    return KETextFromSizedPDText(reinterpret_cast<const char*>(b.data()), int32_t(b.size()));
}

// Returns the copy with its terminator, while length receives the count without it. "Hi" with a
// language but no country gives length 12 and a vector of 14 bytes, so the expected arrays below
// also check that the terminator is there and has the right width.
Bytes PDCopy(KEText text, int32_t* length) {
    char* copy = KETextGetPDTextCopy(text, length);
    // The copy is terminated by a 16-bit zero when it is UTF-16.
    const bool wide = *length >= 2 && uint8_t(copy[0]) == 0xFE;
    Bytes bytes(copy, copy + *length + (wide ? 2 : 1));
    KEMemFree(copy);
    return bytes;
}

}  // namespace

// Encoding 0 is not symmetric outside ASCII. U+00E9 is written as the two bytes C3 A9, but reading
// those bytes takes each one as a character and gives U+00C3 U+00A9.
TEST_F(TextTest, HostFormIsWrittenAsUTF8ButReadAsPDFDocEncoding) {
    ScopedText text(TextOf(u"\u00E9"));
    EXPECT_EQ("\xC3\xA9", std::string(KETextGetEncoded(text, 0)));
    // hostBytes counts bytes, not characters, and leaves out the terminator: one character gives 2
    // here.
    EXPECT_EQ(2, text->hostBytes);
    ScopedText back(KETextFromEncoded("\xC3\xA9", 0));
    EXPECT_EQ(u"\u00C3\u00A9", UnitsOf(back));
    // Any other encoding writes PDFDocEncoding, replacing what it cannot map.
    EXPECT_EQ("\xE9", std::string(KETextGetEncoded(text, 5)));
    ScopedText cjk(TextOf(u"a\u4E2Db"));
    // The expected literal is split in two because "\x95b" would be read as a single, longer
    // hexadecimal escape. U+4E2D has no PDFDocEncoding byte and comes out as 0x95.
    EXPECT_EQ("a\x95" "b", std::string(KETextGetEncoded(cjk, 7)));
    // The UTF-16 form was kept while the host form changed encoding.
    EXPECT_EQ(u"a\u4E2Db", UnitsOf(cjk));
}

// Bad input is dropped without raising and without a replacement character, and decoding resumes
// at the next usable byte or unit. Each row therefore surrounds or follows the bad part with good
// characters, to show how much was skipped.
TEST_F(TextTest, IllFormedUnicodeIsDroppedInEveryFormat) {
    struct Case {
        KEUnicodeFormat format;
        Bytes input;
        std::u16string expected;
    };
    // The pair D83D DE00 decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When a UTF-8
    // sequence is cut short by 0x41, that byte is not swallowed but read as "A". The first UTF-32
    // row holds a surrogate, a value above 0x10FFFF, "A" and two bytes left over, and only "A"
    // survives.
    const Case cases[] = {
        {kKEUTF16BigEndian, {0x00, 0x41, 0xD8, 0x00, 0x00, 0x42}, u"AB"},  // unpaired high surrogate
        {kKEUTF16BigEndian, {0xDC, 0x00, 0x00, 0x41}, u"A"},               // lone low surrogate
        {kKEUTF16BigEndian, {0x00, 0x41, 0xD8, 0x3D}, u"A"},               // high surrogate at the end
        {kKEUTF16BigEndian, {0x00, 0x41, 0x00}, u"A"},                     // a byte left over
        {kKEUTF16BigEndian, {0xD8, 0x3D, 0xDE, 0x00}, u"\U0001F600"},
        {kKEUTF16BigEndian, {0xFE, 0xFF, 0x00, 0x41}, u"\uFEFFA"},          // a mark is a character
        {kKEUTF8, {0x41, 0xC0, 0x80, 0x42}, u"AB"},                         // overlong zero
        {kKEUTF8, {0x41, 0x00, 0x42}, u"A"},                                // zero ends the text
        {kKEUTF8, {0xE2, 0x82, 0x41}, u"A"},                                // cut short by a non-continuation
        {kKEUTF8, {0x41, 0xE2, 0x82}, u"A"},                                // cut short by the end
        {kKEUTF8, {0xED, 0xA0, 0x80, 0x41}, u"A"},                          // surrogate
        {kKEUTF8, {0xF4, 0x90, 0x80, 0x80, 0x41}, u"A"},                    // above U+10FFFF
        {kKEUTF8, {0xE0, 0x80, 0xAF, 0x41}, u"A"},                          // overlong three bytes
        {kKEUTF8, {0xF0, 0x8F, 0xBF, 0xBF, 0x41}, u"A"},                    // overlong four bytes
        {kKEUTF8, {0x80, 0xBF, 0xF8, 0xFF, 0x41}, u"A"},                    // stray bytes, one by one
        {kKEUTF8, {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
        {kKEUTF8, {0xE2, 0x82, 0xAC}, u"\u20AC"},
        {kKEUTF32BigEndian, {0, 0, 0xD8, 0, 0, 0x11, 0, 0, 0, 0, 0, 0x41, 0, 0}, u"A"},
        {kKEUTF32BigEndian, {0, 1, 0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0x41}, u"\U0001F600"},
    };
    for (const Case& c : cases) {
        ScopedText text(FromBytes(c.input, c.format));
        EXPECT_EQ(c.expected, UnitsOf(text)) << "format " << c.format << ", " << c.input.size() << " bytes";
        // The stored length counts the bytes of the UTF-16 form without its terminator, so U+1F600
        // counts as 4. It must match what was kept, not the size of the input.
        EXPECT_EQ(int32_t(c.expected.size() * 2), text->unicodeBytes);
    }
}

// The Unicode and host creators raise on a null source with a length above zero, and the Unicode
// one also on a negative length. The PDF text creator is lenient and gives an empty text for
// either mistake.
TEST_F(TextTest, CreatorsCheckTheirArguments) {
    // The call raises before it returns a text, so the lambdas have no result to release.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KETextFromSizedUnicode(nullptr, kKEUTF8, 3); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KETextFromSizedUnicode("a", kKEUTF8, -1); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KETextFromSizedEncoded(nullptr, 1, 0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KETextGetUnicode(nullptr); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KETextSetLanguage(nullptr, 1); }));

    // Null is allowed when the length is 0. The result holds a real UTF-16 form of zero bytes,
    // which differs from having no form at all, as the next text does.
    ScopedText empty(KETextFromSizedUnicode(nullptr, kKEUTF8, 0));
    ASSERT_NE(nullptr, empty->unicode);  // an empty source gives an empty form
    EXPECT_EQ(0, empty->unicodeBytes);
    // Only the low 16 bits of the format count; beyond 4 there is no form.
    ScopedText noForm(KETextFromSizedUnicode("ab", 5, 2));
    // An unknown format does not raise. The text is created with both form pointers null, so
    // callers can't take a non-null text to mean that the source was converted.
    EXPECT_EQ(nullptr, noForm->unicode);
    EXPECT_EQ(nullptr, noForm->host);
    // 0x10002 has 2 in its low 16 bits, so it acts as format 2 and reads the two bytes as "ab".
    ScopedText wrapped(KETextFromSizedUnicode("ab", 0x10002, 2));
    EXPECT_EQ(u"ab", UnitsOf(wrapped));
    // Asking for a copy in an unknown format gives null rather than an error, so there is nothing
    // to free.
    EXPECT_EQ(nullptr, KETextGetUnicodeCopy(wrapped, 5));

    ScopedText nullPD(KETextFromSizedPDText(nullptr, 4));
    EXPECT_TRUE(KETextIsEmpty(nullPD));
    ScopedText negativePD(KETextFromSizedPDText("ab", -1));
    EXPECT_TRUE(KETextIsEmpty(negativePD));
}

// Without a length, the end is the first zero unit of the format's own width, aligned to that
// width. A search for zero bytes would stop too early in both wide inputs.
TEST_F(TextTest, TerminatedCreatorsMeasureByTheirForm) {
    // The units are 0041, 0100, 0000 and 0042. The low byte of U+0100 and the terminator make
    // three zero bytes in a row, but only the third unit is zero as a whole, so U+0100 is kept and
    // 0042 is never reached.
    const uint8_t utf16be[] = {0x00, 0x41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x42};
    ScopedText a(KETextFromUnicode(utf16be, kKEUTF16BigEndian));
    EXPECT_EQ(u"A\u0100", UnitsOf(a));
    const uint8_t utf32be[] = {0, 0, 0, 0x41, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    ScopedText b(KETextFromUnicode(utf32be, kKEUTF32BigEndian));
    EXPECT_EQ(u"A\u0100", UnitsOf(b));
    ScopedText c(KETextFromUnicode("h\xC3\xA9", kKEUTF8));
    EXPECT_EQ(u"h\u00E9", UnitsOf(c));
    // A null source needs no measuring and gives an empty text, in this format as in the others
    // with an explicit zero length.
    ScopedText d(KETextFromUnicode(nullptr, kKEUTF32HostEndian));
    EXPECT_TRUE(KETextIsEmpty(d));
    // Host bytes end at the first zero byte whatever length was given.
    ScopedText e(KETextFromSizedEncoded("ab\0cd", 5, 0));
    // The count stops before the embedded zero, so the given length of 5 acts as an upper limit
    // only.
    EXPECT_EQ(2, e->hostBytes);
    EXPECT_EQ(u"ab", UnitsOf(e));
}

// One text with a one-byte, a two-byte and a four-byte UTF-8 character is copied out in each
// format. Each copy ends in a zero of the format's unit width: one, two or four bytes.
TEST_F(TextTest, UnicodeCopiesInEveryForm) {
    ScopedText text(TextOf(u"A\u00E9\U0001F600"));
    struct Case {
        KEUnicodeFormat format;
        Bytes expected;
    };
    // The byte order is probed at run time, because the host-endian arrays further down are
    // spelled for little-endian machines. Elsewhere those two checks are skipped.
    const bool little = [] {
        const uint16_t probe = 1;
        return *reinterpret_cast<const uint8_t*>(&probe) == 1;
    }();
    const Case cases[] = {
        {kKEUTF16BigEndian, {0x00, 0x41, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00, 0, 0}},
        {kKEUTF8, {0x41, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0}},
        {kKEUTF32BigEndian, {0, 0, 0, 0x41, 0, 0, 0, 0xE9, 0, 1, 0xF6, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // No length is returned, so the expected size, terminator included, decides how many bytes
        // are read. The copy belongs to the caller and goes back through KEMemFree.
        auto* copy = static_cast<uint8_t*>(KETextGetUnicodeCopy(text, c.format));
        EXPECT_EQ(c.expected, Bytes(copy, copy + c.expected.size())) << c.format;
        KEMemFree(copy);
    }
    if (little) {
        auto* host16 = static_cast<uint8_t*>(KETextGetUnicodeCopy(text, kKEUTF16HostEndian));
        // Each unit is swapped on its own while the order of the pair stays: D83D DE00 becomes 3D
        // D8 00 DE.
        EXPECT_EQ((Bytes{0x41, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}), Bytes(host16, host16 + 10));
        KEMemFree(host16);
        auto* host32 = static_cast<uint8_t*>(KETextGetUnicodeCopy(text, kKEUTF32HostEndian));
        EXPECT_EQ((Bytes{0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0, 0xF6, 1, 0, 0, 0, 0, 0}), Bytes(host32, host32 + 16));
        KEMemFree(host32);
    }
    // Unpaired surrogates held by a text are dropped on the way out.
    ScopedText broken(KETextNew());
    // The buffer comes from KEMemAlloc because attaching hands it over to the text, and the test
    // doesn't free it afterwards. Attaching is also how an unpaired surrogate gets in, since the
    // creators drop them while decoding. The length of 6 covers three units and leaves out the
    // terminating zero.
    uint16_t* units = static_cast<uint16_t*>(KEMemAlloc(4 * sizeof(uint16_t)));
    units[0] = 'a', units[1] = 0xDC00, units[2] = 'b', units[3] = 0;
    KETextAttachUnicode(broken, units, 6);
    char* utf8 = static_cast<char*>(KETextGetUnicodeCopy(broken, kKEUTF8));
    EXPECT_STREQ("ab", utf8);
    KEMemFree(utf8);
}

// A byte-order mark selects UTF-16 in either byte order; without one, each byte is looked up in
// PDFDocEncoding. After a mark, a language may stand between two 001B units, optionally followed
// by a country.
TEST_F(TextTest, PDFTextStringsAreRead) {
    struct Case {
        Bytes input;
        std::u16string expected;
        uint16_t language;
        uint16_t country;
    };
    // In the first row the units 656E and 5553 between the escapes become language and country,
    // and neither shows up in the text. In the third row 0041 is not a pair of letters, so only
    // the escape unit is dropped and "A" stays text. Bytes 0x93 and 0x94 expand to two characters
    // each, and bytes with no meaning in the table become U+FFFD.
    const Case cases[] = {
        {{0xFE, 0xFF, 0x00, 0x1B, 0x65, 0x6E, 0x55, 0x53, 0x00, 0x1B, 0x00, 0x48, 0x00, 0x69}, u"Hi", 0x656E, 0x5553},
        {{0xFE, 0xFF, 0x00, 0x1B, 0x65, 0x6E, 0x00, 0x1B, 0x00, 0x48}, u"H", 0x656E, 0},
        {{0xFE, 0xFF, 0x00, 0x1B, 0x00, 0x41}, u"A", 0, 0},  // no letters: no language
        {{0xFE, 0xFF, 0x00, 0x48, 0x00}, u"H", 0, 0},        // an odd byte is ignored
        {{0xFE, 0xFF}, u"", 0, 0},
        {{0xFF, 0xFE, 0x48, 0x00, 0x69, 0x00}, u"Hi", 0, 0},
        {{0xFF, 0xFE, 0x1B, 0x00, 0x6E, 0x65, 0x1B, 0x00, 0x48, 0x00}, u"H", 0x656E, 0},
        {{0x93}, u"fi", 0, 0},
        {{0x94}, u"fl", 0, 0},
        {{0x80}, u"\u2022", 0, 0},
        {{0x1E, 0xA0, 0x7F, 0x9F, 0xAD}, u"\u00B0\u20AC\uFFFD\uFFFD\uFFFD", 0, 0},
        {{0x18, 0x1F, 0x95, 0xE9}, u"\u02D8\u02DC\u0141\u00E9", 0, 0},
        {{0x41, 0x00, 0x42}, u"A", 0, 0},
        {{}, u"", 0, 0},
    };
    for (const Case& c : cases) {
        ScopedText text(FromPD(c.input));
        EXPECT_EQ(c.expected, UnitsOf(text)) << c.input.size() << " bytes";
        // Zero stands for no language, and likewise for no country.
        EXPECT_EQ(c.language, KETextGetLanguage(text));
        EXPECT_EQ(c.country, KETextGetCountry(text));
    }
    // Zero-terminated strings after a mark end at their first zero unit.
    ScopedText big(KETextFromPDText("\xFE\xFF\x00\x48\x00\x69\x00\x00"));
    EXPECT_EQ(u"Hi", UnitsOf(big));
    ScopedText little(KETextFromPDText("\xFF\xFE\x48\x00\x69\x00\x00\x00"));
    EXPECT_EQ(u"Hi", UnitsOf(little));
    // Without a mark the string ends at its first zero byte, not at a zero unit.
    ScopedText plain(KETextFromPDText("abc"));
    EXPECT_EQ(u"abc", UnitsOf(plain));
    ScopedText none(KETextFromPDText(nullptr));
    EXPECT_TRUE(KETextIsEmpty(none));
}

// One byte per character is used when the whole text can be mapped and there is no language to
// carry. Otherwise the output is big-endian UTF-16 with a mark, and a language escape if one is
// set.
TEST_F(TextTest, PDFTextStringsAreWritten) {
    struct Case {
        std::u16string text;
        uint16_t language;
        uint16_t country;
        Bytes expected;  // with its terminator
        int32_t length;
    };
    // The first length is 2 bytes of mark, 8 of escape and 4 of text, making 14. Writing can lose
    // detail: U+00A0 becomes a plain space, U+0085 becomes 0x80, and the direction controls U+202A
    // and U+202E vanish. None of these would survive a round trip.
    const Case cases[] = {
        {u"Hi", 0x656E, 0x5553,
         {0xFE, 0xFF, 0x00, 0x1B, 0x65, 0x6E, 0x55, 0x53, 0x00, 0x1B, 0x00, 0x48, 0x00, 0x69, 0, 0}, 14},
        {u"Hi", 0x656E, 0, {0xFE, 0xFF, 0x00, 0x1B, 0x65, 0x6E, 0x00, 0x1B, 0x00, 0x48, 0x00, 0x69, 0, 0}, 12},
        {u"\u20AC", 0, 0, {0xA0, 0}, 1},
        {u"\u03B1", 0, 0, {0xFE, 0xFF, 0x03, 0xB1, 0, 0}, 4},
        {u"\uFB01x", 0, 0, {0x93, 'x', 0}, 2},
        {u"a\u202Ab\u202E", 0, 0, {'a', 'b', 0}, 2},
        {u"\u00A0\u0085", 0, 0, {0x20, 0x80, 0}, 2},
        {u"", 0, 0, {0}, 0},
        {u"long plain ASCII", 0, 0, {'l', 'o', 'n', 'g', ' ', 'p', 'l', 'a', 'i', 'n', ' ', 'A', 'S', 'C', 'I', 'I', 0},
         16},
        // PDFDocEncoding bytes that would read back as a byte-order mark.
        {u"\u00FE\u00FFz", 0, 0, {0xFE, 0xFF, 0x00, 0xFE, 0x00, 0xFF, 0x00, 0x7A, 0, 0}, 8},
        {u"\u00FF\u00FE", 0, 0, {0xFE, 0xFF, 0x00, 0xFF, 0x00, 0xFE, 0, 0}, 6},
    };
    for (const Case& c : cases) {
        ScopedText text(TextOf(c.text));
        KETextSetLanguage(text, c.language);
        KETextSetCountry(text, c.country);
        // Starting from -1 shows that the length is written in each case, even when it is 0 for an
        // empty text.
        int32_t length = -1;
        EXPECT_EQ(c.expected, PDCopy(text, &length)) << c.expected.size();
        EXPECT_EQ(c.length, length);
        // The text's own form is back in host order.
        EXPECT_EQ(c.text, UnitsOf(text));
    }
}

// Writing and then reading must return the same units, language and country. The alphabet leaves
// out characters that only map one way, such as U+00A0, and includes U+00FE and U+00FF, which can
// fall together at the start and look like a mark.
TEST_F(TextTest, PDFTextStringsRoundTrip) {
    // Characters that PDFDocEncoding or UTF-16 carry unchanged.
    const std::u16string alphabet = u"AZaz09 ~!\u00A1\u00E9\u00FE\u00FF\u0141\u2022\u20AC\u03B1\u4E2D\uFEFF";
    // The seed is fixed, so a failing round comes back on each run. Unsigned arithmetic wraps, and
    // the shift drops the low bits, which repeat quickly in a generator of this kind.
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 300; ++round) {
        std::u16string s;
        const size_t length = next() % 24;
        for (size_t i = 0; i < length; ++i) {
            // The pair is added as a whole, so no unpaired surrogate can arise; one would be lost
            // on writing. It adds two units, so a text may be longer than length.
            if (next() % 16 == 0) {
                s += u"\U0001F600";
            } else {
                s += alphabet[next() % alphabet.size()];
            }
        }
        ScopedText text(TextOf(s));
        const uint16_t language = next() % 3 == 0 ? uint16_t(0x6465) : 0;
        // A country is chosen only along with a language, since the escape places its letters
        // after those of the language.
        const uint16_t country = language && next() % 2 ? uint16_t(0x4154) : 0;
        KETextSetLanguage(text, language);
        KETextSetCountry(text, country);
        int32_t n = 0;
        char* pd = KETextGetPDTextCopy(text, &n);
        ScopedText back(KETextFromSizedPDText(pd, n));
        // The bytes are freed before the new text is read, so this also relies on the text holding
        // its own copy.
        KEMemFree(pd);
        EXPECT_EQ(s, UnitsOf(back));
        EXPECT_EQ(language, KETextGetLanguage(back));
        EXPECT_EQ(country, KETextGetCountry(back));
    }
}

// The result is the difference between the first units that differ, not just a sign. 'B' against
// 'a' gives 66 - 97 = -31, and a text that ends first counts as having a zero there, so "ab"
// against "abc" gives 0 - 'c'.
TEST_F(TextTest, ComparisonIsInCodeUnitOrder) {
    struct Case {
        std::u16string a, b;
        int32_t expected;
    };
    const Case cases[] = {
        {u"a", u"b", -1},
        {u"B", u"a", -31},
        {u"ab", u"abc", -'c'},
        {u"abc", u"ab", 'c'},
        {u"same", u"same", 0},
        {u"", u"", 0},
        {u"\U0001F600", u"\uE000", 0xD83D - 0xE000},  // pairs sort below U+E000
    };
    for (const Case& c : cases) {
        ScopedText a(TextOf(c.a));
        ScopedText b(TextOf(c.b));
        EXPECT_EQ(c.expected, KETextCmp(a, b));
        EXPECT_EQ(c.expected, KETextCompare(a, b));
    }
    // Host forms alike in ASCII compare equal whatever their encodings.
    ScopedText host0(KETextFromEncoded("abc", 0));
    ScopedText host5(KETextFromEncoded("abc", 5));
    EXPECT_EQ(0, KETextCmp(host0, host5));
    EXPECT_EQ(nullptr, host0->unicode);  // no conversion was needed
    // A host form against a UTF-16 form is converted first.
    ScopedText e9(KETextFromEncoded("\xE9", 5));
    ScopedText unicode(TextOf(u"\u00E9"));
    // Byte 0xE9 in encoding 5 reads as U+00E9, so the two are equal only after conversion; the raw
    // bytes of the two forms differ.
    EXPECT_EQ(0, KETextCmp(e9, unicode));
    EXPECT_EQ(0, KETextCmp(e9, e9));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextCmp(e9, nullptr); }));
}

TEST_F(TextTest, SetEncodedKeepsAnIdenticalHostForm) {
    ScopedText text(KETextFromEncoded("abc", 0));
    // The pointer is kept to tell an untouched buffer from a new one with equal contents.
    const char* host = text->host;
    KETextSetLanguage(text, 0x6672);
    KETextSetEncoded(text, "abc", 0);
    EXPECT_EQ(host, text->host);  // unchanged, not copied again
    // This call creates the UTF-16 form, so that the next set finds both forms present.
    KETextGetUnicode(text);
    KETextSetSizedEncoded(text, "abc", 3, 0);
    EXPECT_EQ(nullptr, text->unicode);  // both forms held: the UTF-16 form goes
    KETextGetUnicode(text);
    KETextSetEncoded(text, "xyz", 0);
    EXPECT_EQ(nullptr, text->unicode);
    EXPECT_STREQ("xyz", text->host);
    // Setting host bytes keeps the language, whereas KETextSetUnicode clears it.
    EXPECT_EQ(0x6672, KETextGetLanguage(text));
    // A negative length with a non-null source means an empty string and doesn't raise. The new
    // encoding is stored all the same.
    KETextSetSizedEncoded(text, "q", -4, 3);
    EXPECT_STREQ("", text->host);
    EXPECT_EQ(3, text->hostEncoding);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextSetSizedEncoded(text, nullptr, 2, 0); }));
}

// Setting PDF text or Unicode replaces language as well as content: the "en" set first gives way
// to the "de" in the string's escape, and then to none, because plain UTF-8 carries no language.
TEST_F(TextTest, SetOperationsReplaceTheWholeRecord) {
    ScopedText text(KETextFromEncoded("old", 0));
    KETextSetLanguage(text, 0x656E);
    const uint8_t pd[] = {0xFE, 0xFF, 0x00, 0x1B, 0x64, 0x65, 0x00, 0x1B, 0x00, 0x58};
    KETextSetSizedPDText(text, reinterpret_cast<const char*>(pd), sizeof(pd));
    EXPECT_EQ(u"X", UnitsOf(text));
    EXPECT_EQ(0x6465, KETextGetLanguage(text));
    KETextSetUnicode(text, "new", kKEUTF8);
    EXPECT_EQ(u"new", UnitsOf(text));
    EXPECT_EQ(0, KETextGetLanguage(text));
    EXPECT_EQ(nullptr, text->host);
}

// A new text has neither form. Asking for the host form creates both with zero bytes, so the
// pointer returned can be read as an empty string.
TEST_F(TextTest, GetEncodedOfAnEmptyTextFillsBothForms) {
    ScopedText text(KETextNew());
    EXPECT_STREQ("", KETextGetEncoded(text, 0));
    ASSERT_NE(nullptr, text->unicode);
    ASSERT_NE(nullptr, text->host);
    EXPECT_EQ(0, text->unicodeBytes);
    EXPECT_EQ(0, text->hostBytes);
    char* copy = KETextGetEncodedCopy(text, 0);
    EXPECT_STREQ("", copy);
    KEMemFree(copy);
}

// The size includes room for the terminator. With size 3, encoding 2 fits "a", one byte for U+00E9
// and the zero. In encoding 0 the same two characters need 3 bytes plus the zero, so only "a" is
// written and no half character is left.
TEST_F(TextTest, EncodedToBufferCutsOnWholeCharacters) {
    ScopedText text(TextOf(u"a\u00E9z"));
    char buffer[8];
    KETextGetEncodedToBuffer(text, 2, buffer, 3);  // PDFDocEncoding: one byte each
    EXPECT_STREQ("a\xE9", buffer);
    ScopedText again(TextOf(u"a\u00E9z"));
    KETextGetEncodedToBuffer(again, 0, buffer, 3);  // "é" needs two bytes: it is left out
    EXPECT_STREQ("a", buffer);
    KETextGetEncodedToBuffer(again, 0, buffer, 8);
    EXPECT_STREQ("a\xC3\xA9z", buffer);
    ScopedText host(KETextFromEncoded("abc", 0));
    KETextGetEncodedToBuffer(host, 0, buffer, 4);
    EXPECT_STREQ("abc", buffer);
}

TEST_F(TextTest, CopyDupAndTheBufferOperations) {
    ScopedText source(TextOf(u"copy me"));
    // Creates the host form first, so that the duplicate has two forms to copy.
    KETextGetEncoded(source, 0);
    KETextSetLanguage(source, 0x6974);
    KETextSetCountry(source, 0x4954);
    ScopedText copy(KETextDup(source));
    EXPECT_EQ(u"copy me", UnitsOf(copy));
    EXPECT_STREQ("copy me", copy->host);
    EXPECT_EQ(0x6974, KETextGetLanguage(copy));
    EXPECT_EQ(0x4954, KETextGetCountry(copy));
    // The buffers must be separate, because each text releases its own.
    EXPECT_NE(source->unicode, copy->unicode);
    KETextCopy(copy, copy);  // copying a text onto itself keeps it
    EXPECT_EQ(u"copy me", UnitsOf(copy));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextCopy(copy, nullptr); }));

    EXPECT_EQ(14, KETextGetUnicodeBytes(copy));
    int32_t length = 0;
    // Detaching passes the buffer to the caller and leaves the text with no form at all, the host
    // form included. Attaching it again gives ownership back, which is why units is not freed
    // here.
    uint16_t* units = KETextDetachUnicode(copy, &length);
    EXPECT_EQ(14, length);
    EXPECT_EQ(nullptr, copy->unicode);
    EXPECT_EQ(nullptr, copy->host);
    KETextAttachUnicode(copy, units, length);
    EXPECT_EQ(u"copy me", UnitsOf(copy));
    // A null text is accepted, and the length is still written, as 0.
    EXPECT_EQ(nullptr, KETextDetachUnicode(nullptr, &length));
    EXPECT_EQ(0, length);
}

// Wiping removes both forms and their lengths but keeps language and country. The host form is
// created beforehand so that there are two forms to remove.
TEST_F(TextTest, EmptinessAndWiping) {
    ScopedText text(TextOf(u"secret"));
    EXPECT_FALSE(KETextIsEmpty(text));
    KETextSetLanguage(text, 0x656E);
    KETextSetCountry(text, 0x4742);
    KETextGetEncoded(text, 0);
    KETextWipe(text);
    EXPECT_EQ(nullptr, text->unicode);
    EXPECT_EQ(nullptr, text->host);
    EXPECT_EQ(0, text->unicodeBytes);
    EXPECT_EQ(0, text->hostBytes);
    EXPECT_EQ(0x656E, KETextGetLanguage(text));
    EXPECT_EQ(0x4742, KETextGetCountry(text));
    EXPECT_TRUE(KETextIsEmpty(text));
    // Null is accepted by all three, so cleanup code needs no check of its own.
    KETextWipe(nullptr);
    KETextMakeEmpty(nullptr);
    KETextDestroy(nullptr);

    // A text counts as empty when its form has zero bytes, not only when it has no form.
    ScopedText hostOnly(KETextFromEncoded("", 0));
    EXPECT_TRUE(KETextIsEmpty(hostOnly));
    ScopedText full(KETextFromEncoded("x", 0));
    EXPECT_FALSE(KETextIsEmpty(full));
    KETextMakeEmpty(full);
    EXPECT_TRUE(KETextIsEmpty(full));
}
