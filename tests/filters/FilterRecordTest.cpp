// What all filters share: the held-back byte and unget at the end, owned
// blocks, closing with and without the source, and failures of the
// destination.
#include <memory>

#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KEFilter.h"
#include "filters/KEFlate.h"
#include "filters/KEIdentityFilter.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

using namespace filtertest;

// Runs filters over small streams and looks at the flags, the unget entry and the result of each
// close, besides the bytes. Decoders read from a ChunkedSource or a SpyStream; encoders write to a
// Sink or a SpyStream, whose close counter tells whether the filter closed its neighbour. With
// options 0, or without parameters, the neighbour stays open and belongs to the test's helper, so
// each filter is closed before its helper goes away. The encoder tests walk one table of openers,
// so that the same rule is checked for each entry.
class FilterRecord : public LibraryTest {};

TEST_F(FilterRecord, OneByteOfOutputThenEndAndOneUngetAtTheEnd) {
    // RunLength "x" alone: one literal byte.
    Bytes encoded = {0, 'x', 128};
    ChunkedSource source(encoded, Whole());
    KEStm decoder = KEFilterOpenRunLengthDecode(source.stm(), nullptr);
    ASSERT_NE(nullptr, decoder);
    EXPECT_EQ('x', KEStmGetc(decoder));
    // The 128 in the encoded bytes is RunLength's end mark, so this is a proper end: the EOF flag
    // goes up and the error flag stays down.
    EXPECT_EQ(-1, KEStmGetc(decoder));
    EXPECT_TRUE(decoder->flags & KE_STM_FLAG_EOF);
    EXPECT_FALSE(decoder->flags & KE_STM_FLAG_ERROR);

    // Put back at the end, a byte waits for the next fill; a second one goes
    // in front of it.
    EXPECT_EQ('x', decoder->procs->unget('x', decoder));
    // There is data to read again, so the end flag has to be cleared; it comes back only after
    // both returned bytes have been read, last one first.
    EXPECT_FALSE(decoder->flags & KE_STM_FLAG_EOF);
    EXPECT_EQ('y', decoder->procs->unget('y', decoder));
    EXPECT_EQ('y', KEStmGetc(decoder));
    EXPECT_EQ('x', KEStmGetc(decoder));
    EXPECT_EQ(-1, KEStmGetc(decoder));
    EXPECT_TRUE(decoder->flags & KE_STM_FLAG_EOF);
    EXPECT_EQ(0, KEStmClose(decoder));
}

TEST_F(FilterRecord, TheByteBeforeTheCursorCanAlwaysBePutBack) {
    std::mt19937 rng(11);
    const Bytes data = RandomBytes(rng, 5000);
    // Chunks of 1 to 100 bytes need at least 50 fills for the 5000 bytes, so the put-backs below
    // also fall on bytes next to a chunk's edge.
    ChunkedSource source(data, Chunks(1, 100));
    KEStm decoder = KEFilterOpenIdentityDecode(source.stm(), nullptr);
    for (size_t i = 0; i < data.size(); ++i) {
        const int32_t c = KEStmGetc(decoder);
        ASSERT_EQ(data[i], c) << i;
        // Index 0 is included: a byte can be put back when it is the first one ever read.
        if (i % 7 == 0) {
            ASSERT_EQ(c, decoder->procs->unget(c, decoder)) << i;
            ASSERT_EQ(c, KEStmGetc(decoder)) << i;
        }
    }
    EXPECT_EQ(-1, KEStmGetc(decoder));
    KEStmClose(decoder);
}

TEST_F(FilterRecord, ANinthOwnedBlockIsRefused) {
    // A decoder over no source will do here, since the test allocates blocks and never reads.
    KEStm decoder = KEFilterOpenIdentityDecode(nullptr, nullptr);
    ASSERT_NE(nullptr, decoder);
    void* blocks[8];
    for (auto& block : blocks) {
        block = KEFilterAllocBuffer(decoder, 100);
        ASSERT_NE(nullptr, block);
    }
    EXPECT_EQ(nullptr, KEFilterAllocBuffer(decoder, 100));
    // Freeing one from the middle brings the count down to seven, so exactly one more request can
    // succeed.
    KEFilterFreeBuffer(decoder, blocks[3]);
    EXPECT_NE(nullptr, KEFilterAllocBuffer(decoder, 100)) << "a freed slot is used again";
    EXPECT_EQ(nullptr, KEFilterAllocBuffer(nullptr, 100));
    KEStmClose(decoder);  // frees all eight
}

TEST_F(FilterRecord, OptionsDecideWhetherClosingClosesTheSource) {
    for (uint16_t options : {uint16_t(0), uint16_t(1)}) {
        std::unique_ptr<SpyStream> spy(SpyStream::Reader(ToBytes("abc")));
        const KEFilterParams params{options};
        KEStm decoder = KEFilterOpenRunLengthDecode(spy->stm(), &params);
        EXPECT_EQ(0, KEStmClose(decoder));
        // The option value doubles as the expected count: 0 closes the source no times, 1 closes
        // it once.
        EXPECT_EQ(options, spy->closes());
    }
}

// Every encoder, opened over a destination and with options.
struct EncoderCase {
    const char* name;
    // The openers take their options in different forms, some as a plain argument and some inside
    // a parameter record. The small functions below bring them to this one shape, so a test can
    // loop over them.
    KEStm (*open)(KEStm destination, uint16_t options);
};

