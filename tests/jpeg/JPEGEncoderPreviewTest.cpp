// The encoder's preview through its front end, as a client uses it: the
// preview planes hold what the codec's own decoder makes of the written
// file (libjpeg, upsampling by replication, agrees closely), for every lane
// count, in whole-image and in band mode; the preview destination is
// refused when the mode or the record is wrong, and every allocation of an
// encode with a preview can fail cleanly.
#include <gtest/gtest.h>

#include <vector>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"

namespace {

using enctest::Bytes;
using enctest::Capture;

class JPEGEncoderPreviewTest : public jpegtest::CodecTest {};

// Output mode: JPEG bytes and the preview.
constexpr int32_t kWriteAndPreview = 2 | 4;

struct Sampling {
    uint8_t h, v, tq;
};

// Caller tables (level 101) with the given sampling, or a preset level.
VXJPEGEncoderParams Params(int level, int tableKind, std::vector<Sampling> sampling = {}) {
    VXJPEGEncoderParams p{};
    p.level = level;
    p.mode = 0;
    p.tableKind = tableKind;
    if (level == 101) {
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < 64; ++k) p.tables.quant[t][k] = uint16_t(2 + (k * (t + 3)) % 29 + t * 3);
        for (size_t i = 0; i < sampling.size(); ++i) {
            p.tables.h[i] = sampling[i].h;
            p.tables.v[i] = sampling[i].v;
            p.tables.tq[i] = sampling[i].tq;
        }
    }
    return p;
}

struct Case {
    const char* what;
    int colorType, n, width, height;
    VXJPEGEncoderParams params;
};

std::vector<Case> Cases() {
    const Sampling one{1, 1, 0}, two{2, 2, 0}, chroma{1, 1, 1};
    return {
        {"grey", kJPEGColorGrey, 1, 61, 37, Params(101, 0, {one})},
        {"rgb 4:4:4", kJPEGColorRGB, 3, 75, 29, Params(101, 0, {one, chroma, chroma})},
        {"rgb 2x2 subsampled", kJPEGColorRGB, 3, 83, 45, Params(101, 0, {two, chroma, chroma})},
        {"cmyk", kJPEGColorCMYK, 4, 58, 35, Params(101, 0, {one, chroma, chroma, one})},
        {"cmyk 2x2 black", kJPEGColorCMYK, 4, 70, 33, Params(101, 0, {two, chroma, chroma, two})},
    };
}

struct Result {
    int64_t result = -1;
    Bytes jpeg;
    Bytes preview;
};

// Encodes with output mode 2|4 and a preview, in one whole-image call or in
// pushes of band rows (band 0: whole image).
Result EncodeWithPreview(const Case& c, int tableKind, int band, int mode = 0,
                         int32_t outputMode = kWriteAndPreview) {
    Result out;
    Bytes pixels = enctest::Photo(c.width, c.height, c.n, 3);
    out.preview.assign(pixels.size(), 0xA5);
    Capture capture;
    VXJPEGEncoderParams params = c.params;
    params.tableKind = tableKind;
    params.mode = mode;
    VXJPEGEncoder* encoder = nullptr;
    if ((out.result = VXJPEGEncoderCreate(&encoder, capture.Writer(), params)) != 0) return out;
    const JPEGImageDimensions dims = JPEGMakeDimensions(uint16_t(c.width), uint16_t(c.height), uint8_t(c.n));
    JPEGStripeDestination preview = enctest::Interleaved(out.preview, c.width, c.n);
    out.result = VXJPEGEncoderSetOutputMode(encoder, outputMode);
    if (out.result == 0) out.result = VXJPEGEncoderBegin(encoder, dims, c.colorType);
    if (out.result == 0) out.result = VXJPEGEncoderSetPreviewDestination(encoder, preview);
    const JPEGStripeDestination image = enctest::Interleaved(pixels, c.width, c.n);
    if (out.result == 0 && band == 0) {
        out.result = VXJPEGEncoderEncodeImage(encoder, dims, c.colorType, image);
    } else {
        // Each push previews from the first row it lets the encoder take.
        for (int y = 0; out.result == 0 && y < c.height; y += band) {
            const int rows = std::min(band, c.height - y);
            JPEGStripeGeometry window = 0;
            const JPEGStripeGeometry request = JPEGMakeGeometry(uint16_t(y), 0, uint16_t(rows), uint16_t(c.width));
            out.result = VXJPEGEncoderGetRowWindow(encoder, request, &window);
            if (out.result != 0) break;
            JPEGStripeDestination from = preview;
            for (int k = 0; k < c.n; ++k) from.planes[k] += size_t(JPEGGeometryFirstRow(window)) * c.width * c.n;
            out.result = VXJPEGEncoderSetPreviewDestination(encoder, from);
            JPEGStripeDestination part = image;
            for (int k = 0; k < c.n; ++k) part.planes[k] += size_t(y) * c.width * c.n;
            if (out.result == 0) out.result = VXJPEGEncoderWriteRows(encoder, request, part);
        }
    }
    VXJPEGEncoderDestroy(encoder);
    out.jpeg = capture.bytes;
    return out;
}

