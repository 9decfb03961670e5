// The MQ decoder and the integer decoders against the test-only encoder:
// round trips of random decisions in random contexts, the published test
// sequence of the coder, the byte-in rules at markers and at the end of the
// data, and integer values at the edges of every range.
#include <random>

#include "jbig2/JBIG2IntDecoders.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestWriter.h"

namespace {

using jbig2test::Bytes;
using jbig2test::IntEncoder;
using jbig2test::MQEncoder;

class JBIG2Arith : public LibraryTest {};

struct Decision {
    uint32_t cx;
    int d;
};

// Decisions drawn with per-context skews, so that states move through the
// whole table, including runs of very probable symbols.
std::vector<Decision> RandomDecisions(uint32_t seed, size_t n, uint32_t contexts) {
    std::mt19937 rng(seed);
    std::vector<double> p(contexts);
    std::uniform_real_distribution<double> unit(0, 1);
    for (auto& v : p) {
        const double u = unit(rng);
        v = u < 0.3 ? 0.001 : u < 0.6 ? 0.999 : unit(rng);
    }
    std::uniform_int_distribution<uint32_t> pick(0, contexts - 1);
    std::vector<Decision> out(n);
    for (auto& dec : out) {
        dec.cx = pick(rng);
        dec.d = unit(rng) < p[dec.cx] ? 1 : 0;
    }
    return out;
}

std::vector<int> DecodeAll(const Bytes& data, const std::vector<Decision>& decisions) {
    JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
    JBIG2ArithDecoder decoder;
    decoder.reader = &reader;
    EXPECT_EQ(0, decoder.NewContexts(16));
    decoder.InitDec();
    std::vector<int> out;
    for (const auto& dec : decisions) out.push_back(decoder.DecodePixel(dec.cx));
    return out;
}

TEST_F(JBIG2Arith, RandomDecisionsRoundTrip) {
    const struct {
        size_t n;
        uint32_t contexts;
        bool marker;
    } cases[] = {{1, 1, true}, {10, 2, true}, {5000, 1, true}, {20000, 7, false}, {50000, 1024, true}, {50000, 65536, false}};
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        for (const auto& c : cases) {
            const auto decisions = RandomDecisions(seed, c.n, c.contexts);
            MQEncoder enc;
            for (const auto& dec : decisions) enc.Encode(dec.cx, dec.d);
            const Bytes data = enc.Finish(c.marker);
            std::vector<int> got;
            const KEErrorCode code = KECatchRaise([&] { got = DecodeAll(data, decisions); });
            ASSERT_EQ(0, code) << "seed " << seed << " n " << c.n;
            std::vector<int> want;
            for (const auto& dec : decisions) want.push_back(dec.d);
            ASSERT_EQ(want, got) << "seed " << seed << " n " << c.n << " contexts " << c.contexts;
        }
    }
}

// The coder's published test sequence: 256 decisions, all in one context.
TEST_F(JBIG2Arith, PublishedTestSequence) {
    const Bytes input = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
                         0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    const Bytes coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB,
                         0x86, 0xF4, 0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
    std::vector<Decision> decisions;
    for (uint8_t byte : input)
        for (int k = 7; k >= 0; --k) decisions.push_back({0, (byte >> k) & 1});
    MQEncoder enc;
    for (const auto& dec : decisions) enc.Encode(dec.cx, dec.d);
    EXPECT_EQ(coded, enc.Finish());
    std::vector<int> got;
    ASSERT_EQ(0, KECatchRaise([&] { got = DecodeAll(coded, decisions); }));
    for (size_t i = 0; i < decisions.size(); ++i) ASSERT_EQ(decisions[i].d, got[i]) << i;
}

