/*
 * Drives the codec's public C interface from start-up and decoder creation to header reading and
 * destruction, without decoding any pixels. Most tests build a small header in memory, wrap it in
 * a scripted source, create a decoder over it and compare the returned codes and header fields.
 * The allocator's counters, the worker count and the codec's memory limit are shared state outside
 * any one decoder, so the order in which a test sets and restores them matters.
 */
#include "jpeg/include/JPEGDecoder.h"
#include "tests/LibraryFixture.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;
using jpegtest::ScriptedSource;

// The stream stops after the start of scan, which is enough for reading a header. Tests below
// expect exactly its width of 100, height of 20 and three components, so a change here must be
// carried over to them.
Bytes SmallHeader() {
    return JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 100, 20, {0x22, 0x11, 0x11}).Dht(0x00).Dht(0x10).Sos({1, 2, 3}).out;
}

class JPEGFrontEnd : public CodecTest {};

TEST_F(JPEGFrontEnd, StartKeepsTheFirstProceduresUntilItEnds) {
    // The fixture started the codec with the test allocator; a second start
    // changes nothing.
    EXPECT_EQ(0, VXJPEGInit(nullptr, nullptr, {nullptr, nullptr, nullptr}));
    EXPECT_TRUE(VXJPEGIsInitialised());
    ScriptedSource source{SmallHeader()};
    VXJPEGDecoder* decoder = nullptr;
    // Had the second start replaced the procedures with its nulls, this counter would stand still
    // during creation; its growth shows that the first allocator is still in use.
    const int64_t callsBefore = jpegtest::Alloc().calls;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &decoder, source.Reader()));
    EXPECT_GT(jpegtest::Alloc().calls, callsBefore);
    EXPECT_GT(jpegtest::Alloc().kindCalls[1].load(), 0);  // the reader's buffer
    VXJPEGDecoderDestroy(decoder);
    // After the end a new start takes its procedures.
    VXJPEGTerm();
    EXPECT_FALSE(VXJPEGIsInitialised());
    // Leaves the codec started with the test procedures again, as it was when the test began.
    VXJPEGInit(nullptr, jpegtest::LaneFactory, {&jpegtest::Alloc(), jpegtest::TestAllocProc, jpegtest::TestFreeProc});
    EXPECT_TRUE(VXJPEGIsInitialised());
}

TEST_F(JPEGFrontEnd, CreateAndDestroyEveryKindOfDecoder) {
    const Bytes data = SmallHeader();
    using Create = int64_t (*)(ScriptedSource*, VXJPEGDecoder**);
    // Lambdas without captures convert to plain function pointers, which brings three different
    // signatures into one table.
    const Create creators[] = {
        [](ScriptedSource* s, VXJPEGDecoder** out) { return VXJPEGDecoderCreate(257, 0, nullptr, out, s->Reader()); },
        [](ScriptedSource* s, VXJPEGDecoder** out) {
            return VXJPEGDecoderCreateUnbuffered(257, 1, nullptr, out, s->Reader());
        },
        [](ScriptedSource* s, VXJPEGDecoder** out) {
            // The decoder is given a pointer into the source's own bytes, so the source has to
            // outlive it; in the loop below it does.
            return VXJPEGDecoderCreateFromMemory(s->data.data(), uint32_t(s->data.size()), 257, 0, nullptr, out);
        },
    };
    for (uint32_t workers : {0u, 3u}) {
        jpegtest::Workers() = workers;
        for (Create create : creators) {
            ScriptedSource source{data};
            VXJPEGDecoder* decoder = nullptr;
            ASSERT_EQ(0, create(&source, &decoder));
            ASSERT_NE(nullptr, decoder);
            JPEGHeaderInfo header{};
            EXPECT_EQ(0, VXJPEGDecoderReadHeader(decoder, nullptr, &header, nullptr, nullptr));
            EXPECT_EQ(100, header.width);
            EXPECT_EQ(20, header.height);
            EXPECT_EQ(3, header.components);
            VXJPEGDecoderDestroy(decoder);
        }
    }
    // Nothing is returned to compare: destroying null passes simply by coming back.
    VXJPEGDecoderDestroy(nullptr);
}

