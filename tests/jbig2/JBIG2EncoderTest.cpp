// The encoder: MQ coding, integer and symbol ID coding and template-0
// generic regions against the test writer's independent coders and our
// decoders; whole pages from JBIG2EncodePage decoded by our page decoder and
// by jbig2dec; segment layout, refusals and failures.
#include <cstring>
#include <random>

#include "jbig2/JBIG2ArithEncoder.h"
#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/JBIG2GenericRegion.h"
#include "jbig2/JBIG2IntEncoder.h"
#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/JBIG2SegmentWriter.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

class JBIG2Encoder : public LibraryTest {};

Bytes Contents(const JBIG2EncBuffer& b) { return Bytes(b.bytes, b.bytes + b.length); }

// ---- MQ coding ----

struct Decision {
    uint32_t cx;
    int d;
};

std::vector<Decision> RandomDecisions(uint32_t seed, size_t count, uint32_t contexts, double ones) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> cx(0, contexts - 1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Decision> out(count);
    for (Decision& d : out) {
        d.cx = cx(rng);
        // Each context leans its own way, so states climb and switch.
        const double p = (d.cx & 1) ? ones : 1 - ones;
        d.d = unit(rng) < p ? 1 : 0;
    }
    return out;
}

// Codes the decisions after the given header bytes.
Bytes EncodeDecisions(const std::vector<Decision>& decisions, const Bytes& header, uint32_t bits = 16) {
    JBIG2EncBuffer out;
    EXPECT_EQ(0, JBIG2EncBufferCreate(&out, 16));
    EXPECT_EQ(0, JBIG2EncBufferPutBytes(&out, header.data(), uint32_t(header.size())));
    JBIG2ArithEncoder coder;
    EXPECT_EQ(0, coder.AllocContexts(bits));
    coder.Start(&out);
    for (const Decision& d : decisions) coder.Encode(coder.Contexts(), d.cx, d.d);
    EXPECT_EQ(0, coder.Flush());
    return Contents(out);
}

// Decodes n decisions in the given contexts; the raise code goes to *code.
std::vector<int> DecodeDecisions(const Bytes& data, const std::vector<Decision>& decisions, KEErrorCode* code,
                                 uint32_t bits = 16) {
    std::vector<int> out;
    *code = KECatchRaise([&] {
        JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        ASSERT_EQ(0, decoder.NewContexts(bits));
        decoder.InitDec();
        for (const Decision& d : decisions) out.push_back(decoder.DecodePixel(d.cx));
    });
    return out;
}

TEST_F(JBIG2Encoder, MQCodingMatchesTheTestCoderAndDecodes) {
    const struct {
        uint32_t seed;
        size_t count;
        uint32_t contexts;
        double ones;
    } cases[] = {
        {1, 0, 1, 0.5},        // nothing coded: only the flush
        {2, 1, 1, 1.0},        // a single LPS
        {3, 5000, 1, 0.5},     // one context, no skew
        {4, 20000, 1, 0.002},  // long MPS runs: many carries and 0xFF bytes
        {5, 20000, 64, 0.05},
        {6, 50000, 65536, 0.3},
        {7, 30000, 4, 0.999},
    };
    for (const auto& c : cases) {
        const std::vector<Decision> decisions = RandomDecisions(c.seed, c.count, c.contexts, c.ones);
        const Bytes coded = EncodeDecisions(decisions, {});
        MQEncoder oracle;
        for (const Decision& d : decisions) oracle.Encode(d.cx, d.d);
        EXPECT_EQ(oracle.Finish(), coded) << "seed " << c.seed;
        ASSERT_GE(coded.size(), 2u);
        EXPECT_EQ(0xFF, coded[coded.size() - 2]);
        EXPECT_EQ(0xAC, coded.back());
        KEErrorCode code = 0;
        const std::vector<int> decoded = DecodeDecisions(coded, decisions, &code);
        ASSERT_EQ(0, code) << "seed " << c.seed;
        for (size_t i = 0; i < decisions.size(); ++i)
            ASSERT_EQ(decisions[i].d, decoded[i]) << "seed " << c.seed << " decision " << i;
    }
}

