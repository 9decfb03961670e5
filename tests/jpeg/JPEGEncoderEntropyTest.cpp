// Encoder internals no front-end call isolates: the Huffman table builder,
// the bit accumulator, the three block coders, the forward DCT and the
// output stream with its marker segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "jpeg/include/JPEGEncoder.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"

namespace {

using enctest::BitReader;
using enctest::Bytes;
using enctest::Capture;
using enctest::HuffDecoder;
using VXJPEG::Impl::JPEGEncoder;
using VXJPEG::Impl::JPEGHuffmanTable;
using VXJPEG::Impl::JPEGInt16;

// A test owns the encoder that Make returns and deletes it itself. The Capture is declared before
// the encoder because the encoder's writer fills it for as long as the encoder lives.
class JPEGEncoderEntropyTest : public jpegtest::CodecTest {
protected:
    // An encoder writing into capture, one component, scan component 0 on
    // table slots 0 with the first pre-trained tables unless optimised.
    JPEGEncoder* Make(Capture* capture, bool pretrained = true) {
        VXJPEGEncoderParams params{};
        params.level = 8;
        params.mode = 2;
        params.tableKind = pretrained ? 3 : 2;
        auto* e = new JPEGEncoder(capture->Writer(), params, kVXJPEGInlineWorkOps);
        e->fComponentCount = 1;
        e->fSampling[0] = {1, 1, 0};
        e->SetUpSequentialScan(false);
        // BuildHuffmanTables works on the slots marked in use, so a test that needs more than slot
        // 0 sets the flag on the others and builds again.
        e->fDCTables[0].fInUse = 1;
        e->fACTables[0].fInUse = 1;
        // Optimised tables cannot be built yet, since they depend on symbol counts. With
        // pretrained false the test fills fFreq, or gathers block statistics, and then calls
        // BuildHuffmanTables itself.
        if (pretrained) e->BuildHuffmanTables();
        return e;
    }
};

// Sum of the internal node weights of a Huffman tree over the frequencies:
// the smallest total code length, whatever the ties.
uint64_t OptimalCost(const std::vector<uint64_t>& freq) {
    // The inverted comparison puts the smallest weight on top, as the two lightest nodes are
    // merged first.
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q;
    for (uint64_t f : freq)
        if (f) q.push(f);
    uint64_t cost = 0;
    // A merge puts one more bit on all leaves below it, which costs the merged weight. Weights 8,
    // 4, 2, 1, 1 merge to 2, 4, 8 and 16, together 30, the same as 8x1 + 4x2 + 2x3 + 1x4 + 1x4.
    while (q.size() > 1) {
        const uint64_t a = q.top();
        q.pop();
        const uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

// Share of the code space in use. A complete prefix code adds up to exactly 1; one unused code
// keeps the sum below it. Lengths 1, 2, 3, 4 give 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375, and the
// missing 1/16 is the all-ones code of four bits.
double KraftSum(const JPEGHuffmanTable& t) {
    double sum = 0;
    for (int l = 1; l <= 32; ++l) sum += t.fBits[l] * std::ldexp(1.0, -l);
    return sum;
}

// Codes every symbol with the table, reads them back with a decoder built
// from the table's BITS and HUFFVAL only.
void ExpectRoundTrip(JPEGEncoder* e, Capture* capture, const JPEGHuffmanTable& t, const std::vector<int>& symbols) {
    // The reader starts at byte 0, so output of an earlier round trip has to go first.
    capture->bytes.clear();
    for (int s : symbols) {
        // A size of 0 marks a symbol without a code; emitting it would append nothing and the
        // decoder would lose its place.
        ASSERT_GT(t.fEHufSi[s], 0) << "symbol " << s << " has no code";
        e->EmitBits(t.fEHufCo[s], t.fEHufSi[s]);
    }
    // Order matters: FlushBits pads the last partial byte into the stream, then Flush passes the
    // stream's buffer to the capture. The other way round, the final bits would stay behind in the
    // buffer.
    e->FlushBits();
    e->fStream->Flush();
    const HuffDecoder decoder(t.fBits, t.fHuffVal);
    BitReader reader(capture->bytes, 0);
    for (int s : symbols) ASSERT_EQ(s, reader.Decode(decoder));
}

TEST_F(JPEGEncoderEntropyTest, OptimisedTablesFromFixedFrequencies) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint32_t>> freq;
        std::vector<int> bits;  // BITS[1..n]
        std::vector<int> huffval;
    };
    // Expected lengths count a reserved symbol of weight 1 that is then dropped. For eight symbols
    // of weight 5, the reserved one pairs with one symbol into 6 and that joins another into 11,
    // while the other six pair into three tens. That leaves seven codes of 3 bits and one of 4.
    // For two equal symbols the lower one gets the shorter code.
    const Case cases[] = {
        // The reserved symbol ties with symbol 3 and takes the all-ones code.
        {"skewed four", {{0, 8}, {1, 4}, {2, 2}, {3, 1}}, {1, 1, 1, 1}, {0, 1, 2, 3}},
        {"one symbol gets one bit", {{5, 7}}, {1}, {5}},
        {"two equal", {{0x10, 3}, {0x01, 3}}, {1, 1}, {0x01, 0x10}},
        {"uniform eight", {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}, {0, 0, 7, 1},
         {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Capture capture;
        JPEGEncoder* e = Make(&capture, false);
        JPEGHuffmanTable& t = e->fACTables[0];
        // The reserved symbol is not entered here; the builder has to add it, or the code lengths
        // and the Kraft sum below would not come out.
        for (auto [s, f] : c.freq) t.fFreq[s] = f;
        e->BuildHuffmanTables();
        // fBits is indexed by code length starting at 1, while the expected list starts at 0.
        // Lengths past the end of the list must have no codes.
        for (size_t l = 0; l < 16; ++l) EXPECT_EQ(l < c.bits.size() ? c.bits[l] : 0, t.fBits[l + 1]) << "length " << l + 1;
        ASSERT_EQ(c.huffval.size(), t.fCodeCount);
        for (size_t k = 0; k < c.huffval.size(); ++k) EXPECT_EQ(c.huffval[k], t.fHuffVal[k]);
        EXPECT_LT(KraftSum(t), 1.0) << "no symbol may get the all-ones code";
        ExpectRoundTrip(e, &capture, t, c.huffval);
        delete e;
    }
}

TEST_F(JPEGEncoderEntropyTest, OptimisedTablesAreOptimalAndDecodable) {
    // A fixed seed gives the same tables on each run, so a reported round number can be
    // reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        Capture capture;
        JPEGEncoder* e = Make(&capture, false);
        JPEGHuffmanTable& t = e->fACTables[0];
        // Mirrors fFreq in 64 bits, with one extra entry for the reserved symbol of weight 1. Both
        // the optimal cost and the encoder's cost include it, so the two totals are comparable.
        std::vector<uint64_t> freq(257, 0);
        freq[256] = 1;
        const int used = 1 + int(random() % 120);
        std::vector<int> symbols;
        for (int i = 0; i < used; ++i) {
            // The same symbol can be drawn more than once. Its counts then add up, and the number
            // of distinct symbols may be smaller than used, which is why symbols is collected from
            // freq afterwards.
            const int s = int(random() % 256);
            const uint32_t f = 1 + random() % 2000;
            t.fFreq[s] += f;
            freq[size_t(s)] += f;
        }
        e->BuildHuffmanTables();
        uint64_t cost = 0;
        int longest = 0;
        for (int s = 0; s < 257; ++s) {
            cost += freq[size_t(s)] * t.fCodeSize[s];
            longest = std::max<int>(longest, t.fCodeSize[s]);
            if (s < 256 && freq[size_t(s)]) symbols.push_back(s);
        }
        // Equality is required only while no code size passes 16. JPEG allows no longer codes, and
        // cutting a deeper tree down costs extra bits.
        if (longest <= 16) {
            EXPECT_EQ(OptimalCost(freq), cost) << "round " << round;
        }
        EXPECT_EQ(symbols.size(), t.fCodeCount);
        EXPECT_LT(KraftSum(t), 1.0);
        ExpectRoundTrip(e, &capture, t, symbols);
        delete e;
    }
}

TEST_F(JPEGEncoderEntropyTest, LongCodesAreCutToSixteenBits) {
    // Fibonacci frequencies give a tree as deep as there are symbols: 24
    // symbols pass the 16-bit limit, 40 pass 32 bits before any limit.
    for (int n : {18, 24, 40}) {
        SCOPED_TRACE(n);
        Capture capture;
        JPEGEncoder* e = Make(&capture, false);
        JPEGHuffmanTable& t = e->fDCTables[0];
        // The weights run 1, 1, 2, 3, 5 and so on. The 40th is 102334155 and the last value of
        // next is 267914296, so 32 bits are enough for the longest case.
        uint32_t a = 1, b = 1;
        std::vector<int> symbols;
        for (int s = 0; s < n; ++s) {
            t.fFreq[s] = a;
            const uint32_t next = a + b;
            a = b;
            b = next;
            symbols.push_back(s);
        }
        e->BuildHuffmanTables();
        // A DHT segment has counts for lengths 1 to 16 and no place for more, so nothing may be
        // left above.
        for (int l = 17; l <= 32; ++l) EXPECT_EQ(0, t.fBits[l]);
        for (int s = 0; s < n; ++s) EXPECT_LE(t.fEHufSi[s], 16);
        // Shortening moves symbols to other lengths but must not lose one.
        EXPECT_EQ(uint32_t(n), t.fCodeCount);
        EXPECT_LT(KraftSum(t), 1.0);
        ExpectRoundTrip(e, &capture, t, symbols);
        delete e;
    }
}

TEST_F(JPEGEncoderEntropyTest, PretrainedTablesCodeEverySymbol) {
    Capture capture;
    JPEGEncoder* e = Make(&capture);
    // Make has already put slot 0 in use; the second build below then covers all four slots.
    for (int slot = 1; slot < 4; ++slot) e->fDCTables[slot].fInUse = e->fACTables[slot].fInUse = 1;
    e->BuildHuffmanTables();
    for (int slot = 0; slot < 4; ++slot) {
        // AC symbols hold the zero run in the high four bits and the value's bit count in the low
        // four. 0x00 ends a block and 0xF0 stands for 16 zeros, so there are 2 + 16 x 10 = 162 of
        // them, next to 12 DC categories.
        std::vector<int> dc, ac = {0x00, 0xF0};
        for (int s = 0; s <= 11; ++s) dc.push_back(s);
        for (int r = 0; r < 16; ++r)
            for (int s = 1; s <= 10; ++s) ac.push_back(r << 4 | s);
        EXPECT_EQ(12u, e->fDCTables[slot].fCodeCount);
        EXPECT_EQ(162u, e->fACTables[slot].fCodeCount);
        ExpectRoundTrip(e, &capture, e->fDCTables[slot], dc);
        ExpectRoundTrip(e, &capture, e->fACTables[slot], ac);
    }
    // The fourth DC table as listed: lengths 3 (6 codes), 4 (3), 5, 6, 7.
    const int16_t* bits = e->fDCTables[3].fBits;
    EXPECT_EQ(0, bits[2]);
    EXPECT_EQ(6, bits[3]);
    EXPECT_EQ(3, bits[4]);
    EXPECT_EQ(1, bits[7]);
    EXPECT_EQ(6, e->fDCTables[3].fHuffVal[0]);
    EXPECT_EQ(11, e->fDCTables[3].fHuffVal[11]);
    delete e;
}

TEST_F(JPEGEncoderEntropyTest, BitsArePackedAndStuffed) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> emits;  // value, bit count
        Bytes expected;
    };
    // Bits fill bytes from the top. In the case with the word boundary inside a field, 22 ones and
    // the first 10 bits of 0xABCDE make the word FF FF FE AF; the remaining 0011011110 becomes 37
    // 80 after padding. A zero byte follows each FF, so that a decoder does not take it for a
    // marker.
    const Case cases[] = {
        {"partial byte padded with 0-bits", {{0x5, 3}}, {0xA0}},
        {"one bit", {{1, 1}}, {0x80}},
        {"seven ones", {{0x7F, 7}}, {0xFE}},
        {"0xFF stuffed", {{0xFF, 8}}, {0xFF, 0x00}},
        {"padded 0xFF byte stuffed too", {{0x7F, 7}, {1, 1}}, {0xFF, 0x00}},
        {"0xFF as second byte of a word", {{0, 8}, {0xFF, 8}, {0x12, 8}, {0x34, 8}}, {0x00, 0xFF, 0x00, 0x12, 0x34}},
        {"0xFF as last byte of a word", {{0x123456, 24}, {0xFF, 8}, {1, 1}}, {0x12, 0x34, 0x56, 0xFF, 0x00, 0x80}},
        {"exactly 32 ones", {{0x7FFFFFF, 27}, {0x1F, 5}}, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}},
        {"word boundary inside a field", {{0x3FFFFF, 22}, {0xABCDE, 20}}, {0xFF, 0x00, 0xFF, 0x00, 0xFE, 0xAF, 0x37, 0x80}},
        {"zero bits append nothing", {{0xFFFF, 0}, {0x3, 2}}, {0xC0}},
        {"only the low bits count", {{0xFFFFFFF0, 4}}, {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Capture capture;
        JPEGEncoder* e = Make(&capture);
        // Values are right-aligned in v, and n says how many of the low bits count. A count of 0
        // is allowed and leaves the stream as it was.
        for (auto [v, n] : c.emits) e->EmitBits(v, n);
        e->FlushBits();
        e->fStream->Flush();
        EXPECT_EQ(c.expected, capture.bytes);
        delete e;
    }
}

// The block coders on one table set: 0 EncodeBlock, 1 EncodeBlockStandard,
// 2 statistics then EncodePackedBlock.
Bytes CodeBlocks(JPEGEncoder* e, Capture* capture, int coder, std::vector<std::vector<int16_t>> blocks) {
    // Blocks are taken by value because the coders receive writable pointers. With coder 2 both
    // loops must run over the same copies, as EncodePackedBlock follows on what
    // GatherBlockStatistics did to them.
    capture->bytes.clear();
    // DC values are coded as differences from the previous block, so each run starts from a
    // predictor of 0, as the decoder does.
    e->ClearPredictors();
    if (coder == 2) {
        for (auto& b : blocks) e->GatherBlockStatistics(b.data(), 0);
        // The last DC value seen while gathering must not become the starting point of the coding
        // pass.
        e->ClearPredictors();
    }
    for (auto& b : blocks) {
        if (coder == 0) e->EncodeBlock(b.data(), 0);
        if (coder == 1) e->EncodeBlockStandard(b.data(), 0);
        if (coder == 2) e->EncodePackedBlock(b.data(), 0);
    }
    e->FlushBits();
    e->fStream->Flush();
    return capture->bytes;
}

// Pairs are zig-zag position and value, the order in which the block coders take a block;
// positions not listed stay 0.
std::vector<int16_t> ZigzagBlock(std::initializer_list<std::pair<int, int>> values) {
    std::vector<int16_t> b(64, 0);
    for (auto [k, v] : values) b[size_t(k)] = int16_t(v);
    return b;
}

TEST_F(JPEGEncoderEntropyTest, BlockCodersAgreeAndDecode) {
    struct Case {
        const char* what;
        std::vector<std::vector<int16_t>> blocks;
        std::vector<int> acSymbols;  // of the last block, when given
    };
    std::mt19937 random(3);
    std::vector<std::vector<int16_t>> randomBlocks;
    for (int i = 0; i < 50; ++i) {
        std::vector<int16_t> b(64, 0);
        // Values lie in -1023..1023, so two neighbouring DC values differ by at most 2046, within
        // category 11, the highest the DC tables code.
        b[0] = int16_t(int(random() % 2047) - 1023);
        const int nonzero = int(random() % 64);
        for (int j = 0; j < nonzero; ++j) b[1 + random() % 63] = int16_t(int(random() % 2047) - 1023);
        // Two thirds of the blocks get nothing extra; in the others the last position is usually
        // filled, and a block that ends on a nonzero value has no end-of-block symbol.
        if (i % 3 == 0) b[63] = int16_t(int(random() % 9) - 4);
        randomBlocks.push_back(b);
    }
    // A run counts the zeros before a value. Position 63 after 62 zeros is three times 0xF0 for
    // 48, then run 14 with the 3 bits of 5, which is 0xE3. A value at 17 follows 16 zeros, so 0xF0
    // is followed by 0x02 with run 0; one at 16 follows 15 zeros and needs a single 0xF1.
    const Case cases[] = {
        {"zeros: DC category 0 and EOB", {ZigzagBlock({})}, {0x00}},
        {"last coefficient after 62 zeros", {ZigzagBlock({{63, 5}})}, {0xF0, 0xF0, 0xF0, 0xE3}},
        {"run of exactly 16 zeros", {ZigzagBlock({{17, -2}})}, {0xF0, 0x02, 0x00}},
        {"run of 15 zeros", {ZigzagBlock({{16, 1}, {63, -1}})}, {0xF1, 0xF0, 0xF0, 0xE1}},
        {"DC differences of 1 and -1", {ZigzagBlock({{0, 1}}), ZigzagBlock({{0, 0}}), ZigzagBlock({{0, -1}})}, {0x00}},
        {"largest AC values", {ZigzagBlock({{1, 1023}, {2, -1023}, {3, 512}})}, {0x0A, 0x0A, 0x0A, 0x00}},
        {"DC swing of 2047 each way", {ZigzagBlock({{0, 1023}}), ZigzagBlock({{0, -1024}}), ZigzagBlock({{0, 1023}})}, {}},
        {"random blocks", randomBlocks, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes coded[3];
        for (int coder = 0; coder < 3; ++coder) {
            Capture capture;
            // A fresh encoder for each coder rules out leftover bits or predictors, and the shared
            // pre-trained tables make the three outputs comparable byte for byte.
            JPEGEncoder* e = Make(&capture);
            coded[coder] = CodeBlocks(e, &capture, coder, c.blocks);
            delete e;
        }
        EXPECT_EQ(coded[0], coded[1]);
        EXPECT_EQ(coded[0], coded[2]);
        Capture capture;
        // This encoder codes nothing; it supplies the table listings for the decoders.
        JPEGEncoder* e = Make(&capture);
        const HuffDecoder dc(e->fDCTables[0].fBits, e->fDCTables[0].fHuffVal);
        const HuffDecoder ac(e->fACTables[0].fBits, e->fACTables[0].fHuffVal);
        BitReader reader(coded[0], 0);
        // Carried from block to block, since the decoder rebuilds a DC value by adding the coded
        // difference to the previous one.
        int32_t predictor = 0;
        for (const auto& b : c.blocks) {
            int32_t out[64];
            ASSERT_TRUE(reader.Block(dc, ac, &predictor, out));
            for (int k = 0; k < 64; ++k) EXPECT_EQ(b[size_t(k)], out[k]) << "position " << k;
        }
        if (!c.acSymbols.empty()) {
            // Symbols of the last block, read again one by one.
            BitReader again(coded[0], 0);
            int32_t p = 0, skip[64];
            // Decodes the earlier blocks only to move the reader to the start of the last one.
            for (size_t i = 0; i + 1 < c.blocks.size(); ++i) again.Block(dc, ac, &p, skip);
            // Reads past the DC part: the category symbol, then as many bits as it names.
            again.Extend(uint32_t(again.Decode(dc)));
            for (int expected : c.acSymbols) {
                const int s = again.Decode(ac);
                EXPECT_EQ(expected, s);
                // The value bits have to be consumed to reach the next symbol. Their count is the
                // low half of the symbol, which is 0 for 0x00 and 0xF0.
                again.Extend(uint32_t(s & 15));
            }
        }
        delete e;
    }
}

TEST_F(JPEGEncoderEntropyTest, CoefficientsBeyondTheTablesAreClamped) {
    // Already quantised input may hold AC values of category 11 and DC
    // jumps beyond 2047: they are coded as the nearest codable value.
    Capture capture;
    JPEGEncoder* e = Make(&capture);
    // The first DC difference is 3000 and is cut to 2047; the AC values 1024 and -2000 become 1023
    // and -1023.
    const Bytes coded = CodeBlocks(e, &capture, 0,
                                   {ZigzagBlock({{0, 3000}, {1, 1024}, {5, -2000}}), ZigzagBlock({{0, -3000}})});
    const HuffDecoder dc(e->fDCTables[0].fBits, e->fDCTables[0].fHuffVal);
    const HuffDecoder ac(e->fACTables[0].fBits, e->fACTables[0].fHuffVal);
    BitReader reader(coded, 0);
    int32_t predictor = 0, out[64];
    ASSERT_TRUE(reader.Block(dc, ac, &predictor, out));
    EXPECT_EQ(2047, out[0]);
    EXPECT_EQ(1023, out[1]);
    EXPECT_EQ(-1023, out[5]);
    ASSERT_TRUE(reader.Block(dc, ac, &predictor, out));
    // The limit applies to the difference, not to the value. The jump down to -3000 is cut to
    // -2047, so the decoder, standing at 2047, arrives at 0.
    EXPECT_EQ(2047 - 2047, out[0]);
    delete e;
}

TEST_F(JPEGEncoderEntropyTest, WholeImageTablesCodeThePackedBlocks) {
    std::mt19937 random(11);
    std::vector<std::vector<int16_t>> blocks;
    for (int i = 0; i < 300; ++i) {
        std::vector<int16_t> b(64, 0);
        b[0] = int16_t(int(random() % 200) - 100);
        // Nonzero values thin out along the zig-zag, from one in three at position 1 to one in 65
        // at position 63, which gives the statistics both short and long runs.
        for (int k = 1; k < 64; ++k)
            if (random() % (k + 2) == 0) b[size_t(k)] = int16_t(int(random() % 61) - 30);
        blocks.push_back(b);
    }
    Capture capture;
    JPEGEncoder* e = Make(&capture, false);
    // The coding passes work on a copy; blocks keeps the plain coefficients that the decoded ones
    // are held against.
    auto packed = blocks;
    for (auto& b : packed) e->GatherBlockStatistics(b.data(), 0);
    // Tables are built only after all blocks have been counted, because a symbol that was never
    // counted would have no code when EncodePackedBlock needs it.
    e->BuildHuffmanTables();
    e->ClearPredictors();
    capture.bytes.clear();
    for (auto& b : packed) e->EncodePackedBlock(b.data(), 0);
    e->FlushBits();
    e->fStream->Flush();
    const HuffDecoder dc(e->fDCTables[0].fBits, e->fDCTables[0].fHuffVal);
    const HuffDecoder ac(e->fACTables[0].fBits, e->fACTables[0].fHuffVal);
    BitReader reader(capture.bytes, 0);
    int32_t predictor = 0, out[64];
    for (const auto& b : blocks) {
        ASSERT_TRUE(reader.Block(dc, ac, &predictor, out));
        for (int k = 0; k < 64; ++k) ASSERT_EQ(b[size_t(k)], out[k]);
    }
    delete e;
}

// Reciprocals and divisors of a table as the start of an image makes them.
void Divisors(const int* table, int32_t* reciprocals, float* divisors) {
    const double s[8] = {1.0, 1.387039845, 1.306562965, 1.175875602, 1.0, 0.785694958, 0.541196100, 0.275899379};
    for (int k = 0; k < 64; ++k) {
        const float d = float(table[k]) * float(s[k / 8] * s[k % 8] * 8.0);
        divisors[k] = d;
        reciprocals[k] = int32_t(double(65536.0f / d) + 0.5);
    }
}

// The JPEG DCT of level-shifted samples, in natural order.
void ReferenceDCT(const int* samples, double* out) {
    // Evaluates the defining double sum directly, slow but free of scaling tricks. A flat block of
    // 127 gives 0.25 x 0.5 x 64 x 127 = 1016 at position 0.
    const double pi = std::acos(-1.0);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += samples[y * 8 + x] * std::cos((2 * x + 1) * v * pi / 16) * std::cos((2 * y + 1) * u * pi / 16);
            out[u * 8 + v] = 0.25 * (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5)) * sum;
        }
}

