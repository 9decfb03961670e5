// The fax decoder's own rules: end marks and the data's end, Rows,
// damaged rows, output polarity and padding, uncompressed mode, and a
// table of malformed inputs that must end in an error (never beyond the
// row, never without bound).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/KECCITTTables.h"
#include "tests/filters/CCITTTestUtil.h"

namespace {

using namespace ccitttest;

class CCITTDecode : public LibraryTest {};

// Bytes from a string of '0' and '1' (other characters ignored), padded
// with zero bits.
Bytes FromBits(const std::string& text) {
    Bytes out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kEOL = "000000000001";

TEST_F(CCITTDecode, CodeTablesArePrefixFree) { EXPECT_TRUE(KECCITTGetDecodeTables().consistent); }

// How the data's end and the end marks end the image.
TEST_F(CCITTDecode, EndOfDataAndEndMarks) {
    std::mt19937 rng(3);
    const Bitmap b = RandomBitmap(rng, 300, 9, 9);
    KECCITTParams p = Params(300, 9, 0);
    p.EndOfBlock = 0;
    p.BlackIs1 = 1;
    const Bytes bare = Encode(b.bits, p);
    // K 0 without an end mark: clean with EndOfBlock 0, an error after all
    // rows with EndOfBlock 1 (the mark was promised).
    KECCITTParams q = p;
    q.Rows = 0;
    Result r = Decode(bare, q);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.bytes == b.bits);
    q.EndOfBlock = 1;
    r = Decode(bare, q);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.bytes == b.bits);
    // With Rows 2 and EndOfBlock 0 decoding stops after two rows.
    q = p;
    q.Rows = 2;
    r = Decode(bare, q);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.bytes == Bytes(b.bits.begin(), b.bits.begin() + 2 * RowBytes(300)));

    // Group 4 ends at its end-of-block; the bytes after it stay in the
    // source.
    KECCITTParams g4 = Params(300, 0, -1);
    g4.BlackIs1 = 1;
    Bytes coded = Encode(b.bits, g4);
    const Bytes trailer = {'t', 'r', 'a', 'i', 'l', 'e', 'r', 0};
    coded.insert(coded.end(), trailer.begin(), trailer.end());
    for (const filtertest::Chunking chunking : {filtertest::Whole(), filtertest::Chunks(2, 9)}) {
        filtertest::ChunkedSource source(coded, chunking);
        KEStm decoder = KEFilterOpenCCITTFaxDecode(source.stm(), &g4);
        ASSERT_NE(nullptr, decoder);
        const filtertest::Decoded d = filtertest::ReadAll(decoder, filtertest::ReadMode::kRandom);
        EXPECT_FALSE(d.failed());
        EXPECT_TRUE(d.bytes == b.bits);
        KEStmClose(decoder);
        const Bytes rest = source.Rest();
        // A source in small chunks can give back only one byte beyond its
        // current chunk; all of the trailer's last bytes are still there.
        ASSERT_GE(rest.size(), 1u);
        EXPECT_TRUE(Bytes(trailer.end() - rest.size(), trailer.end()) == rest);
        if (chunking.chunkMax > 100) EXPECT_TRUE(rest == trailer);
    }
}

// Output polarity and padding bits.
TEST_F(CCITTDecode, PolarityAndPadding) {
    // A white row of 1728: the 1728 make-up code and the terminating 0.
    const Bytes white = FromBits("010011011" "00110101");
    KECCITTParams p = Params(1728, 1, 0);
    p.EndOfBlock = 0;
    EXPECT_TRUE(Decode(white, p).bytes == Bytes(216, 0xFF));
    p.BlackIs1 = 1;
    EXPECT_TRUE(Decode(white, p).bytes == Bytes(216, 0x00));
    // Ten columns: white 3, black 7; the low six bits of byte 2 stay 0.
    const Bytes ten = FromBits("1000" "00011");
    KECCITTParams t = Params(10, 1, 0);
    t.EndOfBlock = 0;
    EXPECT_TRUE(Decode(ten, t).bytes == (Bytes{0xE0, 0x00}));
    t.BlackIs1 = 1;
    EXPECT_TRUE(Decode(ten, t).bytes == (Bytes{0x1F, 0xC0}));
}

// With EndOfLine and DamagedRowsBeforeError 2: a damaged row repeats the
// previous one and decoding resumes at the next end-of-line; the third
// damaged row is an error.
TEST_F(CCITTDecode, DamagedRowsAreReplacedUpToTheLimit) {
    const std::string a = "0111" "10" "1000";         // white 2, black 3, white 3: 0x38
    const std::string b = "00110101" "000101";        // white 0, black 8: 0xFF
    const std::string bad = "00000001000";             // a 1792 make-up in a row of 8
    const std::string data = kEOL + a + kEOL + bad + kEOL + b + kEOL + bad + kEOL + b + kEOL + bad + kEOL + b;
    KECCITTParams p = Params(8, 7, 0);
    p.EndOfLine = 1;
    p.EndOfBlock = 0;
    p.BlackIs1 = 1;
    p.DamagedRowsBeforeError = 2;
    const Result r = Decode(FromBits(data), p);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.bytes == (Bytes{0x38, 0x38, 0xFF, 0xFF, 0xFF}));
    // Without end-of-lines nothing is tolerated.
    p.EndOfLine = 0;
    const Result strict = Decode(FromBits(data), p);
    EXPECT_TRUE(strict.failed);
    EXPECT_TRUE(strict.bytes == (Bytes{0x38}));
}

