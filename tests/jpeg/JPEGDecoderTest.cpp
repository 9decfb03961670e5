/*
 * Exercises the decoder through its C functions and, where the state behind them matters, through
 * the object under the handle. Streams are built in memory, and a small owner struct ties each one
 * to a decoder for the length of a case. Many cases run against both the buffered and the
 * unbuffered reader, which must agree except on how many trailing bytes they can see. The tests
 * cover output choices, the order of calls up to a stripe, warnings and errors, the memory cap and
 * the search for the start marker.
 */
#include "jpeg/include/JPEGDecoder.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;
using jpegtest::ScriptedSource;
using Buffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReaderCache>;
using Unbuffered = VXJPEG::Impl::JPEGDecoder<VXJPEG::Impl::JPEGStreamReader>;

// Builds a complete header with one component per sampling byte, numbered from 1, all of them in a
// single scan. A progressive frame (0xC2) gets a scan that ends at coefficient 0, because its DC
// scan may not hold AC coefficients; other frames use the full range to 63.
Bytes Header(std::vector<uint8_t> sampling, uint16_t width = 100, uint16_t height = 20, uint8_t sof = 0xC0) {
    JpegBuilder b;
    b.Soi().Dqt(0).Sof(sof, width, height, sampling).Dht(0x00).Dht(0x10);
    std::vector<uint8_t> ids;
    for (size_t i = 0; i < sampling.size(); ++i) ids.push_back(uint8_t(i + 1));
    return b.Sos(ids, 0, sof == 0xC2 ? 0 : 63).out;
}

// Owns the source and the handle together. The destructor body runs before the members go, so the
// decoder is destroyed while its source still exists.
struct Decoder {
    ScriptedSource source;
    VXJPEGDecoder* handle = nullptr;
    explicit Decoder(Bytes data, int16_t options = 257, bool buffered = true, uint8_t lenient = 0,
                     JPEGWarningHandler* warnings = nullptr)
        : source{std::move(data)} {
        const int64_t result =
            buffered ? VXJPEGDecoderCreate(options, lenient, warnings, &handle, source.Reader())
                     : VXJPEGDecoderCreateUnbuffered(options, lenient, warnings, &handle, source.Reader());
        // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed
        // creation is only noted here.
        EXPECT_EQ(0, result);
    }
    ~Decoder() { VXJPEGDecoderDestroy(handle); }
    // Valid only for a decoder created with buffered set, since the cast names that reader type
    // unchecked.
    Buffered* Object() { return static_cast<Buffered*>(VXJPEGDecoderObject(handle)); }
    int64_t ReadHeader(JPEGHeaderInfo* header, JPEGTablesInfo* tables = nullptr) {
        return VXJPEGDecoderReadHeader(handle, nullptr, header, tables, nullptr);
    }
};

class JPEGDecoderObject : public CodecTest {};

TEST_F(JPEGDecoderObject, OutputColorSpaceFollowsTheRequestOrTheComponents) {
    struct Case {
        std::vector<uint8_t> sampling;
        uint32_t request;
        uint32_t space;
        uint8_t channels;
    };
    // Request 0 decides by component count: one gives space 2, two or three give space 1 with
    // three channels, four give space 4. Other accepted requests are taken as they are, whatever
    // the components. Request 7 alone keeps the component count as channel count, so two
    // components give 2 and four give 4.
    const Case cases[] = {
        {{0x11}, 0, 2, 1},          {{0x11, 0x11}, 0, 1, 3},  {{0x22, 0x11, 0x11}, 0, 1, 3},
        {{0x11, 0x11, 0x11, 0x11}, 0, 4, 4}, {{0x11}, 1, 1, 3}, {{0x11}, 2, 2, 1},
        {{0x11, 0x11, 0x11}, 4, 4, 4}, {{0x11, 0x11, 0x11}, 5, 5, 3}, {{0x11, 0x11, 0x11}, 6, 6, 4},
        {{0x11, 0x11}, 7, 7, 2},    {{0x11, 0x11, 0x11, 0x11}, 7, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampling.size() << " components, request " << c.request);
        Decoder d(Header(c.sampling));
        JPEGHeaderInfo header{};
        ASSERT_EQ(0, d.ReadHeader(&header));
        ASSERT_EQ(0, VXJPEGDecoderSetOutputColorSpace(d.handle, c.request));
        EXPECT_EQ(c.space, d.Object()->ColorSpace());
        EXPECT_EQ(c.channels, d.Object()->OutChannels());
        // Refused requests leave the choice as it was.
        for (uint32_t refused : {3u, 8u, 0xFFFFFFFFu}) {
            EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderSetOutputColorSpace(d.handle, refused));
            EXPECT_EQ(c.space, d.Object()->ColorSpace());
            EXPECT_EQ(c.channels, d.Object()->OutChannels());
        }
    }
}

