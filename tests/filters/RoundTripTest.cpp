// Every filter pair with random data cut at random places in both
// directions, stacked chains, and the counted-pointer factories.
#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KEFilterFactories.h"
#include "filters/KEFlate.h"
#include "filters/KEIdentityFilter.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

using namespace filtertest;

// Sends data through an encoder, decodes the result and compares it with the input. The kPairs
// table puts each encoder and its decoder behind one pair of signatures, so one test can walk the
// whole table and another can draw random chains from it. A Sink collects the encoded bytes and a
// ChunkedSource hands them to the decoder in pieces. An encoder must be closed, or lose its last
// reference, before the sink's bytes are complete. The last test takes the same path through
// counted stream objects and checks that references and handles are returned.
class RoundTrip : public LibraryTest {};

// The lambdas in the table capture nothing, which is what lets them convert to these plain
// function pointers. Parameter records built inside them die when the lambda returns, so an open
// call has to take what it needs before it returns.
struct Pair {
    const char* name;
    KEStm (*encode)(KEStm destination, uint16_t options);
    KEStm (*decode)(KEStm source, uint16_t options);
};

// Both directions build their record here because a decoder can only undo the predictor that the
// encoder applied. Changing the predictor in one direction alone would break the pair.
KEFlateParams FlatePng(uint16_t o) {
    KEFlateParams p{};
    p.options = o;
    p.predictor = {11, 17, 2, 8, nullptr};
    p.Effort = 3;
    return p;
}
KEFlateParams FlateTiff(uint16_t o) {
    KEFlateParams p{};
    p.options = o;
    p.predictor = {2, 5, 3, 16, nullptr};
    p.Effort = 9;
    return p;
}
// The early-change setting decides when codes grow wider, so writer and reader must agree on it.
KELZWParams LZWPlain(uint16_t o, int16_t early) {
    KELZWParams p{};
    p.options = o;
    p.predictor = {1, 1, 1, 8, nullptr};
    p.EarlyChange = early;
    return p;
}

const Pair kPairs[] = {
    {"Flate", [](KEStm d, uint16_t o) { return KEFilterOpenFlateEncodeDefault(d, o); },
     [](KEStm s, uint16_t o) { return KEFilterOpenFlateDecodeDefault(s, o); }},
    {"Flate+PNG",
     [](KEStm d, uint16_t o) {
         const KEFlateParams p = FlatePng(o);
         return KEFilterOpenFlateEncode(d, &p);
     },
     [](KEStm s, uint16_t o) {
         const KEFlateParams p = FlatePng(o);
         return KEFilterOpenFlateDecode(s, &p);
     }},
    {"Flate+TIFF16",
     [](KEStm d, uint16_t o) {
         const KEFlateParams p = FlateTiff(o);
         return KEFilterOpenFlateEncode(d, &p);
     },
     [](KEStm s, uint16_t o) {
         const KEFlateParams p = FlateTiff(o);
         return KEFilterOpenFlateDecode(s, &p);
     }},
    {"LZW", [](KEStm d, uint16_t o) { return KEFilterOpenLZWEncodeDefault(d, o); },
     [](KEStm s, uint16_t o) {
         // The encoder of this pair was opened with its defaults, so the round trip also checks
         // that those defaults produce data readable with early change 1.
         const KELZWParams p = LZWPlain(o, 1);
         return KEFilterOpenLZWDecode(s, &p);
     }},
    {"LZW early 0",
     [](KEStm d, uint16_t o) {
         const KELZWParams p = LZWPlain(o, 0);
         return KEFilterOpenLZWEncode(d, &p);
     },
     [](KEStm s, uint16_t o) {
         const KELZWParams p = LZWPlain(o, 0);
         return KEFilterOpenLZWDecode(s, &p);
     }},
    {"RunLength",
     [](KEStm d, uint16_t o) {
         // The second field is the record length; 0 means runs are not split at record boundaries.
         const KERunLengthEncodeParams p{o, 0};
         return KEFilterOpenRunLengthEncode(d, &p);
     },
     [](KEStm s, uint16_t o) {
         const KEFilterParams p{o};
         return KEFilterOpenRunLengthDecode(s, &p);
     }},
    {"ASCII85",
     [](KEStm d, uint16_t o) {
         const KEFilterEndMarkerParams p{o, 0};
         return KEFilterOpenASCII85Encode(d, &p);
     },
     [](KEStm s, uint16_t o) { return KEFilterOpenASCII85DecodeSimple(s, o); }},
    {"ASCIIHex",
     [](KEStm d, uint16_t o) {
         const KEFilterEndMarkerParams p{o, 0};
         return KEFilterOpenASCIIHexEncode(d, &p);
     },
     [](KEStm s, uint16_t o) { return KEFilterOpenASCIIHexDecode(s, o); }},
    {"Identity",
     [](KEStm d, uint16_t o) {
         const KEFilterParams p{o};
         return KEFilterOpenIdentityEncode(d, &p);
     },
     [](KEStm s, uint16_t o) {
         const KEFilterParams p{o};
         return KEFilterOpenIdentityDecode(s, &p);
     }},
};

