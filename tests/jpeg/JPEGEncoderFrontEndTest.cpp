// The encoder through its front end, as a client uses it: images of every
// colour type with presets and caller tables, baseline and extended frames,
// every table kind; libjpeg decodes each result without a warning and
// compares it with its own compressor at the same tables and sampling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"

namespace {

using enctest::Bytes;
using enctest::Capture;
using enctest::LibImage;

// Runs the encoder's C interface from creation to destruction and judges the bytes collected by a
// Capture. Params builds the settings and EncodeImage performs one complete encode; WalkMarkers
// then checks the segment structure and LibDecode the picture. Tests of segments, callbacks or
// failures make the same calls by hand in the same order: create, optional segments or output
// mode, begin and encode, destroy. The worker count and the allocation counters reached through
// jpegtest live outside the encoder, so a value set there stays in force until it is set again.
class JPEGEncoderFrontEndTest : public jpegtest::CodecTest {};

// One component's entry in the caller tables; Params copies its three values to the same index of
// tables.h, tables.v and tables.tq.
struct Sampling {
    uint8_t h, v, tq;
};

// Parameters of a preset level, or of caller tables (level 101) with the
// given sampling; the caller tables derive from the Annex K pair.
VXJPEGEncoderParams Params(int level, int mode, int tableKind, std::vector<Sampling> sampling = {}) {
    VXJPEGEncoderParams p{};
    p.level = level;
    p.mode = mode;
    p.tableKind = tableKind;
    // Other levels leave the tables zeroed and ignore the sampling argument, so a preset case
    // carries no usable caller tables.
    if (level == 101) {
        // The values run from 2 to at most 2 + 36 + 15 = 53, inside the 1 to 255 range that begin
        // accepts. Table 1 at k = 10 gives 2 + 40 % 37 + 5 = 10. The first entries are 2, 7, 12
        // and 17, so no two tables are equal and a component that uses the wrong one gets
        // different steps.
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < 64; ++k) p.tables.quant[t][k] = uint16_t(2 + (k * (t + 3)) % 37 + t * 5);
        // Components beyond the list keep factors of zero. The list must not be longer than the
        // tables' component arrays, because nothing here checks it.
        for (size_t i = 0; i < sampling.size(); ++i) {
            p.tables.h[i] = sampling[i].h;
            p.tables.v[i] = sampling[i].v;
            p.tables.tq[i] = sampling[i].tq;
        }
    }
    return p;
}

// Outcome of one encode. When creation fails, bytes stays empty and finished stays 0.
struct Encoded {
    int64_t result = 0;
    Bytes bytes;
    int finished = 0;
};

// The pixels come by value because the stripe made by Interleaved points into them. The copy lives
// until the encode returns, and the caller keeps its source for the later comparison.
Encoded EncodeImage(const VXJPEGEncoderParams& params, Bytes pixels, int width, int height, int n, int colorType) {
    Encoded out;
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    out.result = VXJPEGEncoderCreate(&encoder, capture.Writer(), params);
    // A failed creation leaves no encoder to destroy.
    if (out.result != 0) return out;
    out.result = VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(uint16_t(width), uint16_t(height), uint8_t(n)),
                                          colorType, enctest::Interleaved(pixels, width, n));
    // The capture is read after the destroy, so anything written or finished during destruction
    // would be counted too.
    VXJPEGEncoderDestroy(encoder);
    out.bytes = capture.bytes;
    out.finished = capture.finished;
    return out;
}

// Segment order, restart interval and markers of a sequential file.
void ExpectSequentialLayout(const Bytes& jpeg, uint8_t sof, uint32_t mcusPerRow, uint32_t mcuRows, int transform) {
    bool ok = false;
    const auto segments = enctest::WalkMarkers(jpeg, &ok);
    // The checks below index into the payloads and need a sound structure. A failed ASSERT leaves
    // this helper but not the test that called it.
    ASSERT_TRUE(ok) << "marker structure";
    std::vector<uint8_t> order;
    uint32_t restarts = 0;
    for (const auto& s : segments) {
        // Restart markers are counted apart from the other segments, so one fixed order fits
        // images of any height. Their numbers cycle from 0xD0 to 0xD7, and the ninth is 0xD0
        // again.
        if (s.marker >= 0xD0 && s.marker <= 0xD7) {
            EXPECT_EQ(0xD0 + restarts % 8, s.marker);
            ++restarts;
            continue;
        }
        order.push_back(s.marker);
        // The restart interval is stored with its high byte first: 0x00 0x0D means 13 MCUs.
        if (s.marker == 0xDD) {
            EXPECT_EQ(mcusPerRow, uint32_t(jpeg[s.payload] << 8 | jpeg[s.payload + 1]));
        }
        // Byte 11 of the APP14 payload is the colour transform: 0 for none, 1 for YCbCr, 2 for
        // YCCK.
        if (s.marker == 0xEE) {
            EXPECT_EQ(transform, jpeg[s.payload + 11]);
        }
    }
    // The exact list also demands that all quantization tables share one DQT, all Huffman tables
    // one DHT, and all components one scan.
    EXPECT_EQ((std::vector<uint8_t>{0xD8, 0xDB, 0xDD, 0xEE, sof, 0xC4, 0xDA, 0xD9}), order);
    // Restarts stand between MCU rows, so none follows the last row and an image of a single row
    // has none. The row count must be at least 1, or the unsigned subtraction wraps.
    EXPECT_EQ(mcuRows - 1, restarts);
}

