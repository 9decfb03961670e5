// Chroma at half the width, repeated (4:2:0, 4:2:2) and written as packed
// RGB, is converted straight from the transformed planes without being
// expanded first. The pixels must be exactly those of the expanding writer,
// which a destination with its planes in another order still takes.
#include <string>
#include <utility>
#include <vector>

#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;

class JPEGHalfChroma : public CodecTest {};

// The whole image in the given output space with repeated chroma, stripe by
// stripe. With reversed, the destination's planes run backwards (which
// only the expanding writer serves); the bytes come back in plane order.
Bytes Decode(const Bytes& data, uint32_t space, bool reversed) {
    VXJPEGDecoder* handle = nullptr;
    EXPECT_EQ(0, VXJPEGDecoderCreateFromMemory(data.data(), uint32_t(data.size()), 257, 0, nullptr, &handle));
    JPEGHeaderInfo header{};
    EXPECT_EQ(0, VXJPEGDecoderReadHeader(handle, nullptr, &header, nullptr, nullptr));
    EXPECT_EQ(0, VXJPEGDecoderSetOutputColorSpace(handle, space));
    EXPECT_EQ(0, VXJPEGDecoderSetStitchMode(handle, 0));
    const uint32_t channels = space == 6 ? 4 : 3;
    const uint64_t rowBytes = uint64_t(header.width) * channels;
    Bytes image(rowBytes * header.height, 0x5A);
    for (;;) {
        uint8_t more = 0;
        if (VXJPEGDecoderMoreLines(handle, &more) != 0 || !more) break;
        JPEGStripeGeometry g = 0;
        EXPECT_EQ(0, VXJPEGDecoderGetStripeInfo(handle, &g));
        JPEGStripeDestination d{};
        uint8_t* base = image.data() + uint64_t(JPEGGeometryFirstRow(g)) * rowBytes;
        for (uint32_t k = 0; k < channels; ++k) d.planes[k] = base + (reversed ? channels - 1 - k : k);
        d.pixelStep = channels;
        d.rowStride = uint32_t(rowBytes);
        d.planeCount = uint8_t(channels);
        if (VXJPEGDecoderDecodeStripe(handle, d) != 0) {
            ADD_FAILURE() << "stripe failed";
            break;
        }
    }
    VXJPEGDecoderDestroy(handle);
    if (reversed)
        for (size_t at = 0; at + channels <= image.size(); at += channels)
            for (uint32_t k = 0; k < channels / 2; ++k) std::swap(image[at + k], image[at + channels - 1 - k]);
    return image;
}

TEST_F(JPEGHalfChroma, ConvertsAsTheExpandingWriterDoes) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "no cjpeg";
    struct Case {
        int width, height;
        const char* options;
    } const cases[] = {
        // Widths around the 16-pixel steps and odd ones, whose last pixel
        // has a chroma sample of its own; 4:2:0, 4:2:2 and progressive.
        {1, 1, "-sample 2x2"},         {15, 9, "-sample 2x2"},  {16, 16, "-sample 2x2"},
        {17, 33, "-sample 2x2"},       {31, 17, "-sample 2x1"}, {33, 8, "-sample 2x1"},
        {97, 61, "-sample 2x2 -progressive"}, {255, 40, "-sample 2x2 -restart 1"},
        {130, 23, "-sample 2x1 -progressive"},
    };
    for (const Case& c : cases) {
        const Bytes data = jpegtest::MakeJpeg(c.width, c.height, false, c.options);
        ASSERT_FALSE(data.empty()) << c.options;
        for (uint32_t lanes : {1u, 4u}) {
            jpegtest::Workers() = lanes - 1;
            for (uint32_t space : {1u, 6u})
                EXPECT_EQ(Decode(data, space, true), Decode(data, space, false))
                    << c.width << "x" << c.height << " " << c.options << ", space " << space << ", " << lanes
                    << " lanes";
        }
    }
}

TEST_F(JPEGHalfChroma, CorpusPhotosMatchTheExpandingWriter) {
    // 4:2:0 and 4:2:2 take the direct way; 4:1:1 and 4:4:0 keep the
    // expanding writer on both sides.
    for (const char* name : {"cjpeg/photo-baseline-q75-420.jpg", "cjpeg/photo-baseline-q85-422.jpg",
                             "cjpeg/photo-baseline-q85-411.jpg", "cjpeg/photo-baseline-q85-440.jpg",
                             "cjpeg/odd-97x61-420.jpg", "cjpeg/photo-progressive-422.jpg"}) {
        const Bytes data = jpegtest::CorpusJpeg(name);
        if (data.empty()) GTEST_SKIP() << "no corpus";
        for (uint32_t lanes : {1u, 8u}) {
            jpegtest::Workers() = lanes - 1;
            EXPECT_EQ(Decode(data, 1, true), Decode(data, 1, false)) << name << ", " << lanes << " lanes";
        }
    }
}

}  // namespace