TEST_F(JPEGDecoderObject, StitchModes) {
    Decoder d(Header({0x11}));
    // 212 comes last on purpose: the refused modes below must leave exactly that value in place.
    for (int32_t mode : {0, 211, 212}) {
        EXPECT_EQ(0, VXJPEGDecoderSetStitchMode(d.handle, mode));
        EXPECT_EQ(uint32_t(mode), d.Object()->StitchMode());
    }
    for (int32_t mode : {-1, 1, 2, 210, 213, 1 << 30}) {
        EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGDecoderSetStitchMode(d.handle, mode));
        EXPECT_EQ(212u, d.Object()->StitchMode());
    }
}

TEST_F(JPEGDecoderObject, OperationsInTheFiltersOrder) {
    // Full size and reduced output of a 100 x 20 image with 2 x 2 luma.
    struct Case {
        int16_t options;
        uint16_t width, height, rows, stripeWidth;
    };
    // The reduced sizes fit two luma samples per MCU in each direction. With 16 x 16 MCUs, 100
    // columns need 7 and 20 rows need 2, which gives 14 x 4 and a stripe of 2 rows. At full size
    // the stripe is 16 rows high and its width stays 100, not the padded 112.
    for (const Case& c : {Case{257, 100, 20, 16, 100}, Case{0, 14, 4, 2, 14}}) {
        SCOPED_TRACE(c.options);
        for (bool buffered : {true, false}) {
            Decoder d(Header({0x22, 0x11, 0x11}), c.options, buffered);
            JPEGHeaderInfo header{};
            JPEGTablesInfo tables{};
            ASSERT_EQ(0, d.ReadHeader(&header, &tables));
            EXPECT_EQ(c.width, header.width);
            EXPECT_EQ(c.height, header.height);
            EXPECT_EQ(3, header.components);
            EXPECT_EQ(1u, header.colorSpace);
            EXPECT_EQ(3, tables.count);
            EXPECT_EQ(1u, tables.frameType);
            EXPECT_EQ(2, tables.h[0]);
            EXPECT_EQ(2, tables.v[0]);
            EXPECT_EQ(1, tables.h[1]);
            EXPECT_EQ(1, tables.quant[0][63]);
            // A second read answers from the state the first left.
            JPEGHeaderInfo again{};
            EXPECT_EQ(0, d.ReadHeader(&again));
            EXPECT_EQ(header.width, again.width);
            EXPECT_EQ(0, VXJPEGDecoderSetStitchMode(d.handle, 212));
            EXPECT_EQ(0, VXJPEGDecoderSetOutputColorSpace(d.handle, 0));
            uint8_t more = 0;
            EXPECT_EQ(0, VXJPEGDecoderMoreLines(d.handle, &more));
            EXPECT_EQ(1, more);
            JPEGStripeGeometry geometry = 0;
            EXPECT_EQ(0, VXJPEGDecoderGetStripeInfo(d.handle, &geometry));
            EXPECT_EQ(0, JPEGGeometryFirstRow(geometry));
            EXPECT_EQ(0, JPEGGeometryXOffset(geometry));
            EXPECT_EQ(c.rows, JPEGGeometryRows(geometry));
            EXPECT_EQ(c.stripeWidth, JPEGGeometryWidth(geometry));
            // A null result pointer is accepted by both queries and still counts as success.
            EXPECT_EQ(0, VXJPEGDecoderMoreLines(d.handle, nullptr));
            EXPECT_EQ(0, VXJPEGDecoderGetStripeInfo(d.handle, nullptr));
        }
    }
}

TEST_F(JPEGDecoderObject, DecodingBeforeTheHeaderIsRefused) {
    Decoder d(Header({0x11}));
    uint8_t plane[64] = {};
    const JPEGStripeDestination destination{{plane}, 1, 8, 1};
    EXPECT_EQ(kVXJPEGErrNoScan, VXJPEGDecoderDecodeStripe(d.handle, destination));
    // The refusal is also kept as the error of the object, not just returned.
    EXPECT_EQ(kVXJPEGErrNoScan, d.Object()->GetError());
}

