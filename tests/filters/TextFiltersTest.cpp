// ASCII85 and ASCIIHex: encodings checked against a published encoder's
// output (base64.a85encode of Python's standard library, computed once),
// and the decoders' handling of white space, end markers and bad input.
#include <memory>

#include "files/KEIOStm.h"
#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

using namespace filtertest;

// Checks the ASCII85 and ASCIIHex filters against fixed texts and with random round trips. The
// Encode helpers write through a filter into a Sink and close it before taking the text; the
// Decode helpers read from a source cut into pieces and can also return what the decoder left
// unread. Tables of cases then fix which bytes are delivered before an error, and whether the end
// of the data counts as one. The last tests check who closes the source and how counted streams
// are used.
class TextFilters : public LibraryTest {};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Comparing i + 1 with the size makes the empty string yield no bytes and ignores a single
    // digit left at the end.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The encoder breaks its output into lines while the published strings have none, so line breaks
// are removed before comparing.
std::string StripNewlines(const Bytes& text) {
    std::string out;
    for (uint8_t c : text)
        if (c != '\n') out.push_back(char(c));
    return out;
}

// Encodings made by base64.a85encode (no delimiters, no wrapping).
struct A85Vector {
    const char* hex;
    const char* encoded;
};

// Four zero bytes shrink to z, but a shorter zero tail does not: one 00 byte is written as two
// digits, !!. A tail of n bytes takes n + 1 digits. For ff the padded value 0xFF000000 has 81 as
// its first two base-85 digits, and 33 + 81 is the character r.
const A85Vector kA85Vectors[] = {
    {"", ""},
    {"00000000", "z"},
    {"ff", "rr"},
    {"4d616e2069732064697374696e67756973686564", "9jqo^BlbD-BleB1DJ+*+F(f,q"},
    {"00", "!!"},
    {"0000000000", "z!!"},
    {"ffffff", "s8W*"},
    {"ffffffff", "s8W-!"},
    {"61626300000000646566", "@:E^H!!!\"0AS("},
    {"a54dca182530bb1d6d132cded6237b2ed91e3f721fcb1971174494d6493c9d5c3460be3120",
     "V+o)L,quqOD%eJWeg#MofcE@u+3POA(IXM=8N`PK1gn$P+9"},
};

Bytes EncodeA85(const Bytes& data, int16_t omit = 0, uint32_t seed = 1) {
    Sink sink(1, 100, seed);
    // The second field leaves out the end marker when it is 1.
    const KEFilterEndMarkerParams params{0, omit};
    KEStm encoder = KEFilterOpenASCII85Encode(sink.stm(), &params);
    WriteAll(encoder, data, seed, 200);
    EXPECT_EQ(0, KEStmClose(encoder));
    return sink.Finish();
}

Decoded DecodeA85(const Bytes& text, Chunking chunking = Whole(), ReadMode mode = ReadMode::kBytes,
                  Bytes* rest = nullptr) {
    ChunkedSource source(text, chunking);
    KEStm decoder = KEFilterOpenASCII85Decode(source.stm(), nullptr);
    Decoded out = ReadAll(decoder, mode);
    KEStmClose(decoder);
    // Only bytes behind the end marker should be left here, since the source stays open after the
    // decoder is closed.
    if (rest) *rest = source.Rest();
    return out;
}