// The case list fills this record by position, so the order of the fields must match it.
struct ImageCase {
    const char* what;
    int colorType, n, level, mode, tableKind, width, height;
    std::vector<Sampling> sampling;      // caller tables only
    std::vector<std::pair<int, int>> expect;  // H, V per component in SOF
};

// Picks the space in which libjpeg's output can be compared with the source samples. Native images
// of three or four channels are labelled RGB or CMYK, the same as their stored space, so libjpeg
// copies the channels without converting them.
J_COLOR_SPACE DecodeSpace(int colorType, int n) {
    if (colorType == kJPEGColorGrey || n == 1) return JCS_GRAYSCALE;
    if (colorType == kJPEGColorRGB) return JCS_RGB;
    if (colorType == kJPEGColorCMYK) return JCS_CMYK;
    return n == 2 ? JCS_UNKNOWN : (n == 3 ? JCS_RGB : JCS_CMYK);
}

// Differs from DecodeSpace for RGB and CMYK, the two types whose samples are transformed before
// coding. The reference file must go through the same transform, or the two results could not be
// compared fairly.
J_COLOR_SPACE StoredSpace(int colorType, int n) {
    if (colorType == kJPEGColorRGB) return JCS_YCbCr;
    if (colorType == kJPEGColorCMYK) return JCS_YCCK;
    return DecodeSpace(colorType, n);
}