TEST_F(JPEGDecoderObject, AMissingSegmentLengthIsAWarningThatEndsTheLoop) {
    // The data ends inside a segment length, after a frame header.
    Bytes data = JpegBuilder{}.Soi().Dqt(0).Sof(0xC0, 8, 8, {0x11}).out;
    // A DHT marker followed by one byte of its two-byte length.
    data.insert(data.end(), {0xFF, 0xC4, 0x00});
    struct Answer {
        int calls = 0;
        static bool Callback(void* user, int64_t code, JPEGWarningHandler*) {
            ++static_cast<Answer*>(user)->calls;
            EXPECT_EQ(kVXJPEGErrDataEnded, code);
            return true;
        }
    };
    // The strict decoder never asks the handler; the lenient one asks once, and a yes does not
    // make it carry on past the end of the data.
    for (uint8_t lenient : {0, 1}) {
        Answer answer;
        JPEGWarningHandler handler{&answer, Answer::Callback};
        Decoder d(data, 257, true, lenient, &handler);
        JPEGHeaderInfo header{};
        // Whatever the answer, no scan was met.
        EXPECT_EQ(kVXJPEGErrNoScan, d.ReadHeader(&header));
        EXPECT_EQ(lenient ? 1 : 0, answer.calls);
    }
}

TEST_F(JPEGDecoderObject, WarningRecordingFollowsTheMode) {
    struct Answer {
        static bool Yes(void*, int64_t, JPEGWarningHandler*) { return true; }
        static bool No(void*, int64_t, JPEGWarningHandler*) { return false; }
    };
    JPEGWarningHandler yes{nullptr, Answer::Yes}, no{nullptr, Answer::No};
    struct Case {
        uint8_t lenient;
        JPEGWarningHandler* handler;
        int64_t answer;
        int64_t recorded;
    };
    // Strict mode refuses and records -300 even though the handler would say yes. In lenient mode
    // the handler decides, and a missing handler counts as a yes. An accepted warning leaves the
    // error at 0.
    const Case cases[] = {{0, &yes, 0, -300}, {1, &yes, 1, 0}, {1, &no, 0, -300}, {1, nullptr, 1, 0}};
    for (const Case& c : cases) {
        Decoder d(Header({0x11}), 257, true, c.lenient, c.handler);
        // Only zero or non-zero is compared, so the exact non-zero value is left open.
        EXPECT_EQ(c.answer != 0, d.Object()->ReportWarning(kVXJPEGErrBadData) != 0);
        EXPECT_EQ(c.recorded, d.Object()->GetError());
    }
}

TEST_F(JPEGDecoderObject, BytesAfterTheImage) {
    struct Case {
        Bytes trailing;
        uint32_t buffered;
        uint32_t unbuffered;
    };
    // The buffered reader counts all it holds, the unbuffered one can look just one byte ahead, so
    // XYZ gives 3 and 1. A further end marker right after the image is left out of the buffered
    // count: of FF D9 A B, 2 bytes remain.
    const Case cases[] = {{{}, 0, 0}, {{'X'}, 1, 1}, {{'X', 'Y', 'Z'}, 3, 1}, {{0xFF, 0xD9, 'A', 'B'}, 2, 1}};
    for (const Case& c : cases) {
        Bytes data = JpegBuilder{}.Soi().Eoi().out;
        data.insert(data.end(), c.trailing.begin(), c.trailing.end());
        for (bool buffered : {true, false}) {
            Decoder d(data, 257, buffered);
            JPEGHeaderInfo header{};
            // The image ends before any frame header, so the read fails, but it has moved the
            // reader past the end marker.
            EXPECT_EQ(kVXJPEGErrNoFrame, d.ReadHeader(&header));
            EXPECT_EQ(buffered ? c.buffered : c.unbuffered, VXJPEGDecoderBytesLeft(d.handle));
            if (!buffered && !c.trailing.empty()) {
                // The byte looked at is still there for the next read, and
                // no other byte was taken from the source.
                EXPECT_EQ(1u, VXJPEGDecoderBytesLeft(d.handle));
                // Four bytes of SOI and EOI plus the one looked at.
                EXPECT_EQ(5u, d.source.position);
            }
        }
    }
}

