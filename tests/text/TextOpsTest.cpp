// Operations on text content: concatenation, replacement, normalisation,
// digits, escaping and numbers.
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/text/TextTestUtil.h"
#include "text/KETextObj.h"
#include "text/KETextSlice.h"

// The destination has only a host form, so it is converted before the units are added, and the
// host form is dropped because it would no longer match. The source's language and country are
// taken over because the destination has no language.
TEST_F(TextTest, CatAppendsAndAdoptsTheLanguage) {
    ScopedText a(KETextFromEncoded("abc", 0));
    ScopedText b(TextOf(u"\u00E9\U0001F600"));
    KETextSetLanguage(b, 0x6672);
    KETextSetCountry(b, 0x4652);
    KETextCat(a, b);
    EXPECT_EQ(u"abc\u00E9\U0001F600", UnitsOf(a));
    EXPECT_EQ(nullptr, a->host);
    EXPECT_EQ(0x6672, KETextGetLanguage(a));
    EXPECT_EQ(0x4652, KETextGetCountry(a));
    // A destination with its own language keeps it.
    ScopedText c(TextOf(u"x"));
    KETextSetLanguage(c, 0x656E);
    KETextCat(c, b);
    EXPECT_EQ(0x656E, KETextGetLanguage(c));
    // Language and country go together: a destination that keeps its own language doesn't pick up
    // the source's country, even though it has none.
    EXPECT_EQ(0, KETextGetCountry(c));
    // Appending a text to itself doubles it; null arguments do nothing.
    KETextCat(c, c);
    EXPECT_EQ(u"x\u00E9\U0001F600x\u00E9\U0001F600", UnitsOf(c));
    // Null on either side is ignored here, unlike the null destination of KETextCatMany below.
    KETextCat(c, nullptr);
    KETextCat(nullptr, c);
    // A destination with no form becomes a copy of the source.
    ScopedText empty(KETextNew());
    KETextCat(empty, a);
    EXPECT_EQ(u"abc\u00E9\U0001F600", UnitsOf(empty));

    ScopedText many(TextOf(u"1"));
    ScopedText two(TextOf(u"2"));
    ScopedText three(KETextFromEncoded("3", 0));
    // The list ends at the first null KEText, so the terminator is required and is cast to the
    // right type. The text members are passed because an argument without a declared parameter
    // type would not be converted from ScopedText.
    KETextCatMany(many, two.text, three.text, static_cast<KEText>(nullptr));
    EXPECT_EQ(u"123", UnitsOf(many));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextCatMany(nullptr, static_cast<KEText>(nullptr)); }));
}

// Matches are taken from left to right, and the search goes on after each match in the original
// text. The cases cover replacements that are longer, shorter, equally long and absent.
TEST_F(TextTest, ReplaceGrowsShrinksAndDeletes) {
    struct Case {
        std::u16string text, pattern;
        const char16_t* replacement;  // null deletes
        std::u16string expected;
    };
    // In "aaaa" the pattern "aa" matches at 0 and 2, not at 1, which gives "bb". In "abab" the
    // replacement "aab" contains the pattern itself, yet the result is "aabaab", since inserted
    // units are not looked at again.
    const Case cases[] = {
        {u"aXbXc", u"X", u"YY", u"aYYbYYc"},
        {u"aXbXc", u"X", nullptr, u"abc"},
        {u"aXYbXYc", u"XY", u"Z", u"aZbZc"},
        {u"aXYbXYc", u"XY", u"UV", u"aUVbUVc"},
        {u"aaaa", u"aa", u"b", u"bb"},        // no overlapping matches
        {u"aaa", u"a", u"aa", u"aaaaaa"},     // replacements are not searched again
        {u"abab", u"ab", u"aab", u"aabaab"},
        {u"ab", u"abc", u"x", u"ab"},         // a pattern longer than the text
        {u"XXX", u"X", nullptr, u""},
        {u"nothing", u"Q", u"long replacement", u"nothing"},
        {u"\U0001F600!\U0001F600", u"\U0001F600", u"\u00E9", u"\u00E9!\u00E9"},
    };
    for (const Case& c : cases) {
        ScopedText text(TextOf(c.text));
        ScopedText pattern(TextOf(c.pattern));
        // The replacement is a plain KEText because it may be null, which deletes the matches. The
        // test still owns it after the call and destroys it; destroying null is allowed.
        KEText replacement = c.replacement ? TextOf(c.replacement) : nullptr;
        KETextReplace(text, pattern, replacement);
        KETextDestroy(replacement);
        EXPECT_EQ(c.expected, UnitsOf(text));
        // Checks the stored length as well as the units, because it has to follow each growth and
        // each shrinkage.
        EXPECT_EQ(int32_t(c.expected.size() * 2), text->unicodeBytes);
    }
    // Growing without a match leaves the text exactly as it was.
    ScopedText host(KETextFromEncoded("plain", 0));
    ScopedText q(TextOf(u"Q"));
    ScopedText longer(TextOf(u"QQ"));
    KETextReplace(host, q, longer);
    // The host form is still present, so a search that finds nothing does not cost the text its
    // host bytes.
    EXPECT_STREQ("plain", host->host);
    // The pattern, the replacement and the text may be one text.
    ScopedText self(TextOf(u"abc"));
    // Replacing a text by itself within itself has one match covering everything, so the content
    // must come out unchanged although source and target are one record.
    KETextReplace(self, self, self);
    EXPECT_EQ(u"abc", UnitsOf(self));
    // An empty pattern changes nothing; null text or pattern raise.
    ScopedText empty(KETextNew());
    KETextReplace(self, empty, q);
    EXPECT_EQ(u"abc", UnitsOf(self));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextReplace(self, nullptr, q); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextReplaceCString(self, nullptr, q); }));

    ScopedText language(TextOf(u"a-b"));
    KETextSetLanguage(language, 0x656E);
    // The pattern is a plain C string here, while the replacement is still a text. The language
    // survives the replacement.
    KETextReplaceCString(language, "-", longer);
    EXPECT_EQ(u"aQQb", UnitsOf(language));
    EXPECT_EQ(0x656E, KETextGetLanguage(language));
}