TEST_F(JPEGEncoderFrontEndTest, ImagesDecodeInLibjpegAsWellAsItsOwn) {
    // The expected factors show what the presets choose: colour images at level 6 and below
    // subsample with a 2x2 first component, those from level 8 up use 1x1 throughout. A fourth
    // component follows the first, and a single component is 1x1 at any level.
    const std::vector<ImageCase> cases = {
        {"grey preset 8 baseline sampled", kJPEGColorGrey, 1, 8, 0, 0, 100, 75, {}, {{1, 1}}},
        {"grey preset 3 extended whole image", kJPEGColorGrey, 1, 3, 2, 2, 64, 33, {}, {{1, 1}}},
        {"grey preset 11 pre-trained", kJPEGColorGrey, 1, 11, 1, 3, 9, 130, {}, {{1, 1}}},
        {"rgb preset 8 baseline sampled", kJPEGColorRGB, 3, 8, 0, 0, 131, 97, {}, {{1, 1}, {1, 1}, {1, 1}}},
        {"rgb preset 4 extended sampled", kJPEGColorRGB, 3, 4, 2, 1, 200, 120, {}, {{2, 2}, {1, 1}, {1, 1}}},
        {"rgb preset 2 baseline pre-trained", kJPEGColorRGB, 3, 2, 0, 3, 85, 70, {}, {{2, 2}, {1, 1}, {1, 1}}},
        {"rgb preset 12 whole image", kJPEGColorRGB, 3, 12, 2, 2, 48, 40, {}, {{1, 1}, {1, 1}, {1, 1}}},
        {"rgb caller tables 2x2", kJPEGColorRGB, 3, 101, 2, 2, 77, 51, {{2, 2, 0}, {1, 1, 1}, {1, 1, 1}},
         {{2, 2}, {1, 1}, {1, 1}}},
        {"rgb caller tables one table", kJPEGColorRGB, 3, 101, 0, 0, 40, 41, {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
         {{1, 1}, {1, 1}, {1, 1}}},
        {"cmyk preset 9 baseline", kJPEGColorCMYK, 4, 9, 0, 0, 66, 50, {}, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"cmyk preset 5 extended whole image", kJPEGColorCMYK, 4, 5, 2, 2, 90, 47, {},
         {{2, 2}, {1, 1}, {1, 1}, {2, 2}}},
        {"cmyk preset 1 sampled", kJPEGColorCMYK, 4, 1, 0, 0, 250, 33, {}, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}},
        {"native 3 preset 10 pre-trained", kJPEGColorNative, 3, 10, 2, 3, 57, 31, {}, {{1, 1}, {1, 1}, {1, 1}}},
        {"native 2 preset 6", kJPEGColorNative, 2, 6, 2, 0, 50, 50, {}, {{2, 2}, {1, 1}}},
        {"native 4 caller tables", kJPEGColorNative, 4, 101, 2, 1, 33, 65, {{1, 1, 0}, {1, 1, 1}, {1, 1, 2}, {1, 1, 3}},
         {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"native 1 whole image", kJPEGColorNative, 1, 7, 0, 2, 20, 20, {}, {{1, 1}}},
        {"large image large preset set", kJPEGColorRGB, 3, 6, 0, 0, 1300, 1304, {}, {{2, 2}, {1, 1}, {1, 1}}},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes source = enctest::Photo(c.width, c.height, c.n, uint32_t(c.width));
        const Encoded e = EncodeImage(Params(c.level, c.mode, c.tableKind, c.sampling), source, c.width, c.height,
                                      c.n, c.colorType);
        ASSERT_EQ(0, e.result);
        EXPECT_EQ(1, e.finished);
        const LibImage ours = enctest::LibDecode(e.bytes, DecodeSpace(c.colorType, c.n));
        ASSERT_TRUE(ours.ok);
        // libjpeg can patch over damaged data and still deliver an image, so the warning count is
        // a stricter test than ok.
        EXPECT_EQ(0, ours.warnings);
        ASSERT_EQ(c.width, ours.width);
        ASSERT_EQ(c.height, ours.height);
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(c.expect[i].first, ours.h[i]) << "component " << i;
            EXPECT_EQ(c.expect[i].second, ours.v[i]) << "component " << i;
        }
        // An MCU covers 8 times the largest factor in each direction, and partial MCUs round up.
        // At 200 x 120 with 2x2 luma this gives (200 + 15) / 16 = 13 MCUs per row and (120 + 15) /
        // 16 = 8 rows.
        int hmax = 1, vmax = 1;
        for (auto [h, v] : c.expect) hmax = std::max(hmax, h), vmax = std::max(vmax, v);
        const int transform = c.colorType == kJPEGColorRGB ? 1 : (c.colorType == kJPEGColorCMYK ? 2 : 0);
        // Mode 2 must be marked as an extended frame, SOF1; the other modes used here, 0 and 1,
        // must be marked baseline, SOF0.
        ExpectSequentialLayout(e.bytes, c.mode == 2 ? 0xC1 : 0xC0, uint32_t((c.width + 8 * hmax - 1) / (8 * hmax)),
                               uint32_t((c.height + 8 * vmax - 1) / (8 * vmax)), transform);
        // The reference takes its settings from our decoded file, not from the case, so it also
        // works for presets whose tables this test does not know. Decoding both files with the
        // same decoder leaves the encoders as the difference.
        const Bytes reference = enctest::LibEncode(source, c.width, c.height, c.n, DecodeSpace(c.colorType, c.n),
                                                   StoredSpace(c.colorType, c.n), ours);
        const LibImage theirs = enctest::LibDecode(reference, DecodeSpace(c.colorType, c.n));
        ASSERT_TRUE(theirs.ok);
        const double psnr = enctest::Psnr(source, ours.pixels), psnrReference = enctest::Psnr(source, theirs.pixels);
        // Our result may fall up to 1 dB behind the reference. The fixed floor below catches the
        // case where both are poor, as a relative test alone would pass it.
        EXPECT_GT(psnr, psnrReference - 1.0) << "ours " << psnr << " dB, libjpeg " << psnrReference << " dB";
        EXPECT_GT(psnr, 25.0);
    }
}

// Splitting the work must not show in the output. At level 4 the 61 rows make four MCU rows of 16,
// so eight lanes outnumber the rows and some find nothing to do.
TEST_F(JPEGEncoderFrontEndTest, SameBytesForEveryLaneCount) {
    const int width = 333, height = 61;
    const Bytes source = enctest::Photo(width, height, 3, 9);
    for (int kind : {0, 2, 3}) {
        SCOPED_TRACE(kind);
        Bytes first;
        // One lane must come first, since its bytes become the reference for the others. The lane
        // count is one more than the worker count.
        for (uint32_t lanes : {1u, 2u, 4u, 8u}) {
            jpegtest::Workers() = lanes - 1;
            const Encoded e = EncodeImage(Params(4, 0, kind), source, width, height, 3, kJPEGColorRGB);
            ASSERT_EQ(0, e.result);
            if (lanes == 1)
                first = e.bytes;
            else
                EXPECT_EQ(first, e.bytes) << lanes << " lanes";
        }
    }
}

TEST_F(JPEGEncoderFrontEndTest, RefusedBytesEndTheEncode) {
    const Bytes source = enctest::Photo(400, 300, 3, 4);
    for (int refuseAt : {1, 2}) {
        Bytes pixels = source;
        Capture capture;
        capture.refuseAt = refuseAt;
        VXJPEGEncoder* encoder = nullptr;
        // Creation succeeds even when the first write is to be refused; the error appears in the
        // encode.
        ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(12, 0, 3)));
        EXPECT_EQ(kVXJPEGErrWrite, VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(400, 300, 3), kJPEGColorRGB,
                                                             enctest::Interleaved(pixels, 400, 3)))
            << refuseAt;
        VXJPEGEncoderDestroy(encoder);
        // The finish callback must not run after a refused write, or the client would take a
        // truncated file for a complete one.
        EXPECT_EQ(0, capture.finished);
    }
}