// The coder takes the last header byte back and writes it again in front of
// its data, with no carry reaching it; after a 0xFF it counts 13 bits to
// the first byte out and takes that byte's 7-bit path, which gives the same
// data.
TEST_F(JBIG2Encoder, MQCodingAfterAHeaderByte) {
    const std::vector<Decision> decisions = RandomDecisions(11, 3000, 16, 0.1);
    MQEncoder oracle;
    for (const Decision& d : decisions) oracle.Encode(d.cx, d.d);
    const Bytes plain = oracle.Finish();
    for (uint8_t last : {uint8_t(0x00), uint8_t(0x26), uint8_t(0xFE), uint8_t(0xFF)}) {
        const Bytes header = {0x12, 0x34, last};
        const Bytes coded = EncodeDecisions(decisions, header);
        ASSERT_GT(coded.size(), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), coded.begin())) << int(last);
        const Bytes data(coded.begin() + 3, coded.end());
        EXPECT_EQ(plain, data) << int(last);
        KEErrorCode code = 0;
        const std::vector<int> decoded = DecodeDecisions(data, decisions, &code);
        ASSERT_EQ(0, code);
        for (size_t i = 0; i < decisions.size(); ++i) ASSERT_EQ(decisions[i].d, decoded[i]) << int(last) << " " << i;
    }
    // Nothing coded: the header byte again, then the flush bytes.
    const Bytes empty = EncodeDecisions({}, {0x26});
    MQEncoder none;
    Bytes expected = {0x26};
    const Bytes flushed = none.Finish();
    expected.insert(expected.end(), flushed.begin(), flushed.end());
    EXPECT_EQ(expected, empty);
}

// A buffer that cannot grow ends the coding with 3 and is never written
// past its capacity.
TEST_F(JBIG2Encoder, MQCodingIntoAFullBufferFails) {
    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 40));
    out.growth = 0;
    ASSERT_EQ(0, JBIG2EncBufferPutByte(&out, 0x26));
    JBIG2ArithEncoder coder;
    ASSERT_EQ(0, coder.AllocContexts(16));
    coder.Start(&out);
    for (const Decision& d : RandomDecisions(3, 5000, 1, 0.5)) coder.Encode(coder.Contexts(), d.cx, d.d);
    EXPECT_EQ(kJBIG2NoMemory, coder.Flush());
    EXPECT_EQ(40u, out.length);
    EXPECT_EQ(40u, out.capacity);
}

// ---- integers and symbol IDs ----

TEST_F(JBIG2Encoder, IntegersAndSymbolIdsRoundTrip) {
    // Values at every range boundary, both signs, out of band, extremes.
    std::vector<int32_t> values = {0,    1,    3,    4,    19,   20,    83,    84,      339,      340,
                                   4435, 4436, -1,   -3,   -4,   -19,   -20,   -4436,   INT32_MAX, -INT32_MAX,
                                   kJBIG2OOB, 7, 100000, -100000};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> small(-400, 400), any(-INT32_MAX, INT32_MAX);
    for (int i = 0; i < 300; ++i) values.push_back(i % 3 ? small(rng) : any(rng));

    for (uint32_t codeLength : {0u, 1u, 5u, 12u}) {
        struct Item {
            uint32_t proc;
            int32_t value;
        };
        std::vector<Item> items;
        for (size_t i = 0; i < values.size(); ++i) {
            items.push_back({uint32_t(i % 6), values[i]});
            if (codeLength) items.push_back({kIAID, int32_t(uint32_t(values[i]) & ((1u << codeLength) - 1))});
        }
        JBIG2EncBuffer out;
        ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 64));
        JBIG2ArithEncoder coder;
        coder.Start(&out);
        JBIG2IntEncoder ie;
        ASSERT_EQ(0, JBIG2IntEncoderCreate(&ie, codeLength, &coder));
        MQEncoder mq(19);
        IntEncoder oracle(mq, codeLength);
        for (const Item& it : items) {
            ASSERT_EQ(0, JBIG2IntEncoderEncode(&ie, it.proc, it.value));
            if (it.proc == kIAID)
                oracle.EncodeId(uint32_t(it.value));
            else
                oracle.Encode(it.proc, it.value, it.value == kJBIG2OOB);
        }
        ASSERT_EQ(0, coder.Flush());
        const Bytes coded = Contents(out);
        EXPECT_EQ(mq.Finish(), coded) << "code length " << codeLength;

        KEErrorCode code = KECatchRaise([&] {
            JBIG2ByteReader reader(coded.data(), uint32_t(coded.size()));
            JBIG2ArithDecoder decoder;
            decoder.reader = &reader;
            decoder.InitDec();
            JBIG2IntDecoders dec;
            dec.decoder = &decoder;
            ASSERT_EQ(0, JBIG2IntDecodersAlloc(&dec, codeLength));
            for (size_t i = 0; i < items.size(); ++i) {
                uint16_t oob = 0;
                const int32_t v = JBIG2IntDecode(&dec, items[i].proc, &oob);
                if (items[i].value == kJBIG2OOB) {
                    ASSERT_EQ(1, oob) << i;
                } else {
                    ASSERT_EQ(0, oob) << i;
                    ASSERT_EQ(items[i].value, v) << "item " << i << " proc " << items[i].proc;
                }
            }
        });
        EXPECT_EQ(0, code);
    }
}

