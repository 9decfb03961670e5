// The encoder's output for every coding variant decodes to the source
// bitmap in libtiff (wrapped in a TIFF with the matching tags, where TIFF
// has them) and in our decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filters/KEFilterFactories.h"
#include "tests/filters/CCITTTestUtil.h"

namespace {

using namespace ccitttest;

class CCITTRoundTrip : public LibraryTest {};

struct Variant {
    const char* name;
    int32_t k;
    int16_t endOfLine, align, endOfBlock, blackIs1;
    uint16_t tiffCompression;  // 0: TIFF has no such form
    uint32_t t4Options;
};

constexpr Variant kVariants[] = {
    {"G4", -1, 0, 0, 1, 0, COMPRESSION_CCITTFAX4, 0},
    {"G4 no end mark, BlackIs1", -1, 0, 0, 0, 1, COMPRESSION_CCITTFAX4, 0},
    {"G4 aligned rows", -1, 0, 1, 1, 0, 0, 0},
    {"G4 with end-of-lines", -1, 1, 0, 1, 1, 0, 0},
    {"G3 1-D end-of-lines", 0, 1, 0, 0, 0, COMPRESSION_CCITTFAX3, 0},
    {"G3 1-D end-of-lines aligned", 0, 1, 1, 1, 1, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
    {"G3 1-D aligned rows (TIFF RLE)", 0, 0, 1, 0, 0, COMPRESSION_CCITTRLE, 0},
    {"G3 1-D bare", 0, 0, 0, 1, 0, 0, 0},
    {"G3 2-D K 4", 4, 1, 0, 0, 1, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
    {"G3 2-D K 2 aligned", 2, 1, 1, 1, 0, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
    {"G3 2-D K 3 no end-of-lines", 3, 0, 0, 1, 0, 0, 0},
    {"G3 2-D K 1 aligned rows", 1, 0, 1, 0, 1, 0, 0},
};

std::vector<std::pair<std::string, Bitmap>> Bitmaps() {
    std::mt19937 rng(20261215);
    std::vector<std::pair<std::string, Bitmap>> out;
    out.emplace_back("random 1728x24", RandomBitmap(rng, 1728, 24, 14));
    out.emplace_back("short runs 1001x20", RandomBitmap(rng, 1001, 20, 2));
    out.emplace_back("long runs 3000x12", RandomBitmap(rng, 3000, 12, 900));
    out.emplace_back("text 2480x160", TextBitmap(rng, 2480, 160));
    out.emplace_back("one column", RandomBitmap(rng, 1, 17, 1));
    // All-black rows of every make-up length, and rows that end black.
    for (int32_t width : {512, 513, 640, 1000, 1727, 1728, 1791, 1792, 2047, 2560, 2561, 2600}) {
        Bitmap b(width, 4);
        b.Fill(0, width, 0);
        b.Fill(1, width, 1);
        b.Fill(0, width - 1, 3);
        out.emplace_back("black rows " + std::to_string(width), b);
    }
    return out;
}

TEST_F(CCITTRoundTrip, EveryVariantDecodesToTheSourceInLibtiffAndHere) {
    for (const auto& [name, bitmap] : Bitmaps()) {
        for (const Variant& v : kVariants) {
            SCOPED_TRACE(name + " / " + v.name);
            KECCITTParams p = Params(bitmap.columns, bitmap.rows, v.k);
            p.EndOfLine = v.endOfLine;
            p.EncodedByteAlign = v.align;
            p.EndOfBlock = v.endOfBlock;
            p.BlackIs1 = v.blackIs1;
            const Bytes rows = v.blackIs1 ? bitmap.bits : bitmap.Inverted();
            bool failed = true;
            const Bytes coded = Encode(rows, p, &failed);
            EXPECT_FALSE(failed);
            const Result ours = Decode(coded, p, filtertest::ReadMode::kRandom, filtertest::Chunks(1, 40));
            EXPECT_FALSE(ours.failed);
            EXPECT_TRUE(ours.bytes == rows);
            // Without Rows the data's own end (or end mark) ends the image.
            KECCITTParams open = p;
            open.Rows = 0;
            const Result unbounded = Decode(coded, open);
            EXPECT_TRUE(unbounded.bytes == rows);
            if (v.tiffCompression) {
                Bytes theirs;
                EXPECT_TRUE(LibtiffDecode(coded, bitmap.columns, bitmap.rows, v.tiffCompression, v.t4Options, theirs));
                EXPECT_TRUE(theirs == bitmap.bits);
            }
        }
    }
}

// A 3000-pixel white row: the 2560 make-up code, the 384 make-up code and
// the terminating code for 56, then zero bits to the byte boundary.
TEST_F(CCITTRoundTrip, LongRunTakesTheLongestMakeUpFirst) {
    KECCITTParams p = Params(3000, 1, 0);
    p.EndOfBlock = 0;
    const Bytes white(375, 0xFF);
    const std::string expected = std::string("000000011111") + "00110111" + "01011001" + "0000";
    std::string bits;
    for (uint8_t b : Encode(white, p))
        for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
    EXPECT_EQ(expected, bits);
}

// End marks and alignment: Group 4 ends with two end-of-line codes, Group 3
// with six (each with a tag bit 1 in mixed mode); aligned end-of-lines end
// on byte boundaries; incomplete rows and rows past Rows.
TEST_F(CCITTRoundTrip, EndMarksAlignmentAndRowLimits) {
    struct Case {
        const char* what;
        int32_t k;
        int16_t eol, align, eob;
        std::string tail;  // the last bits of the output
    };
    const std::string eol = "000000000001";
    const Case cases[] = {
        {"G4 end of block", -1, 0, 0, 1, eol + eol},
        {"G3 return to control", 0, 0, 0, 1, eol + eol + eol + eol + eol + eol},
        {"G3 2-D return to control", 2, 0, 0, 1,
         eol + "1" + eol + "1" + eol + "1" + eol + "1" + eol + "1" + eol + "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KECCITTParams p = Params(16, 1, c.k);
        p.EndOfLine = c.eol;
        p.EncodedByteAlign = c.align;
        p.EndOfBlock = c.eob;
        const Bytes coded = Encode(Bytes{0xFF, 0xFF}, p);
        std::string bits;
        for (uint8_t b : coded)
            for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
        while (!bits.empty() && bits.back() == '0' && bits.size() % 8 != 0) bits.pop_back();
        // Strip the padding to the byte boundary, then compare the tail.
        const size_t last1 = bits.find_last_of('1');
        ASSERT_NE(std::string::npos, last1);
        const std::string trimmed = bits.substr(0, last1 + 1);
        ASSERT_GE(trimmed.size(), c.tail.size());
        EXPECT_EQ(c.tail, trimmed.substr(trimmed.size() - c.tail.size()));
        EXPECT_LT(bits.size() - trimmed.size(), 8u);
    }
    // Aligned end-of-lines end on byte boundaries: 0x01 follows a zero
    // nibble wherever an end-of-line is.
    std::mt19937 rng(7);
    const Bitmap text = TextBitmap(rng, 700, 90);
    KECCITTParams p = Params(700, 90, 0);
    p.EndOfLine = 1;
    p.EncodedByteAlign = 1;
    p.EndOfBlock = 0;
    p.BlackIs1 = 1;
    const Bytes coded = Encode(text.bits, p);
    // Every row's first code is an end-of-line that ends the byte 0x01.
    int ends = 0;
    for (size_t i = 1; i < coded.size(); ++i)
        if (coded[i] == 0x01 && (coded[i - 1] & 0x0F) == 0) ++ends;
    EXPECT_GE(ends, 90);
    // Rows past Rows are dropped; an incomplete last row fails the close.
    p = Params(16, 2, -1);
    bool failed = true;
    const Bytes three = Encode(Bytes{0xFF, 0xFF, 0x00, 0x00, 0xF0, 0x0F}, p, &failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(Decode(three, p).bytes == (Bytes{0xFF, 0xFF, 0x00, 0x00}));
    Encode(Bytes{0xFF, 0xFF, 0x00}, Params(16, 0, -1), &failed);
    EXPECT_TRUE(failed);
}

// K 4 on text: rows are written one at a time (with a flush after each),
// so that each row's output begins where the last one's ended. With
// EndOfLine and EncodedByteAlign the row's end-of-line ends on a byte
// boundary, one or two bytes into its output, and its tag bit follows.
// A one-dimensional row comes at least every fourth row, some rows are
// coded two-dimensionally, and the whole decodes in libtiff.
TEST_F(CCITTRoundTrip, MixedCodingUsesTwoDimensionalRowsWithinK) {
    std::mt19937 rng(11);
    const Bitmap text = TextBitmap(rng, 900, 120);
    KECCITTParams p = Params(900, 120, 4);
    p.EndOfLine = 1;
    p.EncodedByteAlign = 1;
    p.EndOfBlock = 0;
    p.BlackIs1 = 1;
    filtertest::Sink sink(4096, 4096);
    KEStm encoder = KEFilterOpenCCITTFaxEncode(sink.stm(), &p);
    ASSERT_NE(nullptr, encoder);
    std::vector<size_t> starts;
    const int32_t rowBytes = RowBytes(900);
    for (int32_t y = 0; y < 120; ++y) {
        starts.push_back(sink.data().size());
        ASSERT_EQ(rowBytes, KEStmWrite(text.bits.data() + size_t(y) * size_t(rowBytes), 1, rowBytes, encoder));
        ASSERT_EQ(0, KEStmFlush(encoder));
    }
    ASSERT_EQ(0, KEStmClose(encoder));
    const Bytes coded = sink.Finish();
    std::string tags;
    for (size_t start : starts) {
        const size_t end = start + (coded[start + 1] == 0x01 ? 1 : 2);
        ASSERT_EQ(0x01, coded[end]);
        ASSERT_LT(end + 1, coded.size());
        tags += (coded[end + 1] & 0x80) ? '1' : '0';
    }
    EXPECT_EQ('1', tags[0]);
    EXPECT_EQ(std::string::npos, tags.find("0000")) << tags;
    EXPECT_NE(std::string::npos, tags.find("1000")) << tags;
    Bytes theirs;
    EXPECT_TRUE(LibtiffDecode(coded, 900, 120, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, theirs));
    EXPECT_TRUE(theirs == text.bits);
}

// The counted-pointer factories: a page through the encoder's stream
// object and back through the decoder's, which gives its handle back; a
// shape the filters refuse gives a dead stream.
TEST_F(CCITTRoundTrip, CountedPointerFactories) {
    std::mt19937 rng(13);
    const Bitmap text = TextBitmap(rng, 1728, 200);
    const KECCITTParams p = Params(1728, 200, -1);
    const Bytes rows = text.Inverted();
    filtertest::Sink sink(1, 1000, 3);
    {
        KEIOStmPtr destination;
        KEIOStmFromKEStm(destination, sink.stm(), 1);
        KEIOStmPtr encoder;
        KEIOStmNewCCITTFaxEncode(encoder, destination, &p);
        encoder->Write(rows.data(), int32_t(rows.size()));
        EXPECT_EQ(0, encoder->state);
    }
    const Bytes coded = sink.Finish();
    KEIOStmPtr memory;
    KEIOStmNewMemoryReader(memory, coded.data(), int32_t(coded.size()), nullptr, nullptr);
    KEIOStmPtr decoder;
    KEIOStmNewCCITTFaxDecode(decoder, memory, &p);
    Bytes out(rows.size() + 10);
    decoder->Read(out.data(), int32_t(out.size()));
    EXPECT_EQ(int32_t(rows.size()), decoder->GetLastCount());
    out.resize(rows.size());
    EXPECT_TRUE(out == rows);
    decoder.Reset();
    EXPECT_EQ(1, memory->refCount);
    EXPECT_EQ(0, memory->handlesOut);

    const KECCITTParams bad = Params(0, 0, -1);
    KEIOStmNewCCITTFaxDecode(decoder, memory, &bad);
    char byte;
    decoder->exceptionMask = 0;
    decoder->Read(&byte, 1);
    EXPECT_EQ(0, decoder->GetLastCount());
    EXPECT_EQ(0, memory->handlesOut);
}

}  // namespace