// Byte-in: 0xFF followed by a byte up to 0x8F is data (7 bits), above 0x8F
// it is a marker that feeds 0xFF00 and is never read past.
TEST_F(JBIG2Arith, ByteInAtMarkersAndEnd) {
    const struct {
        Bytes data;
        uint32_t C;
        int32_t counter;
        uint32_t position;
    } cases[] = {
        {{0x12, 0xFF, 0x90, 0x55}, (0x12u << 16 | 0xFFu << 8) << 7, 1, 2},
        {{0xFF, 0x8F, 0x55}, ((0xFFu << 16) + (0x8Fu << 9)) << 7, 0, 2},
        {{0xFF, 0x90, 0x55}, (0xFFu << 16 | 0xFF00u) << 7, 1, 1},
        {{0x12}, (0x12u << 16 | 0xFF00u) << 7, 1, 1},
    };
    for (const auto& c : cases) {
        JBIG2ByteReader reader(c.data.data(), uint32_t(c.data.size()));
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        ASSERT_EQ(0, KECatchRaise([&] { decoder.InitDec(); }));
        EXPECT_EQ(c.C, decoder.C);
        EXPECT_EQ(c.counter, decoder.counter);
        EXPECT_EQ(c.position, reader.position);
        EXPECT_EQ(0x8000u, decoder.A);
    }
    // No data at all.
    JBIG2ByteReader empty(nullptr, 0);
    JBIG2ArithDecoder decoder;
    decoder.reader = &empty;
    EXPECT_EQ(kJBIG2OutOfData, KECatchRaise([&] { decoder.InitDec(); }));
}

// Bytes after a marker belong to whatever follows the coded data: they never
// change the decisions, and the reader stays on the marker.
TEST_F(JBIG2Arith, NeverReadsPastMarker) {
    const auto decisions = RandomDecisions(9, 3000, 16);
    MQEncoder enc;
    for (const auto& dec : decisions) enc.Encode(dec.cx, dec.d);
    const Bytes data = enc.Finish();
    Bytes withTail = data;
    for (int i = 0; i < 8; ++i) withTail.push_back(uint8_t(0x31 * i));
    std::vector<int> plain, tailed;
    ASSERT_EQ(0, KECatchRaise([&] { plain = DecodeAll(data, decisions); }));
    ASSERT_EQ(0, KECatchRaise([&] { tailed = DecodeAll(withTail, decisions); }));
    EXPECT_EQ(plain, tailed);

    JBIG2ByteReader reader(withTail.data(), uint32_t(withTail.size()));
    JBIG2ArithDecoder decoder;
    decoder.reader = &reader;
    ASSERT_EQ(0, decoder.NewContexts(16));
    ASSERT_EQ(0, KECatchRaise([&] {
        decoder.InitDec();
        for (const auto& dec : decisions) decoder.DecodePixel(dec.cx);
    }));
    EXPECT_LE(reader.position, data.size() - 1);
    EXPECT_LE(decoder.fills, 4u);
}

// Data cut short feeds 1-bits; decoding on and on stops with the out-of-data
// code after a bounded number of fills instead of producing decisions for
// ever (very probable decisions take a fraction of a bit each, so the bound
// on decisions is a few million).
TEST_F(JBIG2Arith, DecodingPastTheEndStops) {
    const Bytes data = {0x5A, 0x13};
    JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
    JBIG2ArithDecoder decoder;
    decoder.reader = &reader;
    ASSERT_EQ(0, decoder.NewContexts(16));
    uint64_t decisions = 0;
    const KEErrorCode code = KECatchRaise([&] {
        decoder.InitDec();
        for (;;) {
            decoder.DecodePixel(uint32_t(decisions % 3));
            ++decisions;
        }
    });
    EXPECT_EQ(kJBIG2OutOfData, code);
    EXPECT_LT(decisions, 5000000u);

    // A context index beyond the table, and a corrupted state, are refused.
    JBIG2ContextSet small;
    ASSERT_EQ(0, small.Alloc(2));
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { decoder.Decode(&small, 4); }));
    small.state[1] = 47;
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { decoder.Decode(&small, 1); }));
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { decoder.Decode(nullptr, 0); }));
}