TEST_F(JPEGEncoderEntropyTest, ForwardDCTMatchesTheExactTransformWithinOne) {
    std::mt19937 random(5);
    int worst = 0, worstFloat = 0;
    for (int round = 0; round < 400; ++round) {
        int table[64], samples[64];
        // Kinds 0 and 2 fall on even rounds and so get smooth blocks, kinds 1 and 3 get noise.
        // Table values are all 1 for kind 0, 1 to 8 for kind 1 and 1 to 255 for the others.
        const int kind = round % 4;
        for (int k = 0; k < 64; ++k) table[k] = kind == 0 ? 1 : 1 + int(random() % (kind == 1 ? 8 : 255));
        for (int k = 0; k < 64; ++k) {
            const int smooth = 128 + int(60 * std::sin((k % 8) * 0.4 + round) + 50 * std::cos((k / 8) * 0.3));
            samples[k] = (round % 2 ? int(random() % 256) : std::clamp(smooth, 0, 255)) - 128;
        }
        int32_t reciprocals[64];
        float divisors[64];
        Divisors(table, reciprocals, divisors);
        double exact[64];
        ReferenceDCT(samples, exact);
        JPEGInt16 block[64], floatBlock[64];
        // The integer transform expects samples times 256, the float one plain samples. The range
        // -128..127 becomes -32768..32512, which still fits 16 bits.
        for (int k = 0; k < 64; ++k) {
            block[k] = JPEGInt16(samples[k] * 256);
            floatBlock[k] = JPEGInt16(samples[k]);
        }
        VXJPEG::Impl::JPEGForwardDCTQuantize(block, reciprocals);
        VXJPEG::Impl::JPEGForwardDCTQuantizeFloat(floatBlock, divisors);
        // Both transforms return zig-zag order, while the exact result and the table are in
        // natural order, hence the lookup.
        for (int z = 0; z < 64; ++z) {
            const int n = VXJPEG::Impl::kJPEGZigzag[z];
            worst = std::max(worst, std::abs(block[z] - int(std::lround(exact[n] / table[n]))));
            // The float version is measured against truncation toward zero, the integer version
            // against rounding to nearest.
            worstFloat = std::max(worstFloat, std::abs(floatBlock[z] - int(std::trunc(exact[n] / table[n]))));
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_LE(worstFloat, 1);
}

TEST_F(JPEGEncoderEntropyTest, ForwardDCTOfFlatBlocks) {
    struct Case {
        int sample, table, dc;
    };
    // A flat block has the DC value 8 x (sample - 128) / table: 255 gives 127 x 8 = 1016, and
    // divided by 16 that is 63.5, an exact half that goes down to 63.
    for (const Case& c : {Case{128, 1, 0}, Case{255, 1, 1016}, Case{0, 1, -1024}, Case{255, 16, 63}, Case{128, 99, 0}}) {
        int table[64];
        std::fill(table, table + 64, c.table);
        int32_t reciprocals[64];
        float divisors[64];
        Divisors(table, reciprocals, divisors);
        JPEGInt16 block[64];
        std::fill(block, block + 64, JPEGInt16((c.sample - 128) * 256));
        VXJPEG::Impl::JPEGForwardDCTQuantize(block, reciprocals);
        EXPECT_EQ(c.dc, block[0]) << c.sample << " / " << c.table;
        for (int k = 1; k < 64; ++k) EXPECT_EQ(0, block[k]) << c.sample << " position " << k;
    }
}

// The integer transform with every sum in 64 bits, written out plainly:
// the coder's result, bit for bit, for any 16-bit input.
void WideReferenceFDCT(const JPEGInt16* in, const int32_t* reciprocals, JPEGInt16* out) {
    // One eight-point pass in place over values step apart. The inputs are copied first because
    // the outputs overwrite them.
    auto line = [](int64_t* d, int step, bool second) {
        int64_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = d[i * step];
        const int64_t tmp0 = v[0] + v[7], tmp1 = v[1] + v[6], tmp2 = v[2] + v[5], tmp3 = v[3] + v[4];
        const int64_t tmp4 = v[3] - v[4], tmp5 = v[2] - v[5], tmp6 = v[1] - v[6], tmp7 = v[0] - v[7];
        const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        // Multipliers have 9 fraction bits, so 362 stands for 362 / 512, about 0.707. Adding 255,
        // one less than half of 512, sends exact halves down.
        const int64_t z1 = ((tmp12 + tmp13) * 362 + 255) >> 9;
        const int64_t p = tmp4 + tmp5, q = tmp5 + tmp6, r = tmp6 + tmp7;
        const int64_t z5 = (p - r) * 196, z2 = z5 + p * 277, z4 = z5 + r * 669, z3 = q * 362;
        // The second pass divides by 256 and so takes out the scale of the input samples; the
        // first keeps its sums unshifted. Adding 127 again sends exact halves down.
        const int64_t half = second ? 127 : 0;
        const int shift = second ? 8 : 0;
        d[0] = (tmp10 + tmp11 + half) >> shift;
        d[4 * step] = (tmp10 - tmp11 + half) >> shift;
        d[2 * step] = (tmp13 + z1 + half) >> shift;
        d[6 * step] = (tmp13 - z1 + half) >> shift;
        // The products are rounded at 9 bits before the final shift. Merging the two shifts into
        // one would change some results by one and break the bit-for-bit comparison.
        d[1 * step] = (tmp7 + half + ((z3 + z4 + 255) >> 9)) >> shift;
        d[7 * step] = (tmp7 + half + ((z3 - z4 + 255) >> 9)) >> shift;
        d[3 * step] = (tmp7 + half - ((z2 + z3 + 255) >> 9)) >> shift;
        d[5 * step] = (tmp7 + half + ((z2 - z3 + 255) >> 9)) >> shift;
    };
    int64_t w[64];
    for (int k = 0; k < 64; ++k) w[k] = in[k];
    // Columns first, then rows. Because of the rounding in between, swapping the passes could
    // change the result.
    for (int x = 0; x < 8; ++x) line(w + x, 8, false);
    for (int y = 0; y < 8; ++y) line(w + 8 * y, 1, true);
    for (int z = 0; z < 64; ++z) {
        const int n = VXJPEG::Impl::kJPEGZigzag[z];
        out[z] = JPEGInt16((w[n] * reciprocals[n] + 32767) >> 16);
    }
}

TEST_F(JPEGEncoderEntropyTest, ForwardDCTIsExactOverTheWholeInputRange) {
    // Inputs: random samples, random values over the whole 16-bit range,
    // full-scale sign patterns of each basis function (the largest sums the
    // transform can form) and random full-scale signs. Tables: all 1 (the
    // largest reciprocals), random, coarse, and reciprocals beyond any
    // table's (small inputs, so the 64-bit products stay in range).
    std::mt19937 random(11);
    const double pi = std::acos(-1.0);
    int mismatches = 0;
    for (int tableKind = 0; tableKind < 4; ++tableKind) {
        int table[64];
        for (int k = 0; k < 64; ++k) table[k] = tableKind == 0 ? 1 : tableKind == 1 ? 1 + int(random() % 99) : 255;
        int32_t reciprocals[64];
        float divisors[64];
        Divisors(table, reciprocals, divisors);
        // These start at 131073, above the largest reciprocal a table value of 1 leads to, which
        // is about 107600 at position 63.
        if (tableKind == 3)
            for (int k = 0; k < 64; ++k) reciprocals[k] = (1 << 17) + 1 + int32_t(random() % 500000);
        for (int round = 0; round < 200; ++round) {
            JPEGInt16 block[64];
            for (int k = 0; k < 64; ++k) {
                // The first 64 rounds step through all 64 pairs of vertical and horizontal
                // frequency. Outside table kind 3, rounds 64 to 127 then use random full-scale
                // signs, 128 to 163 any 16-bit value, and the rest samples times 256.
                const int u = (round / 8) % 8, v = round % 8;
                int32_t value;
                if (tableKind == 3)
                    value = int32_t(random() % 2001) - 1000;
                else if (round < 64)
                    value = std::cos((2 * (k / 8) + 1) * u * pi / 16) * std::cos((2 * (k % 8) + 1) * v * pi / 16) < 0
                                ? -32768
                                : 32767;
                else if (round < 128)
                    value = random() % 2 ? -32768 : 32767;
                else if (round < 164)
                    value = int32_t(random() % 65536) - 32768;
                else
                    value = (int32_t(random() % 256) - 128) * 256;
                block[k] = JPEGInt16(value);
            }
            JPEGInt16 expected[64];
            // The reference has to run first, since the transform overwrites block.
            WideReferenceFDCT(block, reciprocals, expected);
            VXJPEG::Impl::JPEGForwardDCTQuantize(block, reciprocals);
            // All mismatches are counted, but only the first five are printed, to keep a broad
            // failure readable.
            for (int z = 0; z < 64; ++z)
                if (block[z] != expected[z] && ++mismatches <= 5)
                    ADD_FAILURE() << "table kind " << tableKind << ", round " << round << ", position " << z << ": "
                                  << block[z] << " for " << expected[z];
        }
    }
    EXPECT_EQ(0, mismatches);
}

TEST_F(JPEGEncoderEntropyTest, ExactHalvesRoundTowardMinusInfinity) {
    // A flat block of 16 (-16) gives the DC product +32768 (-32768) with
    // table value 1: half a step, which goes to 0 (-1).
    int table[64];
    std::fill(table, table + 64, 1);
    int32_t reciprocals[64];
    float divisors[64];
    Divisors(table, reciprocals, divisors);
    // The worked values below hold only for this reciprocal, so the test stops if it differs.
    ASSERT_EQ(8192, reciprocals[0]);
    // Input 16 leaves the transform as (1024 + 127) >> 8 = 4; times 8192 that is 32768, and (32768
    // + 32767) >> 16 is 0. For -16 the same steps give -4, -32768 and (-1) >> 16 = -1.
    for (auto [input, dc] : {std::pair{16, 0}, std::pair{-16, -1}, std::pair{48, 1}, std::pair{-48, -2}}) {
        JPEGInt16 block[64];
        std::fill(block, block + 64, JPEGInt16(input));
        VXJPEG::Impl::JPEGForwardDCTQuantize(block, reciprocals);
        EXPECT_EQ(dc, block[0]) << input;
    }
}

TEST_F(JPEGEncoderEntropyTest, OutputStreamBuffersAndRefuses) {
    {
        // A buffer that fills between the two bytes of a marker.
        Capture capture;
        JPEGEncoder* e = Make(&capture);
        // One byte short of the 65536 the buffer holds: the marker's 0xFF fills it and triggers a
        // write, and 0xD9 is left for Flush as a second write of one byte.
        for (int i = 0; i < 65535; ++i) e->fStream->PutByte(uint8_t(i));
        e->fStream->PutMarker(0xD9);
        e->fStream->Flush();
        ASSERT_EQ((std::vector<uint32_t>{65536, 1}), capture.calls);
        EXPECT_EQ(0xFF, capture.bytes[65535]);
        EXPECT_EQ(0xD9, capture.bytes[65536]);
        // A caller block goes out after the pending bytes, without copying.
        e->fStream->PutByte(7);
        const uint8_t block[3] = {1, 2, 3};
        e->fStream->WriteBytes(block, 3);
        EXPECT_EQ((std::vector<uint32_t>{65536, 1, 1, 3}), capture.calls);
        delete e;
    }
    {
        Capture capture;
        capture.refuseAt = 1;
        JPEGEncoder* e = Make(&capture);
        e->fStream->PutByte(1);
        e->fStream->PutByte(2);
        // Inside the encoder a refused write travels as an exception carrying the error code.
        try {
            e->fStream->Flush();
            ADD_FAILURE() << "refusal not reported";
        } catch (const VXJPEG::Impl::Exception& x) {
            EXPECT_EQ(kVXJPEGErrWrite, x.Code());
        }
        EXPECT_EQ(2u, e->fStream->fLength) << "pending bytes are kept";
        delete e;
    }
    {
        VXJPEG::Impl::JPEGSizeEstimator estimator;
        const uint8_t block[100] = {};
        estimator.WriteThrough(block, 100);
        EXPECT_EQ(100u, estimator.fTotal);
        EXPECT_EQ(0u, estimator.fLength);
        // More bytes than one buffer holds, so the total must add up over a full buffer and the
        // remainder that Flush brings in: 100 + 70000.
        for (int i = 0; i < 70000; ++i) estimator.PutByte(0);
        estimator.Flush();
        EXPECT_EQ(70100u, estimator.fTotal);
    }
}

TEST_F(JPEGEncoderEntropyTest, SegmentLengths) {
    Capture capture;
    JPEGEncoder* e = Make(&capture);
    // DQT with tables 0 and 2; a value of 300 goes out as its low byte.
    for (int t : {0, 2}) {
        e->fQuant[t].fPresent = 1;
        for (int k = 0; k < 64; ++k) e->fQuant[t].fDivisors[k] = float(k + 1 + t);
    }
    e->fQuant[2].fDivisors[0] = 300;
    e->WriteDQT(0);
    e->fStream->Flush();
    const Bytes& b = capture.bytes;
    // Two marker bytes, then a length of 132 that counts itself: 2 + 2 x (1 + 64). The first
    // values are 1, 2, 9 because zig-zag positions 0, 1, 2 are natural positions 0, 1, 8.
    ASSERT_EQ(2u + 132u, b.size());
    EXPECT_EQ((Bytes{0xFF, 0xDB, 0, 132, 0x00, 1, 2, 9}), Bytes(b.begin(), b.begin() + 8));
    EXPECT_EQ(0x02, b[4 + 65]);
    // 300 is 0x12C, and its low byte 0x2C is 44.
    EXPECT_EQ(44, b[4 + 66]);
    // 16-bit precision: 64 x 2 bytes per table.
    capture.bytes.clear();
    e->WriteDQT(1);
    e->fStream->Flush();
    EXPECT_EQ(2u + 2u + 2u * 129u, capture.bytes.size());
    // The high half of this byte is the precision, 1 for 16 bits, and the low half the table
    // number. The value 300 follows in full, high byte first.
    EXPECT_EQ(0x12, capture.bytes[4 + 129]);
    EXPECT_EQ(0x01, capture.bytes[4 + 130]);
    EXPECT_EQ(0x2C, capture.bytes[4 + 131]);
    // DHT with two DC and two AC pre-trained tables: 2 + 4 x 17 + 348.
    e->fDCTables[1].fInUse = e->fACTables[1].fInUse = 1;
    e->BuildHuffmanTables();
    capture.bytes.clear();
    e->WriteDHT();
    e->fStream->Flush();
    // The 348 symbols are 2 x 12 for DC and 2 x 162 for AC; the 17 bytes per table are its
    // identifier and 16 length counts.
    ASSERT_EQ(2u + 418u, capture.bytes.size());
    EXPECT_EQ(418, capture.bytes[2] << 8 | capture.bytes[3]);
    EXPECT_EQ(0x00, capture.bytes[4]);
    // A DC table takes 17 + 12 = 29 bytes and an AC table 17 + 162 = 179, which gives the offsets
    // of the identifiers. The high half of an identifier is 0 for DC and 1 for AC, and the DC
    // tables come first.
    EXPECT_EQ(0x01, capture.bytes[4 + 29]);
    EXPECT_EQ(0x10, capture.bytes[4 + 58]);
    EXPECT_EQ(0x11, capture.bytes[4 + 58 + 179]);
    delete e;
}

}  // namespace

namespace {

using VXJPEG::Impl::JPEGFrameParams;

// Row r, column c of table t of a record, natural order.
int At(const JPEGFrameParams& p, int t, int r, int c) { return p.fTables[t][r * 8 + c]; }

TEST(JPEGEncoderFrameParams, PresetsByLevelAndImageSize) {
    JPEGFrameParams large{}, small{}, wide{}, tall{};
    // The large set needs both sides to reach 1300. Area does not decide: 1299 x 5000 has far more
    // pixels than 1300 x 1300 and still gets the small set.
    large.SetPreset(3, 3, JPEGMakeDimensions(1300, 1300, 3));
    small.SetPreset(3, 3, JPEGMakeDimensions(1299, 5000, 3));
    wide.SetPreset(3, 3, JPEGMakeDimensions(5000, 1299, 3));
    tall.SetPreset(3, 3, JPEGMakeDimensions(1299, 1299, 3));
    // Row 0 of luminance level 3 in each set.
    const int largeRow[8] = {18, 14, 22, 35, 44, 39, 34, 17}, smallRow[8] = {18, 14, 14, 21, 30, 35, 34, 17};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(largeRow[c], At(large, 0, 0, c));
        EXPECT_EQ(smallRow[c], At(small, 0, 0, c));
        EXPECT_EQ(smallRow[c], At(wide, 0, 0, c));
        EXPECT_EQ(smallRow[c], At(tall, 0, 0, c));
    }
    EXPECT_EQ(20, At(small, 1, 0, 0)) << "small chrominance level 3";
    EXPECT_EQ(25, At(small, 1, 1, 1));
    for (int level = 0; level <= 12; ++level) {
        SCOPED_TRACE(level);
        JPEGFrameParams a{}, b{};
        a.SetPreset(level, 4, JPEGMakeDimensions(2000, 2000, 4));
        b.SetPreset(level, 4, JPEGMakeDimensions(100, 100, 4));
        for (int t = 0; t < 2; ++t)
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    EXPECT_EQ(At(a, t, r, c), At(a, t, c, r)) << "symmetric";
                    if (level <= 2) {
                        EXPECT_EQ(At(a, t, r, c), At(b, t, r, c)) << "levels 0..2 shared";
                    }
                }
        // Up to level 6 the first component has factors 2 x 2 against 1 x 1 for the second and
        // third, so these are halved both ways; from level 7 on all are equal. The fourth
        // component is sampled like the first but uses table 1.
        const uint8_t f = level <= 6 ? 2 : 1;
        EXPECT_EQ(2, a.fTableCount);
        const uint8_t expect[4][3] = {{f, f, 0}, {1, 1, 1}, {1, 1, 1}, {f, f, 1}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(expect[i][0], a.fComponents[i].h);
            EXPECT_EQ(expect[i][1], a.fComponents[i].v);
            EXPECT_EQ(expect[i][2], a.fComponents[i].tq);
        }
        JPEGFrameParams grey{};
        // A single component keeps factors 1 x 1 even at the levels where colour images use 2 x 2.
        grey.SetPreset(level, 1, JPEGMakeDimensions(50, 50, 1));
        EXPECT_EQ(1, grey.fTableCount);
        EXPECT_EQ(1, grey.fComponents[0].h);
        EXPECT_EQ(1, grey.fComponents[0].v);
    }
    JPEGFrameParams finest{};
    finest.SetPreset(12, 3, JPEGMakeDimensions(1400, 1400, 3));
    EXPECT_EQ(1, At(finest, 0, 0, 0));
    EXPECT_EQ(3, At(finest, 0, 7, 7));
    EXPECT_EQ(3, At(finest, 1, 7, 7));
}

TEST(JPEGEncoderFrameParams, CallerTablesOnePerComponent) {
    JPEGTablesInfo tables{};
    // Caller tables are in zig-zag order and the record's in natural order, so the running numbers
    // show where an entry ends up. Only the first table is filled, yet all three components must
    // receive its values, each under its own table number.
    for (int k = 0; k < 64; ++k) tables.quant[0][k] = uint16_t(k + 1);
    for (int i = 0; i < 3; ++i) tables.h[i] = tables.v[i] = 1;
    JPEGFrameParams p{};
    p.SetCallerTables(3, tables);
    EXPECT_EQ(3, p.fTableCount);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, p.fComponents[i].tq);
        // Zig-zag position 2 is natural position 8.
        EXPECT_EQ(3, p.fTables[i][8]);
        // Position 63 is last in both orders, so its value stays in place.
        EXPECT_EQ(64, p.fTables[i][63]);
    }
}

}  // namespace
