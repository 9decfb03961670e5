// The Unicode conversions and checks of the text layer against glibc's
// iconv, on random well-formed and ill-formed inputs.
#include <iconv.h>

#include <cerrno>
#include <random>
#include <vector>

#include "tests/text/TextTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Converts with iconv; false when iconv rejects the input or cuts it short.
bool Iconv(const char* to, const char* from, const Bytes& input, Bytes* output) {
    // The descriptor lives for this one call, so no conversion state carries over from one input
    // to the next.
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) ADD_FAILURE() << "iconv_open " << from << " -> " << to;
    // Four output bytes per input byte cover the worst growth, one-byte UTF-8 characters becoming
    // UTF-32, so iconv never stops for lack of room. The extra 16 keep the buffer non-empty for
    // empty input.
    Bytes out(input.size() * 4 + 16);
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(input.data()));
    size_t inLeft = input.size();
    char* o = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // Input that ends inside a character makes iconv return -1, just like a malformed sequence, so
    // both count as a rejection here. Output is set only on success.
    if (result == size_t(-1) || inLeft != 0) return false;
    out.resize(out.size() - outLeft);
    if (output) *output = out;
    return true;
}

// The names spell out the byte order, so iconv neither expects nor writes a byte order mark.
// Mapping the host formats to the LE names holds only on a little-endian host, which the
// UnicodeIconvTest fixture checks.
const char* IconvName(KEUnicodeFormat format) {
    switch (format) {
        case kKEUTF16BigEndian: return "UTF-16BE";
        case kKEUTF16HostEndian: return "UTF-16LE";
        case kKEUTF8: return "UTF-8";
        case kKEUTF32BigEndian: return "UTF-32BE";
        default: return "UTF-32LE";
    }
}

// Bytes per code unit: the step by which Reference moves through its input, and the length of the
// zero terminator the conversion test expects.
size_t UnitSize(KEUnicodeFormat format) {
    return format == kKEUTF8 ? 1 : (format == kKEUTF16BigEndian || format == kKEUTF16HostEndian) ? 2 : 4;
}

// What the text layer must make of ill-formed input, with iconv judging each
// character: at each position the shortest prefix iconv accepts as one
// character is taken; a prefix iconv rejects loses its first code unit (a
// UTF-8 lead byte and its continuation bytes then go one by one, since a
// continuation byte is never a character on its own); an incomplete prefix
// at the end is dropped; a zero character ends the text.
std::u32string Reference(KEUnicodeFormat format, const Bytes& input) {
    const size_t unit = UnitSize(format);
    std::u32string out;
    size_t pos = 0;
    // The subtraction cannot wrap: pos grows by a prefix that fits in the input, or by one unit
    // when at least one is left. Trailing bytes too few for a unit are dropped.
    while (input.size() - pos >= unit) {
        bool taken = false;
        // Four bytes is the longest character in each form, so UTF-8 tries 1 to 4 bytes, UTF-16
        // tries 2 and 4, and UTF-32 tries 4 alone. For E2 82 AC the first two prefixes are
        // incomplete and the third gives 0x20AC.
        for (size_t len = unit; len <= 4 && pos + len <= input.size(); len += unit) {
            Bytes one(input.begin() + long(pos), input.begin() + long(pos + len));
            Bytes utf32;
            iconv_t cd = iconv_open("UTF-32LE", IconvName(format));
            char* in = reinterpret_cast<char*>(one.data());
            size_t inLeft = one.size();
            uint8_t buffer[16];
            char* o = reinterpret_cast<char*>(buffer);
            size_t outLeft = sizeof(buffer);
            const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
            // Saved before iconv_close, which may change errno.
            const int error = errno;
            iconv_close(cd);
            if (r != size_t(-1) && inLeft == 0 && sizeof(buffer) - outLeft == 4) {
                const char32_t cp = char32_t(buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (buffer[3] << 24));
                if (cp == 0) return out;
                out += cp;
                pos += len;
                taken = true;
                break;
            }
            if (r == size_t(-1) && error == EINVAL) continue;  // incomplete: try a longer prefix
            break;                                             // rejected
        }
        // Only one unit is skipped, so valid characters right after a broken sequence survive. In
        // UTF-8, E2 82 41 is rejected at three bytes; E2 goes, then 82, and 41 is taken as 'A'.
        if (!taken) pos += unit;
    }
    return out;
}

// The copy belongs to the caller and is read up to its zero terminator, which matches Reference
// ending at a zero character.
std::u32string CodePointsOf(KEText text) {
    char32_t* copy = static_cast<char32_t*>(KETextGetUnicodeCopy(text, kKEUTF32HostEndian));
    std::u32string s(copy);
    KEMemFree(copy);
    return s;
}