// Random inputs are run through both KETextReplace and a simple model built on std::u16string. The
// pattern has 1 to 3 units and is never empty; the text has up to 59 and the replacement up to 4.
TEST_F(TextTest, ReplaceOnLongTextsAgreesWithAStringModel) {
    uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int round = 0; round < 200; ++round) {
        std::u16string text, pattern, replacement;
        // Text and pattern share three letters, so matches and near matches are frequent. The
        // replacement uses three other letters and so can't form new matches.
        for (size_t i = next() % 60; i > 0; --i) text += char16_t('a' + next() % 3);
        for (size_t i = 1 + next() % 3; i > 0; --i) pattern += char16_t('a' + next() % 3);
        for (size_t i = next() % 5; i > 0; --i) replacement += char16_t('x' + next() % 3);
        std::u16string expected;
        // The model copies the gap before each match, then the replacement, and continues behind
        // the match, so matches can't overlap. With no match left it copies the rest and stops.
        for (size_t pos = 0;;) {
            const size_t at = text.find(pattern, pos);
            if (at == std::u16string::npos) {
                expected += text.substr(pos);
                break;
            }
            expected += text.substr(pos, at - pos) + replacement;
            pos = at + pattern.size();
        }
        ScopedText t(TextOf(text));
        ScopedText p(TextOf(pattern));
        ScopedText r(TextOf(replacement));
        // An empty replacement is passed sometimes as null and sometimes as an empty text; both
        // must delete the matches.
        KETextReplace(t, p, replacement.empty() && next() % 2 ? nullptr : r.text);
        ASSERT_EQ(expected, UnitsOf(t));
    }
}

// Contains returns false for an empty needle, where a string search would usually report a match
// at 0. A text with no form contains nothing.
TEST_F(TextTest, ContainsAndReplaceChars) {
    ScopedText text(TextOf(u"find the needle"));
    ScopedText needle(TextOf(u"needle"));
    ScopedText other(TextOf(u"pin"));
    ScopedText empty(KETextNew());
    EXPECT_TRUE(KETextContains(text, needle));
    EXPECT_FALSE(KETextContains(text, other));
    EXPECT_FALSE(KETextContains(text, empty));
    EXPECT_FALSE(KETextContains(empty, needle));

    // Both forms change in step; neither is derived nor dropped.
    ScopedText both(KETextFromEncoded("a:b/c\\d", 0));
    // Creates the UTF-16 form so that the replacement has two forms to keep in agreement.
    KETextGetUnicode(both);
    // The second argument is a set of single characters, not a pattern: the slash, the colon and
    // the backslash are each replaced.
    KETextReplaceChars(both, "/:\\", '_');
    EXPECT_STREQ("a_b_c_d", both->host);
    EXPECT_EQ(u"a_b_c_d", UnitsOf(both));
    ScopedText hostOnly(KETextFromEncoded("x.y", 0));
    KETextReplaceChars(hostOnly, ".", '-');
    EXPECT_STREQ("x-y", hostOnly->host);
    // A text with only a host form is changed in place and gains no UTF-16 form.
    EXPECT_EQ(nullptr, hostOnly->unicode);
    // A set byte above 0x7F stands for its sign-extended unit, not Latin-1.
    ScopedText latin(TextOf(u"\u00E9"));
    // The set byte 0xE9 is widened to the unit 0xFFE9, which is not equal to U+00E9, so the text
    // stays as it is.
    KETextReplaceChars(latin, "\xE9", '?');
    EXPECT_EQ(u"\u00E9", UnitsOf(latin));
    // An empty set is valid and replaces nothing, while a null set raises.
    KETextReplaceChars(latin, "", '?');
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextReplaceChars(latin, nullptr, '?'); }));
}