TEST_F(JPEGEncoderFrontEndTest, SegmentsAroundTheFrame) {
    const Bytes source = enctest::Photo(30, 20, 3, 2);
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(8, 0, 0)));
    const uint8_t jfif[14] = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    // The last argument packs the APP number in the upper 16 bits and the payload length in the
    // lower 16. A plain 14 is therefore APP0 with 14 bytes, and 1u << 16 | 3 is APP1 with 3 bytes.
    EXPECT_EQ(0, VXJPEGEncoderWriteSegment(encoder, jfif, 14));
    EXPECT_EQ(0, VXJPEGEncoderBegin(encoder, JPEGMakeDimensions(30, 20, 3), kJPEGColorRGB));
    const uint8_t note[3] = {1, 2, 3};
    EXPECT_EQ(0, VXJPEGEncoderWriteSegment(encoder, note, 1u << 16 | 3));
    // These two calls fix the limit from both sides: 0xFFFD bytes are refused and 0xFFFC accepted.
    // The refused call must leave nothing behind, as the order below holds a single APP2.
    const Bytes big(0xFFFD, 7);
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderWriteSegment(encoder, big.data(), 2u << 16 | 0xFFFD));
    EXPECT_EQ(0, VXJPEGEncoderWriteSegment(encoder, big.data(), 2u << 16 | 0xFFFC));
    // A null payload with a length above zero is refused, and no APP3 appears in the output.
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderWriteSegment(encoder, nullptr, 3u << 16 | 4));
    // A caller APP14 replaces the automatic one.
    const uint8_t app14[12] = {0x41, 0x64, 0x6F, 0x62, 0x65, 0, 100, 0, 0, 0, 0, 0};
    // The last payload byte sets transform 0, whereas the automatic segment for RGB would say 1.
    // That difference tells below whose APP14 was written.
    EXPECT_EQ(0, VXJPEGEncoderWriteSegment(encoder, app14, 14u << 16 | 12));
    JPEGRowSource rows{};
    Bytes pixels = source;
    JPEGStripeDestination image = enctest::Interleaved(pixels, 30, 3);
    rows.context = &image;
    // A lambda without captures converts to a plain function pointer, so its state travels through
    // context; image and pixels must outlive the encode. The low 16 bits of the request are the
    // first row wanted, and each plane pointer moves down by that many strides.
    rows.fetch = [](void* context, JPEGRowRequest request, JPEGStripeDestination* out) {
        *out = *static_cast<JPEGStripeDestination*>(context);
        for (int c = 0; c < 3; ++c) out->planes[c] += out->rowStride * uint16_t(request);
        return true;
    };
    // Begin has already run, so the rows go straight to the encoder object; EncodeImage would
    // begin the image itself.
    EXPECT_EQ(0, VXJPEGEncoderObject(encoder)->Encode(rows));
    VXJPEGEncoderDestroy(encoder);
    bool ok = false;
    std::vector<uint8_t> order;
    for (const auto& s : enctest::WalkMarkers(capture.bytes, &ok)) order.push_back(s.marker);
    ASSERT_TRUE(ok);
    // The segment written before begin comes right after SOI, and those written after begin stand
    // between DRI and SOF. At level 8 the 20 rows form three MCU rows, which gives the two restart
    // markers.
    EXPECT_EQ((std::vector<uint8_t>{0xD8, 0xE0, 0xDB, 0xDD, 0xE1, 0xE2, 0xEE, 0xC0, 0xC4, 0xDA, 0xD0, 0xD1, 0xD9}), order);
    const LibImage decoded = enctest::LibDecode(capture.bytes, JCS_RGB);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(0, decoded.warnings);
    EXPECT_EQ(0, decoded.transform) << "the caller's APP14 stands";
}

TEST_F(JPEGEncoderFrontEndTest, CountingOnlyWritesNothing) {
    const int width = 120, height = 90;
    const Bytes source = enctest::Photo(width, height, 3, 6);
    // A normal encode of the same image supplies the exact size that counting has to reach.
    const Encoded written = EncodeImage(Params(6, 0, 0), source, width, height, 3, kJPEGColorRGB);
    ASSERT_EQ(0, written.result);
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(6, 0, 0)));
    // A refused mode must leave the encoder usable, since the next call sets a valid one on the
    // same handle.
    EXPECT_EQ(kVXJPEGErrOutputMode, VXJPEGEncoderSetOutputMode(encoder, 3));
    EXPECT_EQ(0, VXJPEGEncoderSetOutputMode(encoder, 1));
    Bytes pixels = source;
    EXPECT_EQ(0, VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(width, height, 3), kJPEGColorRGB,
                                          enctest::Interleaved(pixels, width, 3)));
    uint32_t size = 0;
    EXPECT_EQ(0, VXJPEGEncoderGetEstimatedSize(encoder, &size));
    // Despite its name, the estimate must match the written file to the byte.
    EXPECT_EQ(written.bytes.size(), size);
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderGetEstimatedSize(encoder, nullptr));
    VXJPEGEncoderDestroy(encoder);
    // In counting mode the client's writer sees neither data nor the finish call.
    EXPECT_TRUE(capture.bytes.empty());
    EXPECT_EQ(0, capture.finished);
}