// Reads the code points' memory directly as UTF-32LE, so it too needs a little-endian host. A
// surrogate or out-of-range value in s would fail the expectation.
Bytes Encode(const std::u32string& s, const char* to) {
    Bytes utf32(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<const uint8_t*>(s.data() + s.size()));
    Bytes out;
    EXPECT_TRUE(Iconv(to, "UTF-32LE", utf32, &out));
    return out;
}

// Zero is left out because it would end a text, and D800 to DFFF because surrogates have no
// encoding of their own. Each range is equally likely whatever its size, and the last three
// overlap the others to favour the edges around the surrogates and the end of the 16-bit range.
// Both bounds are included: D7F0 to D7FF spans 16 values.
char32_t RandomCodePoint(std::mt19937& rng) {
    static const char32_t kRanges[][2] = {{0x01, 0x7F},       {0x80, 0x7FF},       {0x800, 0xD7FF},
                                          {0xE000, 0xFFFF},   {0x10000, 0x10FFFF}, {0xFFFD, 0xFFFF},
                                          {0xD7F0, 0xD7FF},   {0xE000, 0xE010}};
    const auto& r = kRanges[rng() % 8];
    return r[0] + char32_t(rng() % (r[1] - r[0] + 1));
}

const KEUnicodeFormat kFormats[] = {kKEUTF16BigEndian, kKEUTF16HostEndian, kKEUTF8, kKEUTF32BigEndian,
                                    kKEUTF32HostEndian};

class UnicodeIconvTest : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        const uint16_t probe = 1;
        if (*reinterpret_cast<const uint8_t*>(&probe) != 1) GTEST_SKIP() << "host order is not little-endian";
    }
};

}  // namespace

TEST_F(UnicodeIconvTest, WellFormedInputConvertsBothWaysLikeIconv) {
    // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 400; ++round) {
        std::u32string s;
        const size_t length = rng() % 40;
        for (size_t i = 0; i < length; ++i) s += RandomCodePoint(rng);
        for (KEUnicodeFormat from : kFormats) {
            const Bytes input = Encode(s, IconvName(from));
            // A fresh text for each source format makes its conversions start from that form, so
            // the two loops cover all 25 pairs.
            ScopedText text(KETextFromSizedUnicode(input.data(), from, int32_t(input.size())));
            ASSERT_EQ(s, CodePointsOf(text)) << "from format " << from;
            for (KEUnicodeFormat to : kFormats) {
                const Bytes expected = Encode(s, IconvName(to));
                auto* copy = static_cast<uint8_t*>(KETextGetUnicodeCopy(text, to));
                const Bytes got(copy, copy + expected.size());
                // The copy comes without a length, so the zero unit right after the expected bytes
                // is what shows that the text ends there and has no extra output.
                const Bytes terminator(copy + expected.size(), copy + expected.size() + UnitSize(to));
                // Freed before the assertions, since a failing ASSERT returns from the test at
                // once.
                KEMemFree(copy);
                ASSERT_EQ(expected, got) << "from " << from << " to " << to;
                ASSERT_EQ(Bytes(UnitSize(to), 0), terminator);
            }
            // The host form in encoding 0 is the UTF-8 form.
            const Bytes utf8 = Encode(s, "UTF-8");
            ASSERT_EQ(std::string(utf8.begin(), utf8.end()), std::string(KETextGetEncoded(text, 0)));
        }
    }
}

TEST_F(UnicodeIconvTest, IllFormedInputIsDroppedWhereIconvRejectsIt) {
    std::mt19937 rng(77);
    // Bytes that make sequences go wrong in every form.
    static const uint8_t kInteresting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                           0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0xD8, 0xDB, 0xDC,
                                           0xDF, 0xFE, 0x10, 0x11, 0x9F, 0xA0};
    for (int round = 0; round < 1500; ++round) {
        Bytes input(rng() % 24);
        // About two thirds of the bytes come from the table and the rest are arbitrary. The same
        // bytes are then read in all five formats, and lengths that are no multiple of the unit
        // leave a partial unit at the end.
        for (auto& b : input) b = rng() % 3 ? kInteresting[rng() % sizeof(kInteresting)] : uint8_t(rng());
        for (KEUnicodeFormat format : kFormats) {
            ScopedText text(KETextFromSizedUnicode(input.data(), format, int32_t(input.size())));
            ASSERT_EQ(Reference(format, input), CodePointsOf(text)) << "format " << format << " round " << round;
        }
    }
}