// The codec's own decoder on a file, interleaved in the default space.
Bytes OwnDecode(const Bytes& jpeg, int width, int height, int n) {
    Bytes out(size_t(width) * height * n, 0);
    VXJPEGDecoder* decoder = nullptr;
    EXPECT_EQ(0, VXJPEGDecoderCreateFromMemory(jpeg.data(), uint32_t(jpeg.size()), 257, 0, nullptr, &decoder));
    EXPECT_EQ(0, VXJPEGDecoderDecodeImage(decoder, 0, enctest::Interleaved(out, width, n)));
    VXJPEGDecoderDestroy(decoder);
    return out;
}

// libjpeg on a file, chroma replicated rather than interpolated.
Bytes LibDecodeReplicated(const Bytes& jpeg, J_COLOR_SPACE space) {
    jpeg_decompress_struct info;
    enctest::LibError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = enctest::LibError::Exit;
    error.manager.emit_message = enctest::LibError::Quiet;
    jpeg_create_decompress(&info);
    Bytes out;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = space;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    const size_t rowBytes = size_t(info.output_width) * info.output_components;
    out.assign(rowBytes * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + size_t(info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

J_COLOR_SPACE SpaceOf(int colorType) {
    return colorType == kJPEGColorGrey ? JCS_GRAYSCALE : (colorType == kJPEGColorCMYK ? JCS_CMYK : JCS_RGB);
}

TEST_F(JPEGEncoderPreviewTest, PreviewIsTheDecodedFileForEveryLaneCountAndMode) {
    // Table kinds: 0 sampled tables and 3 pre-trained tables (threaded, one
    // strip per lane), 2 whole image (one thread, lane 0).
    for (const Case& c : Cases()) {
        for (int kind : {0, 2, 3}) {
            SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(kind));
            Bytes first;
            for (uint32_t lanes : {1u, 2u, 4u, 8u}) {
                jpegtest::Workers() = lanes - 1;
                const Result r = EncodeWithPreview(c, kind, 0);
                ASSERT_EQ(0, r.result) << lanes << " lanes";
                if (lanes == 1) {
                    first = r.preview;
                    EXPECT_EQ(OwnDecode(r.jpeg, c.width, c.height, c.n), r.preview) << "own decoder";
                    const Bytes theirs = LibDecodeReplicated(r.jpeg, SpaceOf(c.colorType));
                    ASSERT_FALSE(theirs.empty());
                    EXPECT_GT(enctest::Psnr(theirs, r.preview), 40.0) << "libjpeg";
                } else {
                    EXPECT_EQ(first, r.preview) << lanes << " lanes";
                }
            }
        }
    }
}

TEST_F(JPEGEncoderPreviewTest, ProgressiveFramesPreviewTheirDecodedFile) {
    // Progressive frames code the whole image at once; each MCU row is
    // previewed on lane 0 as it is transformed.
    jpegtest::Workers() = 3;
    for (const Case& c : Cases())
        for (int mode : {4, 6}) {
            SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
            const Result r = EncodeWithPreview(c, 0, 0, mode);
            ASSERT_EQ(0, r.result);
            EXPECT_EQ(OwnDecode(r.jpeg, c.width, c.height, c.n), r.preview);
        }
}

TEST_F(JPEGEncoderPreviewTest, PreviewOnlyWritesNoBytes) {
    jpegtest::Workers() = 2;
    for (const Case& c : Cases())
        for (int kind : {0, 2, 3}) {
            SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(kind));
            const Result written = EncodeWithPreview(c, kind, 0);
            const Result only = EncodeWithPreview(c, kind, 0, 0, 4);
            ASSERT_EQ(0, only.result);
            EXPECT_TRUE(only.jpeg.empty());
            EXPECT_EQ(written.preview, only.preview);
        }
}

TEST_F(JPEGEncoderPreviewTest, BandPushesPreviewAsTheWholeImage) {
    // Pushes of whole MCU rows and of rows that straddle them: each push's
    // preview starts at the row the encoder takes next.
    jpegtest::Workers() = 3;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const Result whole = EncodeWithPreview(c, 3, 0);
        ASSERT_EQ(0, whole.result);
        for (int band : {16, 10, 33}) {
            const Result pushed = EncodeWithPreview(c, 3, band);
            ASSERT_EQ(0, pushed.result) << band;
            EXPECT_EQ(whole.preview, pushed.preview) << band << "-row pushes";
            EXPECT_EQ(OwnDecode(pushed.jpeg, c.width, c.height, c.n), pushed.preview) << band << "-row pushes";
        }
    }
}