TEST_F(JPEGFrontEnd, EveryAllocationFailureOfCreationGivesOutOfMemory) {
    const Bytes data = SmallHeader();
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        // Fail the first, second, ... allocation until creation succeeds.
        for (int failAt = 1;; ++failAt) {
            // Bounds the search: if creation still fails with the 49th allocation refused, the
            // test stops here instead of looping forever.
            ASSERT_LT(failAt, 50);
            ScriptedSource source{data};
            // A marker that is neither null nor a real decoder, so that a failed creation storing
            // anything at all, even null, is noticed.
            VXJPEGDecoder* decoder = reinterpret_cast<VXJPEGDecoder*>(uintptr_t(0x1234));
            // Counting restarts for each attempt, so failAt is relative to this creation alone.
            jpegtest::Alloc().calls = 0;
            jpegtest::Alloc().failAt = failAt;
            int64_t result = 0;
            if (kind == 0) result = VXJPEGDecoderCreate(257, 0, nullptr, &decoder, source.Reader());
            if (kind == 1) result = VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, &decoder, source.Reader());
            if (kind == 2)
                result = VXJPEGDecoderCreateFromMemory(data.data(), uint32_t(data.size()), 257, 0, nullptr, &decoder);
            jpegtest::Alloc().failAt = 0;
            // Success means failAt has passed the last allocation. If creation made three,
            // attempts 1 to 3 would fail and attempt 4 would end the loop.
            if (result == 0) {
                VXJPEGDecoderDestroy(decoder);
                break;
            }
            EXPECT_EQ(kVXJPEGErrNoMemory, result);
            EXPECT_EQ(reinterpret_cast<VXJPEGDecoder*>(uintptr_t(0x1234)), decoder) << "out written on failure";
        }
    }
    // The codec's own cap refuses a decoder as well.
    const uint64_t previous = VXJPEGSetMemoryLimit(1000);
    ScriptedSource source{data};
    VXJPEGDecoder* decoder = nullptr;
    EXPECT_EQ(kVXJPEGErrNoMemory, VXJPEGDecoderCreate(257, 0, nullptr, &decoder, source.Reader()));
    // The limit belongs to the codec, not to a decoder; left at 1000 it would also refuse decoders
    // created later.
    VXJPEGSetMemoryLimit(previous);
}

TEST_F(JPEGFrontEnd, BadArgumentsAreRefused) {
    int16_t options = 0;
    EXPECT_EQ(0, VXJPEGDecoderDefaultOptions(&options));
    // The same value the other tests pass as the first creation argument.
    EXPECT_EQ(257, options);
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderDefaultOptions(nullptr));
    ScriptedSource source{SmallHeader()};
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderCreate(257, 0, nullptr, nullptr, source.Reader()));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, nullptr, source.Reader()));
    VXJPEGDecoder* decoder = nullptr;
    // The length of 5 matters: it claims data where the pointer is null.
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderCreateFromMemory(nullptr, 5, 257, 0, nullptr, &decoder));
    JPEGHeaderInfo header{};
    uint8_t more = 0;
    JPEGStripeGeometry geometry = 0;
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderReadHeader(nullptr, nullptr, &header, nullptr, nullptr));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderReadHeaderOnly(nullptr, nullptr, &header));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderSetStitchMode(nullptr, 0));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderSetOutputColorSpace(nullptr, 0));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderMoreLines(nullptr, &more));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderGetStripeInfo(nullptr, &geometry));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderDecodeStripe(nullptr, {}));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderDecodeWithCallbacks(nullptr, 0, {}));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderDecodeImage(nullptr, 0, {}));
    // This call returns a count, not a code, so a null decoder yields zero.
    EXPECT_EQ(0u, VXJPEGDecoderBytesLeft(nullptr));
    // From here the decoder is real, so the refusals that follow come from something other than a
    // null handle.
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &decoder, source.Reader()));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderReadHeader(decoder, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderSetOutputColorSpace(decoder, 3));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderSetStitchMode(decoder, 1));
    VXJPEGDecoderDestroy(decoder);
}

TEST_F(JPEGFrontEnd, SourceFailuresComeBackAsCodes) {
    // The unbuffered decoder meets the end of its source inside a segment.
    Bytes data = SmallHeader();
    // The two-byte start marker is followed by a quantisation table segment of at least 69 bytes,
    // marker included, so a cut at 30 falls inside the table.
    data.resize(30);
    ScriptedSource source{data};
    VXJPEGDecoder* decoder = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, &decoder, source.Reader()));
    JPEGHeaderInfo header{};
    EXPECT_EQ(kVXJPEGErrSourceRead, VXJPEGDecoderReadHeader(decoder, nullptr, &header, nullptr, nullptr));
    VXJPEGDecoderDestroy(decoder);
    // A skip that fails in the middle of an APPn segment.
    ScriptedSource skipping{JpegBuilder{}.Soi().Segment(0xE1, Bytes(5000, 7)).out};
    // The segment's length field still announces 5000 payload bytes, but after the start marker,
    // segment marker and length only 1994 of them remain.
    skipping.data.resize(2000);
    ASSERT_EQ(0, VXJPEGDecoderCreateUnbuffered(257, 0, nullptr, &decoder, skipping.Reader()));
    // Application data is skipped rather than read, hence a different code from the truncated
    // table above.
    EXPECT_EQ(kVXJPEGErrSourceSkip, VXJPEGDecoderReadHeader(decoder, nullptr, &header, nullptr, nullptr));
    VXJPEGDecoderDestroy(decoder);
}

// The library's own start-up hands the codec its memory procedures.
class JPEGLayer : public LibraryTest {};

// The body never starts the codec itself; a working decoder therefore shows that the fixture's
// library start-up did so.
TEST_F(JPEGLayer, LibraryStartUpStartsTheCodec) {
    EXPECT_TRUE(VXJPEGIsInitialised());
    ScriptedSource source{SmallHeader()};
    VXJPEGDecoder* decoder = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &decoder, source.Reader()));
    JPEGHeaderInfo header{};
    EXPECT_EQ(0, VXJPEGDecoderReadHeader(decoder, nullptr, &header, nullptr, nullptr));
    VXJPEGDecoderDestroy(decoder);
}

}  // namespace