TEST_F(UnicodeIconvTest, ValidationAgreesWithIconv) {
    std::mt19937 rng(99);
    static const uint8_t kInteresting[] = {0x41, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE2, 0xED, 0xEF,
                                           0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x8F, 0x90, 0xD8, 0xDC};
    // Valid means non-empty, accepted by iconv to the last byte, and free of zero characters. Each
    // character is four bytes of UTF-32LE, so only four zero bytes in a group reject it; the zero
    // byte in UTF-16BE 00 41 does no harm.
    auto oracle = [](const Bytes& b, const char* from) {
        // Iconv accepts empty input, so it has to be refused here.
        if (b.empty()) return false;
        Bytes utf32;
        if (!Iconv("UTF-32LE", from, b, &utf32)) return false;
        for (size_t i = 0; i < utf32.size(); i += 4) {
            if (!(utf32[i] | utf32[i + 1] | utf32[i + 2] | utf32[i + 3])) return false;
        }
        return true;
    };
    for (int round = 0; round < 4000; ++round) {
        Bytes input(rng() % 10);
        for (auto& b : input) b = rng() % 4 ? kInteresting[rng() % sizeof(kInteresting)] : uint8_t(rng() % 3);
        // Random bytes seldom form longer valid text, so every third round replaces them with up
        // to four encoded characters. Multiples of 3 alternate between even and odd, which gives
        // both encodings a turn: round 0 uses UTF-16BE, round 3 UTF-8.
        if (round % 3 == 0) {  // well-formed text now and then
            std::u32string s;
            for (size_t i = rng() % 5; i > 0; --i) s += RandomCodePoint(rng);
            input = Encode(s, round % 2 ? "UTF-8" : "UTF-16BE");
        }
        // Both validators see each input, so text well-formed in one encoding also tests the
        // other.
        ASSERT_EQ(oracle(input, "UTF-8"), KEUTF8Validate(input.data(), int32_t(input.size())));
        ASSERT_EQ(oracle(input, "UTF-16BE"), KEUTF16BEValidate(input.data(), int32_t(input.size())));
    }
}

TEST_F(TextTest, UTF8ValidationCases) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Some cases sit on either side of a limit: F4 8F BF BF is U+10FFFF, the last code point,
    // while F4 90 80 80 would be 0x110000. The text with an inner zero needs its explicit length,
    // or the string would stop at "a".
    const Case cases[] = {
        {"\xE2\x82\xAC", true}, {"\xC0\xAF", false},     {std::string("a\0b", 3), false},
        {"", false},            {"\xF4\x8F\xBF\xBF", true}, {"\xF4\x90\x80\x80", false},
        {"\xED\x9F\xBF", true}, {"\xED\xA0\x80", false}, {"\xE2\x82", false},
        {"\x80", false},        {"plain", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, KEUTF8Validate(c.bytes.data(), int32_t(c.bytes.size()))) << c.bytes;
    }
    EXPECT_FALSE(KEUTF8Validate(nullptr, 3));
    // One byte is half a UTF-16 unit. The next two calls check a zero character after a valid 'A',
    // and the surrogate pair D83D DE00, which is U+1F600.
    EXPECT_FALSE(KEUTF16BEValidate("\x00", 1));
    EXPECT_FALSE(KEUTF16BEValidate("\x00\x41\x00\x00", 4));
    EXPECT_TRUE(KEUTF16BEValidate("\xD8\x3D\xDE\x00", 4));
}

TEST_F(TextTest, DetectsTheFormOfUnicodeBytes) {
    struct Case {
        std::string bytes;
        bool found;
        KEUnicodeFormat format;
    };
    const Case cases[] = {
        {"h\xC3\xA9", true, kKEUTF8},
        {"\xFE\xFF\x00\x41", true, kKEUTF16BigEndian},
        {"\xFE\xFF\xD8\x00", false, 255},
        {"\xFF", false, 255},
        {"", false, 255},
    };
    for (const Case& c : cases) {
        KEUnicodeFormat format = -1;
        EXPECT_EQ(c.found, KEUnicodeDetectFormat(c.bytes.data(), int32_t(c.bytes.size()), &format)) << c.bytes;
        // Checked after a failed detection as well, where 255 is expected in format.
        EXPECT_EQ(c.format, format);
    }
    // Written as units rather than bytes, so the byte order mark lies in memory in host order, FF
    // FE on a little-endian machine.
    const uint16_t host[] = {0xFEFF, 'A', 0xD83D, 0xDE00};
    KEUnicodeFormat format = -1;
    EXPECT_TRUE(KEUnicodeDetectFormat(host, sizeof(host), &format));
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) == 1) EXPECT_EQ(kKEUTF16HostEndian, format);
    // The mark alone does not decide: the unit after it is D800, a high surrogate with no partner,
    // so detection must fail. The null shows that the format result may be left out.
    EXPECT_FALSE(KEUnicodeDetectFormat("\xFF\xFE\x00\xD8", 4, nullptr));
}