// CR LF counts as one break. If CR and LF were replaced one by one, "a\r\nb" would end up with two
// breaks between the letters.
TEST_F(TextTest, LineBreaksAreNormalised) {
    ScopedText text(TextOf(u"a\r\nb\nc\rd"));
    KETextNormalizeEndOfLine(text);
    EXPECT_EQ(u"a\nb\nc\nd", UnitsOf(text));
    ScopedText spaced(TextOf(u"a\r\nb\n\nc"));
    KETextNormalize(spaced, kKETextNormalizeLineBreaksToSpace);
    // Each break becomes its own space: the CR LF gives one, and the two LFs in a row give two.
    EXPECT_EQ(u"a b  c", UnitsOf(spaced));
    ScopedText viaMode(TextOf(u"x\r\ny"));
    KETextNormalize(viaMode, kKETextNormalizeLineBreaks);
    EXPECT_EQ(u"x\ny", UnitsOf(viaMode));
    // The texts used for it are kept per thread.
    KETextSlice* slice = KETextGetSlice();
    // Stops the test here if there is no slice, because the next checks read through the pointer.
    ASSERT_NE(nullptr, slice);
    EXPECT_NE(nullptr, slice->crText);
    EXPECT_NE(nullptr, slice->lfText);
    EXPECT_NE(nullptr, slice->spaceText);
}

// The modes shown are 2 for upper case, 3 for lower case, 5 and 6 for the same while keeping
// format specifiers and %NAME% parts, 7 for removing accelerators and 8 for turning full-width
// forms into ASCII.
TEST_F(TextTest, NormalizeModes) {
    struct Case {
        KETextNormalizeMode mode;
        std::u16string input, expected;
    };
    // In "100%% sure %s" the second percent sign, the space and the "s" form a specifier, so that
    // "s" stays small while "ure" is raised. In mode 7 "&&" leaves one "&", and an "&" before a
    // space is kept. Mode 8 subtracts 0xFEE0, so U+FF21 becomes 0x41, while U+FF5F is outside the
    // range and stays. U+01C5 is unchanged in mode 3 but becomes U+01C4 in mode 2.
    const Case cases[] = {
        {5, u"%d files in %HOME% and %-5.2f", u"%d FILES IN %HOME% AND %-5.2f"},
        {2, u"%d files in %HOME% and %-5.2f", u"%D FILES IN %HOME% AND %-5.2F"},
        {6, u"%D FILES IN %HOME% %ls %5.2LF", u"%d files in %HOME% %ls %5.2lf"},
        {5, u"100%% sure %s", u"100%% sURE %s"},  // "% s" is a specifier
        {5, u"%hld %--d %1h2d %", u"%HLD %--D %1H2D %"},  // not specifiers: ordinary text
        {5, u"%_x_% %%y", u"%_x_% %%Y"},
        {7, u"Open (&O)...", u"Open ..."},
        {7, u"Save &As", u"Save As"},
        {7, u"Fish && Chips", u"Fish & Chips"},
        {7, u"a & b", u"a & b"},
        {7, u"end&", u"end"},
        {8, u"\uFF21\uFF5E\uFF5F\uFF01", u"A~\uFF5F!"},
        {3, u"I\u0130\u00C0\u0178\u01C4\u01C5\u10A0\uFF21\u2160\u24B6", u"ii\u00E0\u00FF\u01C6\u01C5\u10D0\uFF41\u2170\u24D0"},
        {2, u"\u0131\u00F7\u00FF\u017F\u01C5\u03D0\u2170\u24E9\uFF41z", u"I\u00F7\u0178S\u01C4\u0392\u2160\u24CF\uFF21Z"},
        {4, u"MiXeD", u"MiXeD"},
    };
    for (const Case& c : cases) {
        ScopedText text(TextOf(c.input));
        KETextNormalize(text, c.mode);
        EXPECT_EQ(c.expected, UnitsOf(text)) << "mode " << c.mode;
    }
    // Mode 7 drops the language with an accelerator group.
    ScopedText menu(TextOf(u"Open (&O)"));
    KETextSetLanguage(menu, 0x656E);
    // The language goes when a group such as "(&O)" is removed.
    KETextNormalize(menu, kKETextNormalizeRemoveAccelerators);
    EXPECT_EQ(0, KETextGetLanguage(menu));
    // Mode 0 touches nothing; modes 2 to 9 drop the host form.
    ScopedText host(KETextFromEncoded("abc", 0));
    KETextNormalize(host, kKETextNormalizeNone);
    EXPECT_EQ(nullptr, host->unicode);
    KETextNormalize(host, kKETextNormalizeUnicode);
    // The host form is dropped even though the characters don't change; the UTF-16 form is created
    // first, so the content is kept.
    EXPECT_EQ(nullptr, host->host);
    EXPECT_EQ(u"abc", UnitsOf(host));
    // Valid modes run from 0 to 9. A null text raises even with mode 0, which otherwise does
    // nothing.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextNormalize(host, 10); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextNormalize(host, -1); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KETextNormalize(nullptr, 0); }));
}