TEST_F(JPEGEncoderFrontEndTest, RowSourceCallbacks) {
    // State shared by the three callbacks. The fetch count is raised before it is compared, so a
    // failAt of 0 never matches and means that no fetch fails.
    struct Source {
        Bytes pixels;
        int fetches = 0, failAt = 0, ends = 0;
        bool startAnswer = true;
    };
    // A request packs the width in bits 48 to 63, the row count in bits 32 to 47 and the first row
    // in the low 16. EXPECT is used because ASSERT returns without a value and does not compile in
    // a function returning bool.
    auto fetch = [](void* context, JPEGRowRequest request, JPEGStripeDestination* out) {
        auto* s = static_cast<Source*>(context);
        if (++s->fetches == s->failAt) return false;
        EXPECT_EQ(40, int(request >> 48));
        const int first = uint16_t(request), rows = uint16_t(request >> 32);
        // Requests start on MCU row boundaries, and the last one is cut to the image: from row 48
        // of 50, min(16, 2) leaves 2 rows.
        EXPECT_EQ(first % 16, 0);
        EXPECT_EQ(std::min(16, 50 - first), rows);
        *out = enctest::Interleaved(s->pixels, 40, 3);
        // A row of 40 RGB pixels takes 120 bytes, so the request for row 48 starts 5760 bytes in.
        for (int c = 0; c < 3; ++c) out->planes[c] += size_t(first) * 120;
        return true;
    };
    for (int failAt : {0, 2}) {
        for (bool startAnswer : {true, false}) {
            Source s{enctest::Photo(40, 50, 3, 1), 0, failAt, 0, startAnswer};
            // The start callback learns the largest number of rows a fetch will ask for and the
            // image width. Answering false stops the encode.
            JPEGRowSource source{&s, [](void* c, uint16_t rows, uint16_t width) {
                                     EXPECT_EQ(16, rows);
                                     EXPECT_EQ(40, width);
                                     return static_cast<Source*>(c)->startAnswer;
                                 },
                                 fetch, [](void* c) { ++static_cast<Source*>(c)->ends; }};
            Capture capture;
            VXJPEGEncoder* encoder = nullptr;
            ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(3, 0, 3)));
            const int64_t result = VXJPEGEncoderEncodeFromProc(encoder, JPEGMakeDimensions(40, 50, 3), kJPEGColorRGB, source);
            VXJPEGEncoderDestroy(encoder);
            // A refusal at the start and a failed second fetch give the same error. In both cases
            // the end callback must stay silent, so a client cannot rely on it for cleanup after a
            // failure.
            if (!startAnswer || failAt) {
                EXPECT_EQ(kVXJPEGErrCallback, result);
                EXPECT_EQ(0, s.ends);
            } else {
                EXPECT_EQ(0, result);
                // 50 rows in steps of 16 take four fetches, so no row is asked for twice.
                EXPECT_EQ(4, s.fetches);
                EXPECT_EQ(1, s.ends);
            }
        }
    }
    // Without a fetch procedure there are no rows.
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(3, 0, 0)));
    EXPECT_EQ(kVXJPEGErrBadArgument,
              VXJPEGEncoderEncodeFromProc(encoder, JPEGMakeDimensions(40, 50, 3), kJPEGColorRGB, JPEGRowSource{}));
    VXJPEGEncoderDestroy(encoder);
}