KEStm OpenFlate(KEStm d, uint16_t o) { return KEFilterOpenFlateEncodeDefault(d, o); }
KEStm OpenLZW(KEStm d, uint16_t o) { return KEFilterOpenLZWEncodeDefault(d, o); }
KEStm OpenRunLength(KEStm d, uint16_t o) {
    const KERunLengthEncodeParams p{o, 0};
    return KEFilterOpenRunLengthEncode(d, &p);
}
KEStm OpenASCII85(KEStm d, uint16_t o) {
    const KEFilterEndMarkerParams p{o, 0};
    return KEFilterOpenASCII85Encode(d, &p);
}
KEStm OpenASCIIHex(KEStm d, uint16_t o) {
    const KEFilterEndMarkerParams p{o, 0};
    return KEFilterOpenASCIIHexEncode(d, &p);
}
KEStm OpenIdentity(KEStm d, uint16_t o) {
    const KEFilterParams p{o};
    return KEFilterOpenIdentityEncode(d, &p);
}

const EncoderCase kEncoders[] = {
    {"Flate", OpenFlate},         {"LZW", OpenLZW},         {"RunLength", OpenRunLength},
    {"ASCII85", OpenASCII85},     {"ASCIIHex", OpenASCIIHex}, {"Identity", OpenIdentity},
};

TEST_F(FilterRecord, EncoderOverAFailedDestinationFailsAndStillFrees) {
    std::mt19937 rng(5);
    // Random bytes hardly compress, so 20000 of them push output towards the destination through
    // the compressing encoders too.
    const Bytes data = RandomBytes(rng, 20000);
    for (const EncoderCase& c : kEncoders) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SpyStream> spy(SpyStream::Writer());
        KEStm encoder = c.open(spy->stm(), 0);
        ASSERT_NE(nullptr, encoder);
        ASSERT_EQ(100, KEStmWrite(data.data(), 1, 100, encoder));
        // From here on the spy refuses bytes and returns -1 from flush and close; the 100 bytes
        // before it were taken while it was still sound.
        spy->Fail();
        // The failure shows at the latest when the encoder next drains.
        KEStmWrite(data.data(), 1, int32_t(data.size()), encoder);
        EXPECT_EQ(-1, KEStmClose(encoder));
        EXPECT_EQ(0, spy->closes()) << "options 0 leave the destination open";
    }
}

TEST_F(FilterRecord, EncoderClosesItsDestinationWithOptionsAndReportsItsFailure) {
    for (const EncoderCase& c : kEncoders) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SpyStream> spy(SpyStream::Writer());
        KEStm encoder = c.open(spy->stm(), 1);
        ASSERT_EQ(3, KEStmWrite("abc", 1, 3, encoder));
        EXPECT_EQ(0, KEStmClose(encoder));
        EXPECT_EQ(1, spy->closes());
        EXPECT_FALSE(spy->written().empty());

        std::unique_ptr<SpyStream> failing(SpyStream::Writer());
        encoder = c.open(failing->stm(), 1);
        // Nothing has been written to the encoder yet, so the failure can only surface through the
        // close. The destination must still be closed once, failed or not.
        failing->Fail();
        EXPECT_EQ(-1, KEStmClose(encoder));
        EXPECT_EQ(1, failing->closes());
    }
}

TEST_F(FilterRecord, FlushHandsBufferedBytesOnWithoutEndingTheData) {
    // Identity: a flush writes out what is buffered (its own drain does not
    // flush the destination), and more bytes can follow.
    Sink sink;
    KEStm encoder = KEFilterOpenIdentityEncode(sink.stm(), nullptr);
    ASSERT_EQ(5, KEStmWrite("hello", 1, 5, encoder));
    EXPECT_EQ(0, KEStmFlush(encoder));
    ASSERT_EQ(6, KEStmWrite(" world", 1, 6, encoder));
    EXPECT_EQ(0, KEStmClose(encoder));
    // Finish closes the sink's own stream, which hands over its last buffered bytes. It has to
    // come after the encoder's close, which may still write to that stream.
    EXPECT_EQ("hello world", ToString(sink.Finish()));

    // Flate: a flush passes the bytes to deflate and flushes the destination.
    Sink sink2;
    encoder = KEFilterOpenFlateEncodeDefault(sink2.stm(), 0);
    ASSERT_EQ(5, KEStmWrite("hello", 1, 5, encoder));
    EXPECT_EQ(0, KEStmFlush(encoder));
    EXPECT_EQ(0, KEStmClose(encoder));
    EXPECT_FALSE(sink2.Finish().empty());
}

TEST_F(FilterRecord, ReadFiltersDiscardTheirInputOnFlush) {
    // Decodes to "abc" from the length byte 2 (three literals) and "xxx" from 254 (257 - 254 = 3
    // copies), then 128 ends the data and 'T' lies behind it.
    Bytes encoded = {2, 'a', 'b', 'c', 254, 'x', 128, 'T'};
    ChunkedSource source(encoded, Whole());
    KEStm decoder = KEFilterOpenRunLengthDecode(source.stm(), nullptr);
    EXPECT_EQ('a', KEStmGetc(decoder));
    // Drops "bc", the run of x and the end mark, and so leaves the source standing at 'T'.
    EXPECT_EQ(0, KEStmFlush(decoder));
    EXPECT_EQ(-1, KEStmGetc(decoder));
    KEStmClose(decoder);
    EXPECT_EQ("T", ToString(source.Rest()));
}

}  // namespace