// Each script is named by the code point of its zero, and a digit keeps its distance from it: "1"
// is 0x30 + 1 and becomes 0x0966 + 1 = U+0967. Other characters pass through.
TEST_F(TextTest, DigitsConvertBetweenScripts) {
    struct Case {
        std::u16string input;
        uint32_t from, to;
        std::u16string expected;
    };
    // Zero is left alone in both directions for the base 0x0BE6, so "0" stays ASCII and U+0BE6
    // stays as it is. The base 0x1368 is the position before the digit one: U+1371 is 9 above it
    // and becomes U+FF19.
    const Case cases[] = {
        {u"a1b9", 0x30, 0x0966, u"a\u0967b\u096F"},
        {u"0 1", 0x30, 0x0BE6, u"0 \u0BE7"},  // Tamil has no zero of its own
        {u"\u0BE6\u0BE7", 0x0BE6, 0x30, u"\u0BE61"},
        {u"\u1369\u1371", 0x1368, 0xFF10, u"\uFF11\uFF19"},
        {u"\u0660\u0669x", 0x0660, 0x30, u"09x"},
    };
    for (const Case& c : cases) {
        ScopedText text(TextOf(c.input));
        KETextConvertDigits(text, c.from, c.to);
        EXPECT_EQ(c.expected, UnitsOf(text));
    }
    ScopedText text(TextOf(u"12"));
    // 0x31 is a digit but not the zero of a script, so it is refused as a base.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([&] { KETextConvertDigits(text, 0x30, 0x31); }));
    ScopedText empty(KETextNew());
    KETextConvertDigits(empty, 0x30, 0x31);  // nothing to convert: no check
}

// The result replaces the destination's former content and drops its host form. Source and
// destination may be the same text.
TEST_F(TextTest, EscapesXML) {
    ScopedText source(TextOf(u"a<b&c"));
    ScopedText destination(KETextFromEncoded("old", 0));
    KETextEscapeXML(destination, source);
    EXPECT_EQ(u"a&lt;b&amp;c", UnitsOf(destination));
    EXPECT_EQ(nullptr, destination->host);
    KETextEscapeXML(source, source);
    // The "&" of "&lt;" must not be escaped again; otherwise the result would contain "&amp;lt;".
    EXPECT_EQ(u"a&lt;b&amp;c", UnitsOf(source));
    ScopedText empty(KETextNew());
    // An empty source empties the destination instead of leaving the earlier result in it.
    KETextEscapeXML(destination, empty);
    EXPECT_TRUE(KETextIsEmpty(destination));
}