TEST_F(JPEGEncoderFrontEndTest, ParametersAreValidated) {
    // Holds the expected answers of the two stages. Creation checks level and mode; begin checks
    // what depends on the colour type, the tables and the sampling. The begin value is not used
    // when creation is expected to fail.
    struct Case {
        const char* what;
        VXJPEGEncoderParams params;
        int colorType, n;
        int64_t create, begin;
    };
    // Works on its own copy of the parameters and spoils a single entry of table 0.
    auto bad = [](VXJPEGEncoderParams p, int k, uint16_t v) {
        p.tables.quant[0][k] = v;
        return p;
    };
    const Sampling one{1, 1, 0}, two{2, 2, 0}, chroma{1, 1, 1};
    // The first component may be 1x1 or 2x2, the second and third must be 1x1, and a fourth must
    // equal the first. If all components share the same factors nothing is subsampled, so 2x2, 2x1
    // or 3x3 throughout counts as 1x1. The 4x5 set is still refused, because JPEG factors end at
    // 4. A grey image ignores its factors.
    const Case cases[] = {
        {"level 13", Params(13, 0, 0), kJPEGColorRGB, 3, kVXJPEGErrBadArgument, 0},
        {"level -1", Params(-1, 0, 0), kJPEGColorRGB, 3, kVXJPEGErrBadArgument, 0},
        {"level 100", Params(100, 0, 0), kJPEGColorRGB, 3, kVXJPEGErrBadArgument, 0},
        {"mode 8", Params(8, 8, 0), kJPEGColorRGB, 3, kVXJPEGErrBadArgument, 0},
        {"mode -1", Params(8, -1, 0), kJPEGColorRGB, 3, kVXJPEGErrBadArgument, 0},
        {"colour type 0", Params(8, 0, 0), 0, 3, 0, kVXJPEGErrBadArgument},
        {"colour type 3", Params(8, 0, 0), 3, 3, 0, kVXJPEGErrBadArgument},
        {"native with no channel", Params(8, 0, 0), kJPEGColorNative, 0, 0, kVXJPEGErrBadArgument},
        {"native with five channels", Params(8, 0, 0), kJPEGColorNative, 5, 0, kVXJPEGErrBadArgument},
        {"count differs from colour type", Params(8, 0, 0), kJPEGColorRGB, 4, 0, kVXJPEGErrBadArgument},
        {"table value 0", bad(Params(101, 0, 0, {one, one, one}), 5, 0), kJPEGColorRGB, 3, 0, kVXJPEGErrBadArgument},
        {"table value 256", bad(Params(101, 0, 0, {one, one, one}), 0, 256), kJPEGColorRGB, 3, 0,
         kVXJPEGErrBadArgument},
        {"sampling 2x1", Params(101, 0, 0, {{2, 1, 0}, chroma, chroma}), kJPEGColorRGB, 3, 0, kVXJPEGErrBadArgument},
        {"sampling 1x2", Params(101, 0, 0, {{1, 2, 0}, chroma, chroma}), kJPEGColorRGB, 3, 0, kVXJPEGErrBadArgument},
        {"sampling 0", Params(101, 0, 0, {{0, 0, 0}, chroma, chroma}), kJPEGColorRGB, 3, 0, kVXJPEGErrBadArgument},
        {"chroma larger than luma", Params(101, 0, 0, {one, two, two}), kJPEGColorRGB, 3, 0, kVXJPEGErrBadArgument},
        {"factor 3", Params(101, 0, 0, {{3, 3, 0}, chroma, chroma}), kJPEGColorRGB, 3, 0, kVXJPEGErrBadArgument},
        {"factor 16", Params(101, 0, 0, {{16, 16, 0}, chroma, chroma}), kJPEGColorRGB, 3, 0, kVXJPEGErrBadArgument},
        {"cmyk without 2x2 black", Params(101, 0, 0, {two, chroma, chroma, one}), kJPEGColorCMYK, 4, 0,
         kVXJPEGErrBadArgument},
        {"all 2x2 becomes 1x1", Params(101, 0, 0, {two, two, two}), kJPEGColorRGB, 3, 0, 0},
        {"all 2x1 becomes 1x1", Params(101, 0, 0, {{2, 1, 0}, {2, 1, 1}, {2, 1, 1}}), kJPEGColorRGB, 3, 0, 0},
        {"all 4x5 refused", Params(101, 0, 0, {{4, 5, 0}, {4, 5, 1}, {4, 5, 1}}), kJPEGColorRGB, 3, 0,
         kVXJPEGErrBadArgument},
        {"all 3x3 becomes 1x1", Params(101, 0, 0, {{3, 3, 0}, {3, 3, 1}, {3, 3, 1}}), kJPEGColorRGB, 3, 0, 0},
        {"grey ignores its sampling", Params(101, 0, 0, {{4, 1, 0}}), kJPEGColorGrey, 1, 0, 0},
        {"cmyk 2x2 with 2x2 black", Params(101, 0, 0, {two, chroma, chroma, two}), kJPEGColorCMYK, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Capture capture;
        VXJPEGEncoder* encoder = nullptr;
        ASSERT_EQ(c.create, VXJPEGEncoderCreate(&encoder, capture.Writer(), c.params));
        if (c.create != 0) continue;
        const int64_t begun = VXJPEGEncoderBegin(encoder, JPEGMakeDimensions(24, 24, uint8_t(c.n)), c.colorType);
        EXPECT_EQ(c.begin, begun);
        if (begun == 0) {
            Bytes pixels = enctest::Photo(24, 24, c.n);
            VXJPEG::Impl::JPEGEncoder* impl = VXJPEGEncoderObject(encoder);
            // Reads the sampling the encoder settled on, not what the caller passed: all 2x2 must
            // have become 1x1 by now. Component 3 is compared with component 0, the others with 1.
            for (int i = 1; i < impl->fComponentCount; ++i) {
                EXPECT_EQ(impl->fSampling[i].h, i == 3 ? impl->fSampling[0].h : 1);
                EXPECT_LE(impl->fSampling[0].h, 2);
            }
            JPEGRowSource rows{};
            JPEGStripeDestination image = enctest::Interleaved(pixels, 24, c.n);
            rows.context = &image;
            rows.fetch = [](void* context, JPEGRowRequest request, JPEGStripeDestination* out) {
                *out = *static_cast<JPEGStripeDestination*>(context);
                for (int k = 0; k < out->planeCount; ++k) out->planes[k] += out->rowStride * uint16_t(request);
                return true;
            };
            // Accepted parameters must also yield a file that libjpeg decodes without a warning.
            EXPECT_EQ(0, impl->Encode(rows));
            EXPECT_EQ(0, enctest::LibDecode(capture.bytes, DecodeSpace(c.colorType, c.n)).warnings);
            EXPECT_TRUE(enctest::LibDecode(capture.bytes, DecodeSpace(c.colorType, c.n)).ok);
        }
        // Also reached after a refused begin, so an encoder in that state must be destroyable.
        VXJPEGEncoderDestroy(encoder);
    }
    // Null handles and records.
    Capture capture;
    // A null result pointer is answered with 0, unlike the null handles below, which are bad
    // arguments.
    EXPECT_EQ(0, VXJPEGEncoderCreate(nullptr, capture.Writer(), Params(8, 0, 0)));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderBegin(nullptr, JPEGMakeDimensions(8, 8, 1), kJPEGColorGrey));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderWriteSegment(nullptr, nullptr, 0));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderDefaultParams(nullptr));
    // Starts from values that all differ from the defaults, so a field left untouched would show.
    VXJPEGEncoderParams defaults = Params(3, 2, 2);
    EXPECT_EQ(0, VXJPEGEncoderDefaultParams(&defaults));
    EXPECT_EQ(8, defaults.level);
    EXPECT_EQ(0, defaults.mode);
    EXPECT_EQ(0, defaults.tableKind);
    // Destroying a null handle does nothing; the allocation test relies on this after a failed
    // creation.
    VXJPEGEncoderDestroy(nullptr);
}