// The bit patterns of a few values, seen through a one-context-per-bit
// reading: -1 is sign 1, prefix 0, bits 01; out of band is sign 1, prefix
// 0, bits 00; 4436 is prefix 11111 and 32 zero bits; a symbol ID with code
// length 0 codes nothing.
TEST_F(JBIG2Encoder, IntegerBitPatterns) {
    auto bitsOf = [](uint32_t proc, int32_t value, uint32_t codeLength) {
        JBIG2EncBuffer out;
        EXPECT_EQ(0, JBIG2EncBufferCreate(&out, 64));
        JBIG2ArithEncoder coder;
        coder.Start(&out);
        JBIG2IntEncoder ie;
        EXPECT_EQ(0, JBIG2IntEncoderCreate(&ie, codeLength, &coder));
        EXPECT_EQ(0, JBIG2IntEncoderEncode(&ie, proc, value));
        EXPECT_EQ(0, coder.Flush());
        // Replay the same bits through the oracle's coder one at a time.
        return Contents(out);
    };
    auto oracleBits = [](const std::vector<int>& bits) {
        MQEncoder mq(9);
        uint32_t prev = 1;
        for (int b : bits) {
            mq.Encode(prev, b);
            prev = prev < 256 ? (prev << 1) | uint32_t(b) : (((prev << 1) | uint32_t(b)) & 511) | 256;
        }
        return mq.Finish();
    };
    std::vector<int> big = {0, 1, 1, 1, 1, 1};
    big.insert(big.end(), 32, 0);
    EXPECT_EQ(oracleBits({1, 0, 0, 1}), bitsOf(kIADH, -1, 0));
    EXPECT_EQ(oracleBits({1, 0, 0, 0}), bitsOf(kIADT, kJBIG2OOB, 0));
    EXPECT_EQ(oracleBits(big), bitsOf(kIAFS, 4436, 0));
    EXPECT_EQ(oracleBits({}), bitsOf(kIAID, 5, 0));

    JBIG2IntEncoder ie;
    JBIG2ArithEncoder coder;
    EXPECT_EQ(kJBIG2BadParams, JBIG2IntEncoderEncode(&ie, kIADH, 1));  // not created
    ASSERT_EQ(0, JBIG2IntEncoderCreate(&ie, 3, &coder));
    EXPECT_EQ(kJBIG2BadParams, JBIG2IntEncoderEncode(&ie, 7, 1));
    EXPECT_EQ(kJBIG2NoMemory, JBIG2IntEncoderCreate(&ie, 31, &coder));
}

// ---- generic regions ----

JBIG2EncBitmap* ToEncBitmap(const Image& img, JBIG2EncBitmap* b) {
    EXPECT_EQ(0, JBIG2EncBitmapCreate(b, uint32_t(img.w), uint32_t(img.h)));
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x) b->SetPixel(uint32_t(x), uint32_t(y), img.Get(x, y));
    return b;
}

Bytes EncodeRegion(const JBIG2EncBitmap& b, const int8_t* at = nullptr) {
    JBIG2EncBuffer out;
    EXPECT_EQ(0, JBIG2EncBufferCreate(&out, 256));
    JBIG2ArithEncoder coder;
    EXPECT_EQ(0, coder.AllocContexts(16));
    coder.Start(&out);
    EXPECT_EQ(0, at ? coder.EncodeGenericAT(&b, at) : coder.EncodeGenericTemplate0(&b));
    EXPECT_EQ(0, coder.Flush());
    return Contents(out);
}