// Uncompressed mode: allowed with Uncompressed (and without parameters),
// a damaged row otherwise.
TEST_F(CCITTDecode, UncompressedMode) {
    // Extension, then black, white black, five white, exit with no white
    // pixels and a white tag.
    const Bytes oneD = FromBits("000000001111" "1" "01" "000001" "0000001" "0");
    KECCITTParams p = Params(8, 1, 0);
    p.EndOfBlock = 0;
    p.BlackIs1 = 1;
    p.Uncompressed = 1;
    Result r = Decode(oneD, p);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.bytes == (Bytes{0xA0}));
    // In a two-dimensional row: white black, exit after three white pixels
    // with a black tag, then a vertical code to the reference row's first
    // change (none: black to the end).
    const Bytes twoD = FromBits("0000001111" "01" "0000000001" "1" "1");
    p.K = -1;
    r = Decode(twoD, p);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.bytes == (Bytes{0x47}));
    p.Uncompressed = 0;
    r = Decode(twoD, p);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.bytes.empty());
}

// Malformed data and parameters: nothing is decoded past the row or
// without bound, and the data ends with an error.
TEST_F(CCITTDecode, MalformedInputsEndWithAnError) {
    struct Case {
        const char* what;
        int32_t columns, rows, k;
        std::string bits;
        size_t rowsBefore;  // good rows decoded before the fault
    };
    const std::string whiteZeroBlackZero = "00110101" "0000110111";
    const Case cases[] = {
        {"endless 2560 make-ups", 1728, 1, 0, Repeat("000000011111", 20000), 0},
        {"make-ups past the row", 100, 1, 0, "11011" "11011", 0},
        {"black run past the row", 8, 1, 0, "0111" "000011000", 0},
        {"zero-length runs, then garbage", 8, 1, 0, Repeat(whiteZeroBlackZero, 5000) + "0000000011", 0},
        {"bad 1-D code", 16, 2, 0, "00110101" "000101" "1011" "000000000110", 0},
        {"truncated 1-D row", 1728, 2, 0, "010011011" "00110101" "0111", 1},
        {"end-of-line inside a row", 64, 1, 0, "0111" + kEOL + "1011", 0},
        {"2-D vertical left of a0", 64, 2, -1, "001" "000111" "010" "1" "1" "0000010", 1},
        {"2-D vertical past the row", 64, 2, -1, "1" "0000011", 1},
        {"2-D horizontal past the row", 64, 1, -1, "001" "01100111" "0000110111", 0},
        {"2-D extension that is not uncompressed", 64, 1, -1, "0000001000", 0},
        {"2-D uncompressed without Uncompressed", 64, 1, -1, "0000001111" "1", 0},
        {"2-D truncated", 1728, 3, -1, "1" "001", 1},
        {"mixed: row cut short", 32, 2, 2, "1" "00110101" "0000110111" "0" "0000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KECCITTParams p = Params(c.columns, c.rows, c.k);
        p.EndOfBlock = 0;
        p.BlackIs1 = 1;
        for (const auto mode : {filtertest::ReadMode::kBulk, filtertest::ReadMode::kBytes}) {
            const Result r = Decode(FromBits(c.bits), p, mode, filtertest::Chunks(1, 7));
            EXPECT_TRUE(r.failed);
            EXPECT_EQ(c.rowsBefore * size_t(RowBytes(c.columns)), r.bytes.size());
        }
    }
    // Zero-length runs alone are harmless: the list never grows past the row.
    KECCITTParams p = Params(8, 1, 0);
    p.EndOfBlock = 0;
    const Result zeros = Decode(FromBits(Repeat(whiteZeroBlackZero, 5000) + "10011"), p);
    EXPECT_FALSE(zeros.failed);
    EXPECT_TRUE(zeros.bytes == (Bytes{0xFF}));

    // Parameters that cannot be served open nothing.
    struct Shape {
        int32_t columns, rows;
        bool opens;
    };
    for (const Shape s : {Shape{0, 0, false}, Shape{-8, 0, false}, Shape{kKECCITTMaxColumns + 1, 0, false},
                          Shape{INT32_MAX, 0, false}, Shape{8, -1, false}, Shape{8, kKECCITTMaxRows + 1, false},
                          Shape{kKECCITTMaxColumns, kKECCITTMaxRows, true}}) {
        const KECCITTParams q = Params(s.columns, s.rows, -1);
        filtertest::ChunkedSource source(Bytes{0x00}, filtertest::Whole());
        KEStm decoder = KEFilterOpenCCITTFaxDecode(source.stm(), &q);
        EXPECT_EQ(s.opens, decoder != nullptr) << s.columns << "x" << s.rows;
        if (decoder) {
            EXPECT_TRUE(filtertest::ReadAll(decoder, filtertest::ReadMode::kBulk).bytes.empty());
            KEStmClose(decoder);
        }
        filtertest::Sink sink;
        KEStm encoder = KEFilterOpenCCITTFaxEncode(sink.stm(), &q);
        EXPECT_EQ(s.opens, encoder != nullptr);
        if (encoder) KEStmClose(encoder);
    }
}

}  // namespace