TEST_F(JPEGEncoderFrontEndTest, RawDataAndPreviewRequests) {
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(8, 0, 0)));
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderWriteRawData(encoder, nullptr, 3));
    // A complete COM segment with an empty comment: its length of 2 counts just the length field
    // itself.
    const uint8_t raw[4] = {0xFF, 0xFE, 0x00, 0x02};
    EXPECT_EQ(0, VXJPEGEncoderWriteRawData(encoder, raw, 4));
    JPEGStripeGeometry window = 0;
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderGetRowWindow(encoder, JPEGMakeGeometry(0, 0, 8, 8), &window))
        << "no image begun";
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderGetRowWindow(encoder, 0, nullptr));
    EXPECT_EQ(kVXJPEGErrPreviewOff, VXJPEGEncoderSetPreviewDestination(encoder, JPEGStripeDestination{}));
    VXJPEGEncoderDestroy(encoder);
    // SOI comes before the raw data although no image was begun, and destroying the encoder adds
    // no EOI. Raw bytes are passed on without a marker or length of their own.
    EXPECT_EQ((Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02}), capture.bytes);
    // A fetch that hands over no plane for a component is refused.
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(8, 0, 2)));
    JPEGRowSource rows{};
    rows.fetch = [](void*, JPEGRowRequest, JPEGStripeDestination* out) {
        // Static, because the encoder reads the row after this function has returned.
        static uint8_t row[64];
        out->planes[0] = out->planes[1] = row;
        out->pixelStep = 1;
        out->planeCount = 2;
        return true;
    };
    EXPECT_EQ(kVXJPEGErrBadArgument,
              VXJPEGEncoderEncodeFromProc(encoder, JPEGMakeDimensions(8, 8, 3), kJPEGColorRGB, rows));
    VXJPEGEncoderDestroy(encoder);
}

TEST_F(JPEGEncoderFrontEndTest, OneImagePerEncoder) {
    const Bytes source = enctest::Photo(16, 16, 1);
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(8, 0, 0)));
    Bytes pixels = source;
    const auto image = enctest::Interleaved(pixels, 16, 1);
    EXPECT_EQ(0, VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(16, 16, 1), kJPEGColorGrey, image));
    const size_t size = capture.bytes.size();
    // A finished encoder does not start over; a second image needs a new one.
    EXPECT_EQ(kVXJPEGErrWrite, VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(16, 16, 1), kJPEGColorGrey, image));
    // The answer is the write error, not the bad argument that a missing fetch gives on a fresh
    // encoder, so the finished state takes precedence.
    EXPECT_EQ(kVXJPEGErrWrite, VXJPEGEncoderObject(encoder)->Encode(JPEGRowSource{}));
    VXJPEGEncoderDestroy(encoder);
    EXPECT_EQ(size, capture.bytes.size()) << "nothing after EOI";
    EXPECT_EQ(1, capture.finished);
}