Image DecodeRegion(const Bytes& coded, int32_t w, int32_t h, const int32_t atX[4], const int32_t atY[4]) {
    JBIG2GenericRegionParams p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < 4; ++i) {
        p.atX[i] = atX[i];
        p.atY[i] = atY[i];
    }
    Image out;
    JBIG2Bitmap bitmap;
    const KEErrorCode code = KECatchRaise([&] {
        JBIG2ByteReader reader(coded.data(), uint32_t(coded.size()));
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        ASSERT_EQ(0, decoder.NewContexts(16));
        ASSERT_EQ(0, JBIG2BitmapCreate(&bitmap, w, h, 0));
        decoder.InitDec();
        ASSERT_EQ(0, decoder.DecodeGenericRegion(p, &bitmap));
        out = FromBitmap(bitmap);
    });
    EXPECT_EQ(0, code);
    return out;
}

TEST_F(JBIG2Encoder, GenericRegionsOfManyWidths) {
    const GenericParams nominal = Nominal(0);
    const int8_t nominalAT[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    const struct {
        int32_t w, h;
        double noise;
    } sizes[] = {{1, 1, 0.5}, {1, 40, 0.3}, {7, 9, 0.2}, {8, 8, 0.1}, {9, 13, 0.1}, {31, 5, 0.05},
                 {32, 7, 0.05}, {33, 6, 0.05}, {64, 3, 0.02}, {1000, 30, 0.02}, {333, 17, 0.0}};
    for (const auto& s : sizes) {
        const Image img = RandomImage(uint32_t(s.w * 31 + s.h), s.w, s.h, s.noise);
        JBIG2EncBitmap b;
        ToEncBitmap(img, &b);
        const Bytes coded = EncodeRegion(b);
        EXPECT_EQ(EncodeGeneric(img, nominal), coded) << s.w << "x" << s.h;
        EXPECT_TRUE(DecodeRegion(coded, s.w, s.h, nominal.atX, nominal.atY) == img) << s.w << "x" << s.h;
        // The general form with the nominal pixels codes the same bits.
        EXPECT_EQ(coded, EncodeRegion(b, nominalAT)) << s.w << "x" << s.h;
        // Spare bits set after the last pixel of each row change nothing.
        JBIG2EncBitmapSetTailBits(&b, 1);
        EXPECT_EQ(coded, EncodeRegion(b)) << s.w << "x" << s.h;
    }
}

TEST_F(JBIG2Encoder, GenericRegionsWithOtherATPixels) {
    const struct {
        int8_t at[8];
    } cases[] = {
        {{-1, -1, 4, -1, -5, -3, 7, -4}},
        {{-4, 0, -3, -1, 2, -2, -2, -2}},
        {{-128, -1, 127, -1, 0, -128, -20, 0}},
    };
    for (const auto& c : cases) {
        const Image img = RandomImage(77, 150, 40, 0.05);
        JBIG2EncBitmap b;
        ToEncBitmap(img, &b);
        GenericParams p = Nominal(0);
        for (int i = 0; i < 4; ++i) {
            p.atX[i] = c.at[2 * i];
            p.atY[i] = c.at[2 * i + 1];
        }
        const Bytes coded = EncodeRegion(b, c.at);
        EXPECT_EQ(EncodeGeneric(img, p), coded) << int(c.at[0]);
        EXPECT_TRUE(DecodeRegion(coded, img.w, img.h, p.atX, p.atY) == img) << int(c.at[0]);
    }
}

// The fixed pattern dictionary: the 17 patterns (pattern g with g black
// pixels, each the previous one plus one pixel) coded side by side with the
// pattern dictionary's AT pixels give its 24 coded bytes.
TEST_F(JBIG2Encoder, PatternDictionaryBytesCodeTheSeventeenPatterns) {
    const int order[16][2] = {{2, 1}, {2, 2}, {3, 1}, {2, 0}, {1, 1}, {3, 2}, {3, 0}, {1, 2},
                              {1, 0}, {2, 3}, {3, 3}, {1, 3}, {0, 3}, {0, 0}, {0, 2}, {0, 1}};
    Image collective(68, 4);
    for (int g = 1; g <= 16; ++g)
        for (int k = 0; k < g; ++k) collective.Set(4 * g + order[k][1], order[k][0], 1);
    JBIG2EncBitmap b;
    ToEncBitmap(collective, &b);
    const int8_t at[8] = {-4, 0, -3, -1, 2, -2, -2, -2};
    const Bytes expected = {0x9E, 0x52, 0x76, 0x0B, 0xA7, 0x63, 0x02, 0x6E, 0x19, 0x93, 0x21, 0x68,
                            0x5F, 0xFF, 0x45, 0x86, 0x0D, 0x43, 0xE9, 0xDE, 0x28, 0xDF, 0xFF, 0xAC};
    EXPECT_EQ(expected, EncodeRegion(b, at));
}

}  // namespace