TEST_F(TextTest, NumbersAsText) {
    ScopedText minusOne(KETextFromInt32(-1));
    EXPECT_EQ(u"-1", UnitsOf(minusOne));
    // The magnitude 2147483648 does not fit in an int32_t, so this value can't be handled by
    // simply negating it.
    ScopedText lowest(KETextFromInt32(INT32_MIN));
    EXPECT_EQ(u"-2147483648", UnitsOf(lowest));
    ScopedText highest(KETextFromUns32(0xFFFFFFFFu));
    EXPECT_EQ(u"4294967295", UnitsOf(highest));

    struct Case {
        bool fixed;
        int32_t digits;
        double value;
        const char16_t* expected;
    };
    // The fixed form writes two decimals more than digits says: 1 gives 3.142, and -5 counts as 0
    // and gives 2.00. The other form writes no exponent and keeps at least one decimal, so 1
    // becomes 1.0 and 1e20 is spelled out in full.
    const Case cases[] = {
        {false, 0, 123, u"123.0"},   {false, 0, 0.05, u"0.05"},      {false, 0, 0, u"0.0"},
        {false, 0, 1, u"1.0"},       {false, 0, -2.5, u"-2.5"},      {false, 2, 1.0 / 3, u"0.33333333"},
        {false, 0, 1e20, u"100000000000000000000.0"},                {false, 0, 1.5e-7, u"0.00000015"},
        {true, 1, 3.14159, u"3.142"}, {true, -5, 2.0, u"2.00"},      {true, 200, 1.0, nullptr},
    };
    for (const Case& c : cases) {
        // Each case needs a new holder, because the number is appended to whatever the holder
        // already contains.
        KETextObj holder = KETextObj::NewText();
        KETextObjAppendDouble(holder, c.fixed, c.digits, c.value);
        if (c.expected) {
            EXPECT_EQ(std::u16string(c.expected), UnitsOf(holder.Get())) << c.value;
        } else {
            // The 102 units are "1." and 100 decimals.
            EXPECT_EQ(size_t(102), UnitsOf(holder.Get()).size());  // 100 decimals at most
        }
    }
    // NaN and infinity have no decimal spelling here and raise the overflow error instead of
    // adding text.
    KETextObj holder = KETextObj::NewText();
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW,
              RaisedBy([&] { KETextObjAppendDouble(holder, false, 0, std::numeric_limits<double>::quiet_NaN()); }));
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, RaisedBy([&] { KETextObjAppendDouble(holder, false, 0, HUGE_VAL); }));
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, RaisedBy([] { KERaiseNumOverflow(); }));
}

// Copying a holder shares one counted record. Appending to a shared record first gives the writer
// its own text, so the other holder still reads "ab".
TEST_F(TextTest, TextHoldersShareAndCopyOnAppend) {
    KETextObj first = KETextObj::NewText();
    ScopedText part(TextOf(u"ab"));
    first.Append(part);
    KETextObj second = first;
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(2, first.Shared()->refCount);
    second.Append(part);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(u"ab", UnitsOf(first.Get()));
    EXPECT_EQ(u"abab", UnitsOf(second.Get()));
    // The count is back to 1 because the second holder left the shared record when it made its
    // own.
    EXPECT_EQ(1, first.Shared()->refCount);
    // A holder that does not own its text leaves it to its owner.
    ScopedText owned(TextOf(u"mine"));
    {
        KETextObj borrowed(owned.text, false);
        // The copy shares the borrowed record and so doesn't own the text either. Both holders end
        // with this block, and the text must still be readable after it.
        KETextObj copy = borrowed;
        EXPECT_FALSE(copy.Shared()->ownsText);
    }
    EXPECT_EQ(u"mine", UnitsOf(owned));
    // A holder made without a text gets one on the first append.
    KETextObj empty;
    empty.Append(part);
    EXPECT_EQ(u"ab", UnitsOf(empty.Get()));
}

// The code depends on severity and message together: the same pair gives the same code again,
// while severity 2 with the same words gets a new entry. The severity is the top hexadecimal
// digit.
TEST_F(TextTest, RaisingATextRegistersItsMessageOnce) {
    const KEErrorCode first = RaisedBy([] { KEErrorRaiseMessageText(4, KETextFromEncoded("disk full", 0)); });
    const KEErrorCode again = RaisedBy([] { KEErrorRaiseMessageText(4, KETextFromEncoded("disk full", 0)); });
    const KEErrorCode other = RaisedBy([] { KEErrorRaiseMessageText(2, KETextFromEncoded("disk full", 0)); });
    // The low 16 bits number the messages from 0, so these exact values need a registry without
    // earlier entries.
    EXPECT_EQ(KEErrorCode(0x400C0000), first);
    EXPECT_EQ(first, again);
    EXPECT_EQ(KEErrorCode(0x200C0001), other);
    // The message can still be looked up by its code after the error has been caught.
    EXPECT_STREQ("disk full", KEErrorGetRegisteredMessage(uint32_t(first)));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KEErrorRaiseMessageText(4, nullptr); }));
}