TEST_F(TextFilters, ASCII85MatchesThePublishedEncoder) {
    for (const A85Vector& v : kA85Vectors) {
        const Bytes data = FromHex(v.hex);
        EXPECT_EQ(std::string(v.encoded) + "~>", StripNewlines(EncodeA85(data))) << v.hex;
        const Decoded out = DecodeA85(ToBytes(std::string(v.encoded) + "~>"));
        EXPECT_EQ(data, out.bytes) << v.hex;
        EXPECT_FALSE(out.failed());
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    const std::string published =
        "!!*-'\"9eu7#RLhG$k3[W&.oNg'GVB\"(`=52*$$(B+<_pR,UFcb-n-Vr/1iJ-0JP==1c70M3&s#]4?Ykm5X@_(6q'R884cEH9MJ8X:f1+h<)"
        "lt#=BSg3>[:ZC?t!MSA7]@cBPD3sCi+'.E,fo>FEMbNG^4U^I!pHnJ:W<)KS>/9Ll%\"IN/`jYOHG]iPa.Q$R$jD4S=Q7DTV8*TUnsrdW2ZetX"
        "KAY/Yd(L?['d?O\\@K2_]Y2%o^qmn*`5Ta:aN;TJbg\"GZd*^:jeCE.%f\\,!5gtgiEi8N\\UjQ5OekiqBum-X60nF?)@o_%qPq\"ad`r;HWp";
    const Bytes encoded = EncodeA85(all);
    EXPECT_EQ(published + "~>", StripNewlines(encoded));
    // Lines are cut once they reach 64 characters.
    size_t line = 0;
    for (uint8_t c : encoded) {
        line = c == '\n' ? 0 : line + 1;
        // Twelve groups of five digits make 60 characters and a thirteenth makes 65, so the bound
        // must allow more than 64 for a group that is kept whole.
        EXPECT_LE(line, 69u);
    }
    // The line breaks are still in this text, so the decoder has to skip them.
    EXPECT_EQ(all, DecodeA85(encoded, Chunks(1, 3), ReadMode::kRandom).bytes);
}

TEST_F(TextFilters, ASCII85DecodingCases) {
    struct Case {
        // A std::string rather than a char pointer, because one case contains a NUL and is built
        // with an explicit length of 10.
        std::string text;
        const char* hex;  // bytes delivered
        bool error;
    };
    // s8W-! is 0xFFFFFFFF, so raising its last digit by one gives 2^32 and must fail. uuuu is too
    // large whatever its fifth digit would be: 84 * (85^4 + 85^3 + 85^2 + 85) is 4437053040. One
    // final digit alone cannot carry a byte. Groups completed before an error are still delivered.
    const Case cases[] = {
        {"~>", "", false},
        {"z~>", "00000000", false},
        {"!!~>", "00", false},
        {"!~>", "", true},  // a lone final digit
        {"s8W-!~>", "ffffffff", false},
        {"s8W-\"~>", "", true},  // above 2^32 - 1
        {"zs8W-\"~>", "00000000", true},
        {"uuuu~>", "", true},  // a final group above 2^32 - 1 too
        {"uuu~>", "", true},
        {"s8W*~>", "ffffff", false},
        {"9jqo^ BlbD-\n\r\tBl\beB1\x0b" "DJ+*+F(f,q~>", "4d616e2069732064697374696e67756973686564", false},
        {std::string("9jqo^\0BlbD", 10), "4d616e20", true},  // NUL is not skipped
        {"9jqo^x", "4d616e20", true},
        {"9jqo^!z!!!~>", "4d616e20", true},  // z inside a group
        {"9jqo^", "4d616e20", false},        // no marker: an ordinary end
        {"9jqo^~", "4d616e20", false},
        {"9jqo^~x", "4d616e20", true},
    };
    for (const Case& c : cases) {
        // Pieces of one or two bytes split the groups and can also separate the two characters of
        // the end marker.
        const Decoded out = DecodeA85(ToBytes(c.text), Chunks(1, 2));
        EXPECT_EQ(FromHex(c.hex), out.bytes) << c.text;
        EXPECT_EQ(c.error, out.failed()) << c.text;
        EXPECT_TRUE((out.flags & KE_STM_FLAG_EOF) || out.failed()) << c.text;
    }
}

TEST_F(TextFilters, ASCII85StopsRightAfterItsMarker) {
    Bytes rest;
    // Twelve bytes make three full groups of five digits, so nothing is pending when the marker
    // arrives. The marker is consumed and the text behind it stays in the source.
    const Decoded out = DecodeA85(ToBytes("87cURD]i,\"Ebo80~>endstream"), Chunks(1, 4), ReadMode::kBytes, &rest);
    EXPECT_EQ("Hello World!", ToString(out.bytes));
    EXPECT_EQ("endstream", ToString(rest));
}

TEST_F(TextFilters, ASCII85EncoderEndings) {
    EXPECT_EQ("z~>", ToString(EncodeA85(Bytes(4, 0))));
    EXPECT_EQ("rr~>", ToString(EncodeA85(Bytes{0xFF})));
    EXPECT_EQ("rr", ToString(EncodeA85(Bytes{0xFF}, 1)));
    EXPECT_EQ("~>", ToString(EncodeA85({})));
    // Random data both ways, with the writer cutting the data anywhere.
    std::mt19937 rng(41);
    for (int round = 0; round < 30; ++round) {
        // Every third round uses only zero bytes to mix z groups with a short tail: round 3 has 33
        // zeros, which is eight z groups and one single byte. Round 0 is empty.
        const Bytes data = round % 3 ? RandomBytes(rng, size_t(round * 37)) : Bytes(size_t(round * 11), 0);
        const Bytes text = EncodeA85(data, 0, uint32_t(round));
        EXPECT_EQ(data, DecodeA85(text, Chunks(1, 9, uint32_t(round)), ReadMode::kRandom).bytes);
    }
}

Bytes EncodeHex(const Bytes& data, int16_t omit = 0) {
    Sink sink(1, 50, 2);
    const KEFilterEndMarkerParams params{0, omit};
    KEStm encoder = KEFilterOpenASCIIHexEncode(sink.stm(), &params);
    WriteAll(encoder, data, 3, 100);
    EXPECT_EQ(0, KEStmClose(encoder));
    return sink.Finish();
}

Decoded DecodeHex(const Bytes& text, ReadMode mode = ReadMode::kBytes, Bytes* rest = nullptr) {
    ChunkedSource source(text, Chunks(1, 5));
    // This open call takes the options directly instead of a parameter record.
    KEStm decoder = KEFilterOpenASCIIHexDecode(source.stm(), 0);
    EXPECT_NE(nullptr, decoder);
    Decoded out = ReadAll(decoder, mode);
    KEStmClose(decoder);
    if (rest) *rest = source.Rest();
    return out;
}

TEST_F(TextFilters, ASCIIHexEncoding) {
    std::string lines;
    // 32 bytes give exactly 64 digits, so the line break comes before the end marker even though
    // no more data follows.
    for (int i = 0; i < 32; ++i) lines += "A5";
    EXPECT_EQ(lines + "\n>", ToString(EncodeHex(Bytes(32, 0xA5))));
    EXPECT_EQ("00FF7F>", ToString(EncodeHex(Bytes{0x00, 0xFF, 0x7F})));
    // With the marker left out, only the digits remain.
    EXPECT_EQ("0A", ToString(EncodeHex(Bytes{0x0A}, 1)));
    std::mt19937 rng(42);
    const Bytes data = RandomBytes(rng, 3000);
    EXPECT_EQ(data, DecodeHex(EncodeHex(data), ReadMode::kRandom).bytes);
}

TEST_F(TextFilters, ASCIIHexDecodingCases) {
    struct Case {
        std::string text;
        const char* hex;
        bool error;
    };
    // An odd last digit is completed with 0, so 4 becomes 40, both at the marker and at a plain
    // end of data. Before an error the pending digit is dropped instead: abc followed by a
    // vertical tab delivers only ab. That literal is split in two because the d would otherwise be
    // read as part of the hex escape.
    const Case cases[] = {
        {"4>", "40", false},
        {"4 1>", "41", false},
        {"41", "41", false},  // no marker: an ordinary end
        {"4", "40", false},
        {"aBcD eF\t01\r\n\f>", "abcdef01", false},
        {"ab>cd", "ab", false},
        {"abc\x0b" "d>", "ab", true},  // vertical tab is not white space here
        {std::string("ab\0cd>", 6), "ab", true},
        {"abxcd>", "ab", true},
        {">", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        Bytes rest;
        const Decoded out = DecodeHex(ToBytes(c.text), ReadMode::kBytes, &rest);
        EXPECT_EQ(FromHex(c.hex), out.bytes) << c.text;
        EXPECT_EQ(c.error, out.failed()) << c.text;
        // The decoder must not take anything behind the marker, even when it looks like more
        // digits.
        if (c.text == "ab>cd") EXPECT_EQ("cd", ToString(rest));
    }
}

TEST_F(TextFilters, ASCIIHexDecoderLeavesItsSourceOpenWithOptionsZero) {
    // Options 0: the caller keeps the source and closes it itself.
    std::unique_ptr<SpyStream> spy(SpyStream::Reader(ToBytes("414243>rest")));
    KEStm decoder = KEFilterOpenASCIIHexDecode(spy->stm(), 0);
    EXPECT_EQ("ABC", ToString(ReadAll(decoder, ReadMode::kBulk).bytes));
    EXPECT_EQ(0, KEStmClose(decoder));
    EXPECT_EQ(0, spy->closes());
    // The next byte is the r of rest, so the decoder consumed the marker and nothing after it.
    EXPECT_EQ('r', KEStmGetc(spy->stm()));

    // Options 1: closing the decoder closes the source.
    std::unique_ptr<SpyStream> owned(SpyStream::Reader(ToBytes("41>")));
    decoder = KEFilterOpenASCIIHexDecode(owned->stm(), 1);
    // Nothing has been read yet; closing must pass on to the source even then.
    EXPECT_EQ(0, KEStmClose(decoder));
    EXPECT_EQ(1, owned->closes());

    // A stream object's handle: left open with options 0, closed with 1.
    static const char kText[] = "4142>";
    for (uint16_t options : {uint16_t(0), uint16_t(1)}) {
        KEIOStmPtr memory;
        KEIOStmNewMemoryReader(memory, kText, 5, nullptr, nullptr);
        KEStm handle = KEIOStmGetKEStm(memory);
        decoder = KEFilterOpenASCIIHexDecode(handle, options);
        EXPECT_EQ("AB", ToString(ReadAll(decoder, ReadMode::kBytes).bytes));
        EXPECT_EQ(0, KEStmClose(decoder));
        // With options 0 the handle is still out after the decoder is closed and the test has to
        // return it. With options 1 the decoder's close has already done so, and a second close
        // here would be wrong.
        EXPECT_EQ(options ? 0 : 1, memory->handlesOut);
        if (!options) EXPECT_EQ(0, KEStmClose(handle));
        // Both ways must end with the test's pointer as the only reference, so the handle's own
        // reference is gone.
        EXPECT_EQ(1, memory->refCount);
    }
}

TEST_F(TextFilters, ASCIIHexOverACountedSource) {
    static const char kText[] = "48656C6C6F>";
    KEIOStmPtr memory;
    KEIOStmNewMemoryReader(memory, kText, int32_t(sizeof(kText) - 1), nullptr, nullptr);
    KEIOStmPtr decoder;
    KEIOStmNewASCIIHexDecode(decoder, memory);
    // The zeroed buffer supplies the terminator for the string comparison, since the read delivers
    // only five of the sixteen bytes asked for.
    char out[16] = {};
    decoder->Read(out, 16);
    EXPECT_EQ(5, decoder->GetLastCount());
    EXPECT_STREQ("Hello", out);
}

}  // namespace