TEST_F(JPEGEncoderFrontEndTest, EveryAllocationFailureEndsCleanly) {
    // Each allocation of a whole encode fails in turn: the answer is -103
    // (or success when the failure comes after the last allocation) and the
    // codec holds no block afterwards (checked when the test ends).
    const Bytes source = enctest::Photo(40, 24, 3, 7);
    for (int kind : {0, 2, 3}) {
        // Has no upper bound: with N allocations the loop makes N failing passes and leaves on
        // pass N + 1, when the failure point is never reached.
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE(failAt);
            Bytes pixels = source;
            Capture capture;
            VXJPEGEncoder* encoder = nullptr;
            // The counter is cleared before creation, so creation's own allocations are made to
            // fail as well.
            jpegtest::Alloc().calls = 0;
            jpegtest::Alloc().failAt = failAt;
            int64_t result = VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(4, 0, kind));
            if (result == 0)
                result = VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(40, 24, 3), kJPEGColorRGB,
                                                  enctest::Interleaved(pixels, 40, 3));
            else
                EXPECT_EQ(nullptr, encoder);
            VXJPEGEncoderDestroy(encoder);
            // The failing call is counted too, so reaching failAt means that the failure took
            // place.
            const bool reached = jpegtest::Alloc().calls >= failAt;
            // Injection is switched off before the loop can break, or it would stay armed for the
            // code that follows.
            jpegtest::Alloc().failAt = 0;
            if (!reached) {
                EXPECT_EQ(0, result);
                break;
            }
            EXPECT_EQ(kVXJPEGErrNoMemory, result);
        }
    }
}

TEST_F(JPEGEncoderFrontEndTest, SizesBeyondTheMemoryCapAreRefused) {
    // The whole-image buffers of a 65535 x 65535 colour image would pass
    // any 32-bit size; the encoder refuses them instead of wrapping.
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    // Rounded up to whole blocks, one plane is 65536 x 65536 = 2^32 samples, which a 32-bit size
    // would wrap to 0.
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(8, 2, 2)));
    JPEGRowSource rows{};
    // The refusal must come before the first fetch, so a call here is itself a failure.
    rows.fetch = [](void*, JPEGRowRequest, JPEGStripeDestination*) -> bool {
        ADD_FAILURE() << "no row is read";
        return false;
    };
    EXPECT_EQ(kVXJPEGErrNoMemory,
              VXJPEGEncoderEncodeFromProc(encoder, JPEGMakeDimensions(65535, 65535, 3), kJPEGColorRGB, rows));
    VXJPEGEncoderDestroy(encoder);
}

TEST_F(JPEGEncoderFrontEndTest, TallestImageFinishes) {
    // 65535 rows in MCU rows of 16: the last MCU row carries the row count
    // past 65535, and the image still ends with EOI. (libjpeg stops at
    // 65500 rows, so the library's own decoder reads it back.)
    const int width = 16, height = 65535;
    Bytes pixels = enctest::Photo(width, height, 3, 5);
    const Encoded e = EncodeImage(Params(0, 0, 3), pixels, width, height, 3, kJPEGColorRGB);
    ASSERT_EQ(0, e.result);
    bool ok = false;
    const auto segments = enctest::WalkMarkers(e.bytes, &ok);
    ASSERT_TRUE(ok);
    // (65535 + 15) / 16 = 4096 MCU rows, hence 4095 restart markers between seven leading segments
    // and EOI. The rows end at 4096 x 16 = 65536, which a 16-bit row counter would hold as 0.
    EXPECT_EQ(size_t(7 + 4095 + 1), segments.size()) << "SOI DQT DRI APP14 SOF DHT SOS, RSTs, EOI";
    VXJPEGDecoder* decoder = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreateFromMemory(e.bytes.data(), uint32_t(e.bytes.size()), 257, 0, nullptr, &decoder));
    JPEGHeaderInfo header{};
    // The header is read before decoding, and its height must still be 65535, not the padded
    // 65536.
    ASSERT_EQ(0, VXJPEGDecoderReadHeader(decoder, nullptr, &header, nullptr, nullptr));
    EXPECT_EQ(height, header.height);
    Bytes decoded(size_t(width) * height * 3);
    EXPECT_EQ(0, VXJPEGDecoderDecodeImage(decoder, 1, enctest::Interleaved(decoded, width, 3)));
    VXJPEGDecoderDestroy(decoder);
    EXPECT_GT(enctest::Psnr(pixels, decoded), 25.0);
}

}  // namespace