TEST_F(JPEGDecoderObject, HugeFramesNeverAllocateBeyondTheCap) {
    // Header of about 200 bytes for 65535 x 65535 progressive and a grey
    // 30000 x 30000 one: reading the header allocates nothing more, and the
    // whole-image stores are refused before any allocation.
    const uint64_t previous = VXJPEGSetMemoryLimit(uint64_t(64) << 20);
    struct Case {
        std::vector<uint8_t> sampling;
        uint16_t size;
    };
    // Even the grey frame has 900,000,000 samples, far above the 67,108,864 bytes allowed.
    for (const Case& c : {Case{{0x11, 0x11, 0x11}, 65535}, Case{{0x11}, 30000}}) {
        for (bool buffered : {true, false}) {
            Decoder d(Header(c.sampling, c.size, c.size, 0xC2), 257, buffered);
            EXPECT_LT(d.source.data.size(), 250u);
            // Taken after creation, so what the decoder itself occupies is part of the baseline.
            const uint64_t before = VXJPEG::Impl::BytesInUse();
            JPEGHeaderInfo header{};
            ASSERT_EQ(0, d.ReadHeader(&header));
            EXPECT_EQ(c.size, header.width);
            EXPECT_EQ(before, VXJPEG::Impl::BytesInUse());
            // Far too small for such an image, which is fine only because decoding is refused
            // before output is written.
            uint8_t plane[16];
            EXPECT_EQ(kVXJPEGErrNoMemory, VXJPEGDecoderDecodeStripe(d.handle, {{plane}, 1, 1, 1}));
            EXPECT_EQ(before, VXJPEG::Impl::BytesInUse());
        }
    }
    VXJPEGSetMemoryLimit(previous);
}

}  // namespace

namespace {

TEST_F(JPEGDecoderObject, HeaderAccessorsReadTheHeaderWhenNeeded) {
    struct Case {
        Bytes data;
        uint16_t width, height;
        uint8_t components;
        int64_t code;
    };
    // A frame without a scan counts as a failed header: the accessors give 0, not the 8 x 8 the
    // frame announced.
    const Case cases[] = {
        {Header({0x22, 0x11, 0x11}), 100, 20, 3, 0},
        {Header({0x11}, 7, 9), 7, 9, 1, 0},
        {JpegBuilder{}.Soi().Sof(0xC0, 8, 8, {0x11}).out, 0, 0, 0, kVXJPEGErrNoScan},
        {Bytes{1, 2, 3}, 0, 0, 0, kVXJPEGErrNoFrame},
    };
    for (const Case& c : cases) {
        for (int accessor = 0; accessor < 3; ++accessor) {
            // A fresh decoder for each accessor makes that accessor the first call, so it has to
            // trigger the header read itself.
            Decoder d(c.data);
            Buffered* object = d.Object();
            if (accessor == 0) EXPECT_EQ(c.width, object->GetWidth());
            if (accessor == 1) EXPECT_EQ(c.height, object->GetHeight());
            if (accessor == 2) {
                // Starts at ones so that the failing cases prove the fields are set to 0, not
                // merely left alone.
                VXJPEG::Impl::JPEGImageInfo info{1, 1, 1};
                EXPECT_EQ(c.code, object->GetImageInfo(&info));
                EXPECT_EQ(c.width, info.width);
                EXPECT_EQ(c.height, info.height);
                EXPECT_EQ(c.components, info.components);
            }
        }
    }
}

// On success the pointer moves just past the marker and the length shrinks by the same amount; on
// failure both stay as they were.
TEST(JPEGFindSOI, FindsTheStartMarkerInsideTheBuffer) {
    struct Case {
        Bytes data;
        bool found;
        uint32_t offsetAfter;
    };
    // The repeated FF checks that a failed match does not swallow the byte that starts the real
    // marker: the find ends at offset 4. A lone FF at the end must not cause a read beyond the
    // buffer, and D8 counts only directly after FF.
    const Case cases[] = {
        {{0xFF, 0xD8, 1}, true, 2}, {{0, 0xFF, 0xFF, 0xD8}, true, 4}, {{0xFF}, false, 0},
        {{0xD8, 0xFF}, false, 0},   {{}, false, 0},                   {{1, 2, 0xFF, 0xD9, 0xD8}, false, 0},
    };
    for (const Case& c : cases) {
        const uint8_t* data = c.data.data();
        uint32_t length = uint32_t(c.data.size());
        EXPECT_EQ(c.found, VXJPEG::Impl::FindSOI(&data, &length));
        EXPECT_EQ(c.found ? c.data.data() + c.offsetAfter : c.data.data(), data);
        EXPECT_EQ(c.found ? uint32_t(c.data.size()) - c.offsetAfter : uint32_t(c.data.size()), length);
    }
}

}  // namespace