TEST_F(RoundTrip, EveryFilterWithRandomDataAndCuts) {
    // The seed is fixed so that a failing round can be repeated. All pairs share this generator,
    // so adding, removing or moving a draw changes the data of everything after it.
    std::mt19937 rng(81);
    for (const Pair& pair : kPairs) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(testing::Message() << pair.name << " round " << round);
            // Rounds 0 to 5 stay at 3000 bytes or less and rounds 6 to 11 go up to 90000. The
            // lower bound of 0 allows empty input too.
            const size_t size = size_t(std::uniform_int_distribution<int>(0, round < 6 ? 3000 : 90000)(rng));
            const Bytes data = round % 2 ? RandomBytes(rng, size) : PatternedBytes(rng, size);
            const uint32_t seed = uint32_t(rng());

            Sink sink(1, std::uniform_int_distribution<int32_t>(1, 2000)(rng), seed);
            // Options 0 leaves the sink's stream open when the encoder closes, so the sink can
            // still be finished below.
            KEStm encoder = pair.encode(sink.stm(), 0);
            ASSERT_NE(nullptr, encoder);
            WriteAll(encoder, data, seed, std::uniform_int_distribution<int32_t>(1, 9000)(rng), round % 3 == 0);
            // The close must come before Finish, since an encoder writes its last partial group
            // and end marker only when it is closed.
            ASSERT_EQ(0, KEStmClose(encoder));
            const Bytes encoded = sink.Finish();

            const int32_t chunk = std::uniform_int_distribution<int32_t>(1, 5000)(rng);
            // The lambda confines source and decoder to one scope: the decoder is closed while its
            // source still exists, and only the collected result leaves.
            const Decoded out = [&] {
                ChunkedSource source(encoded, Chunks(1, chunk, seed));
                KEStm decoder = pair.decode(source.stm(), 0);
                Decoded d = ReadAll(decoder, ReadMode(round % 3), seed);
                KEStmClose(decoder);
                return d;
            }();
            EXPECT_FALSE(out.failed());
            // A wrong length stops the test here. The contents are then compared as a plain bool,
            // so a mismatch does not print the buffers.
            ASSERT_EQ(data.size(), out.bytes.size());
            EXPECT_TRUE(data == out.bytes);
        }
    }
}

TEST_F(RoundTrip, StackedChains) {
    std::mt19937 rng(82);
    for (int round = 0; round < 30; ++round) {
        const size_t depth = size_t(std::uniform_int_distribution<int>(2, 4)(rng));
        std::vector<const Pair*> chain;
        // Entries are drawn with replacement, so the same filter can appear twice in a chain.
        for (size_t i = 0; i < depth; ++i) chain.push_back(&kPairs[rng() % std::size(kPairs)]);
        const Bytes data = PatternedBytes(rng, size_t(std::uniform_int_distribution<int>(0, 20000)(rng)));

        // Encoders write through each other down to the sink; each closes
        // the next.
        Sink sink(1, 300, uint32_t(round));
        // Release gives the stream away because the encoder next to it is opened with options 1
        // and will close it.
        KEStm top = sink.Release();
        for (const Pair* p : chain) top = p->encode(top, 1);
        WriteAll(top, data, uint32_t(round), 2000);
        ASSERT_EQ(0, KEStmClose(top));

        ChunkedSource source(sink.data(), Chunks(1, 700, uint32_t(round)));
        KEStm bottom = source.Release();
        // The chain is walked in the same order as for encoding. With chain A, B the data passes
        // through B, then A, then reaches the sink; here A is opened on the source first and B
        // reads from A, so the outermost coding is removed first.
        for (const Pair* p : chain) bottom = p->decode(bottom, 1);
        const Decoded out = ReadAll(bottom, ReadMode::kRandom, uint32_t(round));
        EXPECT_EQ(0, KEStmClose(bottom));
        EXPECT_FALSE(out.failed());
        EXPECT_TRUE(data == out.bytes) << round;
    }
}

TEST_F(RoundTrip, CountedPointerFactories) {
    std::mt19937 rng(83);
    const Bytes data = PatternedBytes(rng, 30000);
    Sink sink(1, 1000, 3);
    {
        // The sink's stream as a stream object, encoded through Flate.
        KEIOStmPtr destination;
        KEIOStmFromKEStm(destination, sink.stm(), 1);
        KEIOStmPtr encoder;
        KEIOStmNewFlateEncode(encoder, destination, nullptr);
        encoder->Write(data.data(), int32_t(data.size()));
        EXPECT_EQ(0, encoder->state);
    }  // the last reference finishes the encoder
    // Taking the bytes inside the block above would miss what the encoder writes as it finishes.
    const Bytes encoded = sink.Finish();

    KEIOStmPtr memory;
    KEIOStmNewMemoryReader(memory, encoded.data(), int32_t(encoded.size()), nullptr, nullptr);
    KEIOStmPtr decoder;
    KEIOStmNewFlateDecode(decoder, memory, nullptr);
    // The ten spare bytes expose a decoder that delivers too much: the read asks for 30010 bytes
    // and the count must be exactly 30000.
    Bytes out(data.size() + 10);
    decoder->Read(out.data(), int32_t(out.size()));
    EXPECT_EQ(int32_t(data.size()), decoder->GetLastCount());
    out.resize(data.size());
    EXPECT_TRUE(out == data);
    // The decoder has to go before the counts are checked, because it holds a reference to the
    // memory stream while it lives. Afterwards only the test's own pointer remains.
    decoder.Reset();
    EXPECT_EQ(1, memory->refCount) << "the filter gave its handle back";
    EXPECT_EQ(0, memory->handlesOut);

    // Parameters the filter refuses give a dead stream and keep no handle.
    KELZWParams bad{};
    bad.literalBits = 12;
    KEIOStmNewLZWDecode(decoder, memory, &bad);
    char byte;
    // The stream is already dead, so the mask is cleared before the read and the checks go by the
    // byte count.
    decoder->exceptionMask = 0;
    decoder->Read(&byte, 1);
    EXPECT_EQ(0, decoder->GetLastCount());
    EXPECT_EQ(0, memory->handlesOut);
}

}  // namespace