TEST_F(JPEGEncoderPreviewTest, DestinationRefusals) {
    const int width = 40, height = 24;
    Bytes planes(size_t(width) * height * 3, 0);
    Bytes pixels = enctest::Photo(width, height, 3, 2);
    const JPEGImageDimensions dims = JPEGMakeDimensions(width, height, 3);
    const JPEGStripeDestination good = enctest::Interleaved(planes, width, 3);

    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    ASSERT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(4, 3)));
    // Without preview output.
    EXPECT_EQ(kVXJPEGErrPreviewOff, VXJPEGEncoderSetPreviewDestination(encoder, good));
    ASSERT_EQ(0, VXJPEGEncoderSetOutputMode(encoder, kWriteAndPreview));
    // Before the image starts: refused, and nothing of it is kept.
    EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderSetPreviewDestination(encoder, good));
    ASSERT_EQ(0, VXJPEGEncoderBegin(encoder, dims, kJPEGColorRGB));

    struct Bad {
        const char* what;
        JPEGStripeDestination record;
    };
    std::vector<Bad> bad;
    auto with = [&](const char* what, auto change) {
        JPEGStripeDestination d = good;
        change(d);
        bad.push_back({what, d});
    };
    with("missing plane", [](JPEGStripeDestination& d) { d.planes[2] = nullptr; });
    with("too few planes", [](JPEGStripeDestination& d) { d.planeCount = 2; });
    with("more than four planes", [](JPEGStripeDestination& d) { d.planeCount = 5; });
    with("zero step", [](JPEGStripeDestination& d) { d.pixelStep = 0; });
    with("rows overlap", [&](JPEGStripeDestination& d) { d.rowStride = uint32_t(width * 3 - 3); });
    with("past the address space", [](JPEGStripeDestination& d) {
        d.rowStride = 0xFFFFFFFFu;
        d.planes[1] = reinterpret_cast<uint8_t*>(~uintptr_t(0) - 4096);
    });
    for (const Bad& b : bad) EXPECT_EQ(kVXJPEGErrBadArgument, VXJPEGEncoderSetPreviewDestination(encoder, b.record)) << b.what;

    // Nothing was taken: the encode writes no preview pixel.
    EXPECT_EQ(0, VXJPEGEncoderEncodeImage(encoder, dims, kJPEGColorRGB, enctest::Interleaved(pixels, width, 3)));
    VXJPEGEncoderDestroy(encoder);
    EXPECT_EQ(Bytes(planes.size(), 0), planes);
    EXPECT_FALSE(capture.bytes.empty());
}

TEST_F(JPEGEncoderPreviewTest, EveryAllocationFailureEndsCleanly) {
    // Each allocation of an encode with a preview fails in turn: -103 (or
    // success after the last allocation), and no codec block is left
    // (checked when the test ends).
    const int width = 40, height = 24;
    const Bytes source = enctest::Photo(width, height, 3, 7);
    const JPEGImageDimensions dims = JPEGMakeDimensions(width, height, 3);
    for (uint32_t lanes : {1u, 3u}) {
        jpegtest::Workers() = lanes - 1;
        for (int kind : {2, 3}) {
            for (int failAt = 1;; ++failAt) {
                SCOPED_TRACE(std::to_string(lanes) + " lanes, kind " + std::to_string(kind) + ", allocation " +
                             std::to_string(failAt));
                Bytes pixels = source;
                Bytes preview(pixels.size(), 0);
                Capture capture;
                VXJPEGEncoder* encoder = nullptr;
                jpegtest::Alloc().calls = 0;
                jpegtest::Alloc().failAt = failAt;
                int64_t result = VXJPEGEncoderCreate(&encoder, capture.Writer(), Params(4, kind));
                if (result == 0) result = VXJPEGEncoderSetOutputMode(encoder, kWriteAndPreview);
                if (result == 0) result = VXJPEGEncoderBegin(encoder, dims, kJPEGColorRGB);
                if (result == 0)
                    result = VXJPEGEncoderSetPreviewDestination(encoder, enctest::Interleaved(preview, width, 3));
                if (result == 0)
                    result = VXJPEGEncoderEncodeImage(encoder, dims, kJPEGColorRGB,
                                                      enctest::Interleaved(pixels, width, 3));
                VXJPEGEncoderDestroy(encoder);
                const bool reached = jpegtest::Alloc().calls >= failAt;
                jpegtest::Alloc().failAt = 0;
                if (!reached) {
                    EXPECT_EQ(0, result);
                    EXPECT_NE(Bytes(preview.size(), 0), preview);
                    break;
                }
                EXPECT_EQ(kVXJPEGErrNoMemory, result);
            }
        }
    }
}

}  // namespace