TEST_F(JBIG2Arith, IntegersRoundTrip) {
    struct Value {
        uint32_t proc;
        int64_t value;
        bool oob;
    };
    std::vector<Value> values;
    const int64_t edges[] = {0, 1, 3, 4, 19, 20, 83, 84, 339, 340, 4435, 4436, 70000, 2147483647};
    for (uint32_t proc : {kIADH, kIADS, kIADT, kIARDX, kIAAI})
        for (int64_t e : edges) {
            values.push_back({proc, e, false});
            if (e) values.push_back({proc, -e, false});
        }
    values.push_back({kIADS, 0, true});
    values.push_back({kIAFS, 0, false});
    values.push_back({kIAFS, 0, true});
    std::mt19937 rng(4);
    std::uniform_int_distribution<int64_t> any(-100000, 100000);
    for (int i = 0; i < 2000; ++i) values.push_back({uint32_t(i % 14 == 6 ? 7 : i % 14), any(rng) >> (i % 17), false});

    MQEncoder mq(20);
    IntEncoder enc(mq);
    for (const auto& v : values) enc.Encode(v.proc, v.value, v.oob);
    const Bytes data = mq.Finish();

    JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
    JBIG2ArithDecoder decoder;
    decoder.reader = &reader;
    JBIG2IntDecoders set;
    JBIG2IntDecodersClear(&set);
    ASSERT_EQ(0, JBIG2IntDecodersAlloc(&set, 0));
    set.decoder = &decoder;
    ASSERT_EQ(0, KECatchRaise([&] {
        decoder.InitDec();
        for (size_t i = 0; i < values.size(); ++i) {
            uint16_t oob = 0;
            const int32_t got = JBIG2IntDecode(&set, values[i].proc, &oob);
            ASSERT_EQ(values[i].oob ? 1 : 0, oob) << i;
            if (!values[i].oob) {
                ASSERT_EQ(values[i].value, got) << i;
            }
        }
    }));
}

// The 32-bit range wraps modulo 2^32: 4436 + 0xFFFFFFFF is 4435.
TEST_F(JBIG2Arith, WideRangeWraps) {
    MQEncoder mq(20);
    // S = 0, five 1 prefix bits, then 32 one bits, written by hand.
    uint32_t prev = 1;
    auto bit = [&](int d) {
        mq.Encode(prev, d);
        prev = prev < 256 ? (prev << 1) | uint32_t(d) : (((prev << 1) | uint32_t(d)) & 255) | 256;
    };
    bit(0);
    for (int i = 0; i < 5; ++i) bit(1);
    for (int i = 0; i < 32; ++i) bit(1);
    const Bytes data = mq.Finish();
    JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
    JBIG2ArithDecoder decoder;
    decoder.reader = &reader;
    JBIG2IntDecoders set;
    ASSERT_EQ(0, JBIG2IntDecodersAlloc(&set, 3));
    set.decoder = &decoder;
    int32_t got = 0;
    ASSERT_EQ(0, KECatchRaise([&] {
        decoder.InitDec();
        got = JBIG2IntDecode(&set, kIADH, nullptr);
    }));
    EXPECT_EQ(4435, got);
}

TEST_F(JBIG2Arith, SymbolIds) {
    for (uint32_t codeLength : {0u, 1u, 5u, 13u}) {
        std::mt19937 rng(codeLength);
        std::vector<uint32_t> ids(500);
        for (auto& id : ids) id = codeLength ? rng() & ((1u << codeLength) - 1) : 0;
        MQEncoder mq(20);
        IntEncoder enc(mq, codeLength);
        for (uint32_t id : ids) enc.EncodeId(id);
        enc.Encode(kIADT, -77);  // something after the IDs, so that data exists
        const Bytes data = mq.Finish();
        JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        JBIG2IntDecoders set;
        ASSERT_EQ(0, JBIG2IntDecodersAlloc(&set, codeLength));
        EXPECT_EQ(uint32_t(1) << codeLength, set.tables[kIAID].Size());
        set.decoder = &decoder;
        ASSERT_EQ(0, KECatchRaise([&] {
            decoder.InitDec();
            for (uint32_t id : ids) ASSERT_EQ(int32_t(id), JBIG2IntDecode(&set, kIAID, nullptr));
            ASSERT_EQ(-77, JBIG2IntDecode(&set, kIADT, nullptr));
        }));
    }
    JBIG2IntDecoders set;
    EXPECT_EQ(kJBIG2BadParams, JBIG2IntDecodersAlloc(&set, 32));
    EXPECT_EQ(kJBIG2NoMemory, JBIG2IntDecodersAlloc(&set, 31));
}

}  // namespace
