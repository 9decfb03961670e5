/*
 * Checks how planes of samples become interleaved pixels in the caller's buffer, both at full size
 * and reduced to one pixel per 8x8 block. A header built in memory sets a decoder's components,
 * sampling and colour transform; the tests then pick an output space, set a destination and call
 * the pixel stages directly with planes they filled themselves. The later tests take real
 * coefficients from a cjpeg-made image through inverse DCT, upsampling and output, and compare the
 * result with a reference decoder. Buffers start as 0xEE, so a byte that should have stayed
 * untouched shows up as a difference.
 */
#include <random>

#include "jpeg/include/JPEGInverseDCT.h"
#include "jpeg/include/JPEGPixelWriters.h"
#include "jpeg/include/JPEGUpsample.h"
#include "tests/jpeg/JPEGPixelTestSupport.h"

namespace {

using namespace VXJPEG::Impl;
using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;
using Samples = std::vector<int16_t>;

// Samples are centred on zero and carry three fractional bits: 128 becomes 0, 200 becomes 576, 0
// becomes -1024 and 255 becomes 1016. A DC coefficient has the same scale once dequantised, so the
// reduced tests use this function for coefficients too.
int16_t Sample(int value) { return int16_t((value - 128) * 8); }

// A header of count components, every one 1x1 unless sampling is given;
// app14 < 0 writes no APP14 segment.
Bytes Header(std::vector<uint8_t> sampling, uint16_t width, uint16_t height, int app14 = -1) {
    // Only the header matters here, as the tests never decode entropy data from it. Component ids
    // run from 1 in the order of sampling, and the single scan names all of them.
    JpegBuilder b;
    b.Soi();
    if (app14 >= 0) b.App14(uint8_t(app14));
    b.Dqt(0).Sof(0xC0, width, height, sampling).Dht(0x00).Dht(0x10);
    std::vector<uint8_t> ids;
    for (size_t i = 0; i < sampling.size(); ++i) ids.push_back(uint8_t(i + 1));
    return b.Sos(ids).out;
}

// Rows are packed without padding, and width counts pixels, not bytes. Plane pointers beyond the
// last channel repeat it, so with one channel all four point at byte 0 and none is null. The
// destination only borrows the vector's storage, which must not be resized or destroyed while the
// decoder still writes through it.
JPEGStripeDestination Interleaved(std::vector<uint8_t>& pixels, uint32_t width, uint32_t channels) {
    JPEGStripeDestination d{};
    for (uint32_t k = 0; k < 4; ++k) d.planes[k] = pixels.data() + std::min(k, channels - 1);
    d.pixelStep = channels;
    d.rowStride = width * channels;
    d.planeCount = uint8_t(channels);
    return d;
}

class JPEGStripOutput : public CodecTest {};

// Fixes which conversion is chosen from three inputs: the component count, the APP14 transform and
// the requested space. The expected RGB comes from the codec's own YCbCrToRGB, so a wrong choice
// fails here, while the accuracy of the conversion is left to the comparison with the reference
// decoder.
TEST_F(JPEGStripOutput, WriterFollowsComponentsTransformAndSpace) {
    const int bytes[4] = {200, 60, 100, 128};
    uint8_t rgb[3], ycck[3];
    YCbCrToRGB(Sample(200), Sample(60), Sample(100), &rgb[0], &rgb[1], &rgb[2]);
    // For YCCK the fourth component scales the inverted RGB: each colour is 128 * (255 - value) /
    // 255, rounded down. Plain CMYK uses the same product without the inversion, so the stored 200
    // gives 128 * 200 / 255 = 100, and 60 and 100 give 30 and 50.
    for (int k = 0; k < 3; ++k) ycck[k] = uint8_t(128 * (255 - rgb[k]) / 255);
    const int none = -1;
    const struct {
        int components, app14;
        uint32_t space;
        std::vector<int> out;  // the first pixel's bytes; empty: nothing written
    } cases[] = {
        {3, 0, kSpaceRGB, {200, 60, 100}},                 // APP14 transform 0: native
        {3, 0, kSpaceNative, {200, 60, 100}},
        {3, none, kSpaceRGB, {rgb[0], rgb[1], rgb[2]}},    // no APP14: YCbCr
        {3, 1, kSpaceRGB, {rgb[0], rgb[1], rgb[2]}},
        {3, none, kSpaceFourBytes, {255, rgb[0], rgb[1], rgb[2]}},
        {3, 1, kSpaceThreeBytes, {200, 60, 100}},
        {3, none, kSpaceGrey, {200}},
        {3, none, kSpaceCMYK, {}},
        {4, none, kSpaceRGB, {100, 30, 50}},               // CMYK as stored
        {4, 0, kSpaceRGB, {100, 30, 50}},
        {4, 0, kSpaceCMYK, {200, 60, 100, 128}},
        {4, none, kSpaceFourBytes, {255, 100, 30, 50}},
        {4, 2, kSpaceRGB, {ycck[0], ycck[1], ycck[2]}},     // YCCK
        {4, 2, kSpaceCMYK, {255 - rgb[0], 255 - rgb[1], 255 - rgb[2], 128}},
        {4, 2, kSpaceFourBytes, {255, ycck[0], ycck[1], ycck[2]}},
        {4, 2, kSpaceNative, {200, 60, 100, 128}},
        {1, none, kSpaceRGB, {200, 200, 200}},
        {1, none, kSpaceFourBytes, {255, 200, 200, 200}},
        {1, none, kSpaceGrey, {200}},
        {1, none, kSpaceCMYK, {}},
        {2, none, kSpaceRGB, {}},
        {2, none, kSpaceNative, {200, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.components << " components, APP14 " << c.app14 << ", space " << c.space);
        // With every component 1x1, an 8x8 image is exactly one MCU of one block, so neither
        // upsampling nor clipping can affect the result.
        jpegpixtest::HeaderDecoder decoder(Header(std::vector<uint8_t>(size_t(c.components), 0x11), 8, 8, c.app14));
        ASSERT_EQ(0, decoder->SetOutputColorSpace(c.space));
        Samples planes[4];
        int16_t* pointers[4];
        // All four planes are filled even if the image has fewer components, so a writer that used
        // a component the image lacks would give a wrong byte and not read through a null pointer.
        for (int k = 0; k < 4; ++k) {
            planes[k].assign(64, Sample(bytes[k]));
            pointers[k] = planes[k].data();
        }
        // Full size by strip and by MCU, and reduced: the same choice.
        for (int path = 0; path < 3; ++path) {
            SCOPED_TRACE(path);
            std::vector<uint8_t> pixels(8 * 8 * 4, 0xEE);
            // The pixel step is four bytes whatever the output space, so a three-channel or grey
            // writer must leave the remaining bytes of each pixel at 0xEE. Combinations with an
            // empty list must leave the whole pixel alone.
            decoder->SetDestination(Interleaved(pixels, 8, 4));
            if (path == 0) decoder->WriteStrip(pointers, 0, 0, 0, 1, 8);
            if (path == 1) decoder->WriteMCU(pointers, 0, 0, 0);
            if (path == 2) decoder->WriteReducedStrip(pointers, 0, 0, 1, 64);
            for (size_t k = 0; k < 4; ++k) EXPECT_EQ(k < c.out.size() ? c.out[k] : 0xEE, pixels[k]) << "byte " << k;
            // All samples of a plane are equal, so the last pixel must match the first. At full
            // size that is pixel 63 of 64; reduced, the single block gives one pixel, which is
            // first and last at once.
            const size_t lastPixel = path == 2 ? 0 : 63 * 4;
            for (size_t k = 0; k < 4; ++k) EXPECT_EQ(pixels[k], pixels[lastPixel + k]);
        }
    }
}

TEST_F(JPEGStripOutput, ClippingAtTheRightAndBottomEdges) {
    // 100 x 20 in 4:2:0: MCUs of 16 x 16, the last one covering columns
    // 96..111, the second stripe rows 16..19.
    jpegpixtest::HeaderDecoder decoder(Header({0x22, 0x11, 0x11}, 100, 20));
    // This space passes three components through unconverted, so each output byte can be traced
    // back to one sample.
    ASSERT_EQ(0, decoder->SetOutputColorSpace(kSpaceThreeBytes));
    // The destination is seven whole MCUs wide, 112 pixels against the image's 100. Pixels written
    // past the image's right edge therefore land in 0xEE filler on the same row, where the
    // comparison finds them, and not at the start of the next row.
    constexpr uint32_t kWide = 112, kHigh = 16;
    Samples planes[3];
    int16_t* pointers[4] = {};
    for (int k = 0; k < 3; ++k) {
        planes[k].resize(16 * 16);
        // The values count along the rows and differ by k between planes, so a shifted row, column
        // or channel is visible. They stay within 0..201, where no clamping can hide an error. The
        // planes are 16x16 for chroma as well, since the writers take samples that are already
        // upsampled.
        for (size_t i = 0; i < planes[k].size(); ++i) planes[k][i] = Sample(int(i % 200) + k);
        pointers[k] = planes[k].data();
    }
    // The expected size is what the image leaves of the MCUs: columns are min(x + 16 * mcus, 100)
    // - x and rows min(16, 20 - firstRow). Two MCUs at x 80 in the second stripe give 100 - 80 =
    // 20 columns and 20 - 16 = 4 rows.
    const struct {
        int x, firstRow, mcus;
        bool mcu;
        int columns, rows;
    } cases[] = {{96, 16, 1, false, 4, 4}, {96, 16, 1, true, 4, 4}, {80, 0, 1, false, 16, 16},
                 {96, 0, 1, true, 4, 16},  {80, 16, 2, false, 20, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " first row " << c.firstRow << " mcu " << c.mcu);
        std::vector<uint8_t> pixels(kWide * kHigh * 3, 0xEE);
        decoder->SetDestination(Interleaved(pixels, kWide, 3));
        // The strip's buffers are 16 samples a row for one MCU, 32 for two;
        // for two MCUs the samples repeat the first MCU's rows.
        Samples wide[3];
        int16_t* widePointers[4] = {};
        for (int k = 0; k < 3; ++k) {
            wide[k].resize(32 * 16);
            for (int r = 0; r < 16; ++r)
                for (int i = 0; i < 32; ++i) wide[k][size_t(r * 32 + i)] = planes[k][size_t(r * 16 + i % 16)];
            widePointers[k] = wide[k].data();
        }
        // The image row decides how many rows are clipped, while the row argument after it places
        // the output in the destination. Passing 0 there puts even the stripe that starts at row
        // 16 at the top of the buffer.
        if (c.mcu)
            decoder->WriteMCU(pointers, c.x, c.firstRow, 0);
        else if (c.mcus == 1)
            decoder->WriteStrip(pointers, c.x, c.firstRow, 0, 1, 16);
        else
            decoder->WriteStrip(widePointers, c.x, c.firstRow, 0, c.mcus, 32);
        for (uint32_t row = 0; row < kHigh; ++row)
            for (uint32_t column = 0; column < kWide; ++column)
                for (int k = 0; k < 3; ++k) {
                    const bool inside = int(row) < c.rows && int(column) >= c.x && int(column) < c.x + c.columns;
                    // Row 3, column 97 with x 96 is sample 3 * 16 + 1 = 49, so the pixel is 49,
                    // 50, 51. The unsigned difference column - x is evaluated only for inside
                    // pixels, where it cannot wrap.
                    const int expected = inside ? int((row * 16 + (column - c.x) % 16) % 200) + k : 0xEE;
                    ASSERT_EQ(expected, pixels[(row * kWide + column) * 3 + k]) << "row " << row << " column " << column;
                }
    }
}

TEST_F(JPEGStripOutput, ReducedOutputFromTheBlocksDCValues) {
    // Two 4:2:0 MCUs in a strip of 32 columns, a third MCU slot left unused;
    // quantisation value 1, so a DC value d is the sample d.
    jpegpixtest::HeaderDecoder decoder(Header({0x22, 0x11, 0x11}, 40, 16));
    ASSERT_EQ(0, decoder->SetOutputColorSpace(kSpaceThreeBytes));
    // The expected values below hold only if the DC quantiser stands for 1, so this is asserted
    // before anything relies on it.
    ASSERT_EQ(65536, decoder->Quant(0).fixed[0]);
    constexpr int kStrip = 48, kMCUs = 2;
    Samples coefficients[3];
    coefficients[0].assign(kMCUs * 4 * 64, 0);
    coefficients[1].assign(kMCUs * 64, 0);
    coefficients[2].assign(kMCUs * 64, 0);
    for (int j = 0; j < kMCUs; ++j) {
        for (int b = 0; b < 4; ++b) {
            // Coefficients lie MCU by MCU, with the four luminance blocks of an MCU in the order
            // top left, top right, bottom left, bottom right. Block b = 2 of MCU 1 holds 10 + 10 +
            // 2 = 22 and must come out in the second row, third column.
            coefficients[0][size_t((j * 4 + b) * 64)] = Sample(10 + 10 * j + b);  // rows k, columns i
            coefficients[0][size_t((j * 4 + b) * 64 + 1)] = 999;                  // AC terms are ignored
        }
        coefficients[1][size_t(j * 64)] = Sample(100 + j);
        coefficients[2][size_t(j * 64)] = int16_t(j ? 30000 : -30000);  // limited
    }
    Samples dc[3];
    const int16_t* coefficientPointers[4] = {coefficients[0].data(), coefficients[1].data(), coefficients[2].data()};
    int16_t* dcPointers[4] = {};
    for (int k = 0; k < 3; ++k) {
        // One value per 8x8 block: two block rows of 48 / 8 = 6 entries. Chroma planes have the
        // same size, because extraction repeats each chroma DC value over the 2x2 luminance blocks
        // of its MCU.
        dc[k].assign(2 * kStrip / 8, 0x5555);
        dcPointers[k] = dc[k].data();
    }
    decoder->ExtractDCStrip(coefficientPointers, dcPointers, kMCUs, kStrip);
    const int16_t y[2][6] = {{Sample(10), Sample(11), Sample(20), Sample(21), 0, 0},
                             {Sample(12), Sample(13), Sample(22), Sample(23), 0, 0}};
    // Only the four columns of the two MCUs in use are compared; the zeros in the last two columns
    // of y are placeholders for the unused slot.
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(y[r][s], dc[0][size_t(r * 6 + s)]) << r << " " << s;
            EXPECT_EQ(Sample(100 + s / 2), dc[1][size_t(r * 6 + s)]);
            // Out-of-range DC values are limited to -1024..1023, which the writer turns into bytes
            // 0 and 255.
            EXPECT_EQ(s / 2 ? 1023 : -1024, dc[2][size_t(r * 6 + s)]);
        }

    // Written at block column 3 of the 6 the image has (whole MCUs): 3 of
    // the 4 pixels the strip holds fit.
    std::vector<uint8_t> pixels(6 * 2 * 3, 0xEE);
    decoder->SetDestination(Interleaved(pixels, 6, 3));
    decoder->WriteReducedStrip(dcPointers, 3, 0, kMCUs, kStrip);
    const int expected[2][6][3] = {
        {{0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}, {10, 100, 0}, {11, 100, 0}, {20, 101, 255}},
        {{0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}, {12, 100, 0}, {13, 100, 0}, {22, 101, 255}}};
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 6; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(expected[r][x][k], pixels[size_t((r * 6 + x) * 3 + k)]) << r << x << k;
}

// The pixel stages run over a cjpeg-made image as the stripe driver runs
// them: inverse DCT of every block into strip buffers, upsampling, strip
// output, strips of the given MCU count.
std::vector<uint8_t> DecodeInStrips(const Bytes& jpeg, uint32_t space, int32_t mode, int mcusPerStrip,
                                    int* channels) {
    // Entropy decoding is kept out of the test: the coefficients come from a helper, and the
    // decoder supplies the geometry, the quantisers and the stages that follow.
    jpegpixtest::Coefficients coefficients;
    EXPECT_TRUE(jpegpixtest::ReadCoefficients(jpeg, &coefficients));
    jpegpixtest::HeaderDecoder decoder(jpeg);
    EXPECT_EQ(0, decoder->SetOutputColorSpace(space));
    EXPECT_EQ(0, decoder->SetStitchMode(mode));
    const int maxH = decoder->MaxH(), maxV = decoder->MaxV();
    const int width = decoder->Width(), height = decoder->Height();
    // A partly covered MCU at the right edge counts in full: width 101 with 16-pixel MCUs gives
    // 116 / 16 = 7.
    const int mcusWide = (width + 8 * maxH - 1) / (8 * maxH);
    const int strip = mcusPerStrip * maxH * 8;
    *channels = decoder->OutChannels();
    std::vector<uint8_t> pixels(size_t(width) * height * *channels, 0xEE);
    decoder->SetDestination(Interleaved(pixels, uint32_t(width), uint32_t(*channels)));
    const int n = decoder->NumComponents();
    Samples idct[4], up[4];
    int16_t* idctPlanes[4] = {};
    int16_t* upPlanes[4] = {};
    for (int c = 0; c < n; ++c) {
        const auto& comp = decoder->Components()[c];
        // A subsampled component has shorter rows in its strip buffer. With 4:2:0 and two MCUs the
        // strip is 32 samples wide, so luminance gets 16 rows of 32 and chroma 8 rows of 16. The
        // division needs maxH to be a multiple of the component's h.
        idct[c].assign(size_t(comp.v * 8) * (strip / (maxH / comp.h)), 0);
        idctPlanes[c] = idct[c].data();
        upPlanes[c] = idct[c].data();
        // A component at full resolution needs no upsampling, so its output plane is the inverse
        // DCT buffer itself; the others get a separate full-size plane.
        if (comp.h != maxH || comp.v != maxV) {
            up[c].assign(size_t(maxV * 8) * strip, 0);
            upPlanes[c] = up[c].data();
        }
    }
    for (int my = 0; my * maxV * 8 < height; ++my)
        for (int first = 0; first < mcusWide; first += mcusPerStrip) {
            // The last strip may be short: 7 MCUs in strips of two leave one. The row length of
            // the buffers stays that of a full strip.
            const int mcus = std::min(mcusPerStrip, mcusWide - first);
            for (int c = 0; c < n; ++c) {
                const auto& comp = decoder->Components()[c];
                const int rowLength = strip / (maxH / comp.h);
                // Block (k, i) of MCU j starts 8 * k rows down and 8 * (j * h + i) samples across.
                // For 4:2:0 luminance in a 32-sample strip, j = k = i = 1 gives 16 + 256 + 8 =
                // 280, which is row 8, column 24.
                for (int j = 0; j < mcus; ++j)
                    for (int k = 0; k < comp.v; ++k)
                        for (int i = 0; i < comp.h; ++i)
                            InverseDCT8x8(idct[c].data() + j * 8 * comp.h + k * 8 * rowLength + i * 8,
                                          coefficients.components[size_t(c)].Block(my * comp.v + k,
                                                                                    (first + j) * comp.h + i),
                                          rowLength, decoder->Quant(comp.tq).fixed);
            }
            decoder->UpsampleStrip(idctPlanes, upPlanes, mcus, strip);
            // The destination holds the whole image, so the image row and the destination row are
            // the same here.
            decoder->WriteStrip(upPlanes, first * maxH * 8, my * maxV * 8, my * maxV * 8, mcus, strip);
        }
    return pixels;
}

TEST_F(JPEGStripOutput, StripsMatchTheReferenceDecoder) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg missing";
    const struct {
        const char* options;
        bool grey;
        uint32_t space;
        J_COLOR_SPACE reference;
        int maxH;
    } cases[] = {
        {"-grayscale -quality 90", true, kSpaceGrey, JCS_GRAYSCALE, 1},
        {"-grayscale -quality 90", true, kSpaceRGB, JCS_RGB, 1},
        {"-sample 1x1 -quality 90", false, kSpaceRGB, JCS_RGB, 1},
        {"-sample 2x2 -quality 90", false, kSpaceRGB, JCS_RGB, 2},
        {"-sample 2x1 -quality 75", false, kSpaceRGB, JCS_RGB, 2},
        {"-sample 1x2 -quality 75", false, kSpaceRGB, JCS_RGB, 1},
        {"-sample 2x2 -quality 75", false, kSpaceGrey, JCS_GRAYSCALE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " space " << c.space);
        // 101 x 43 is no multiple of 8 or 16 either way, so each case has partial MCUs at the
        // right and bottom edges.
        const Bytes jpeg = jpegtest::MakeJpeg(101, 43, c.grey, c.options);
        ASSERT_FALSE(jpeg.empty());
        std::vector<uint8_t> expected;
        int width, height, channels;
        ASSERT_TRUE(jpegpixtest::ReadPixels(jpeg, c.reference, &expected, &width, &height, &channels));
        int ours = 0;
        const std::vector<uint8_t> whole = DecodeInStrips(jpeg, c.space, kStitchRepeat, 64, &ours);
        ASSERT_EQ(channels, ours);
        // The two limits catch different faults: PSNR bounds the overall error, the maximum a
        // single bad pixel that an average would hide. An error of 3 in every byte would pass the
        // second but give only about 38.6 dB.
        EXPECT_GE(jpegpixtest::Psnr(expected, whole), 45.0);
        EXPECT_LE(jpegpixtest::MaxDifference(expected, whole), 3);
        // Narrow strips with repetition give the same bytes.
        EXPECT_EQ(whole, DecodeInStrips(jpeg, c.space, kStitchRepeat, 2, &ours));
        // Interpolating modes treat a strip's ends as row ends: narrow
        // strips differ from one wide strip only next to strip boundaries.
        const int stripPixels = 2 * 8 * c.maxH;
        for (int mode : {kStitchLinear, kStitchSmooth}) {
            const std::vector<uint8_t> wide = DecodeInStrips(jpeg, c.space, mode, 64, &ours);
            const std::vector<uint8_t> narrow = DecodeInStrips(jpeg, c.space, mode, 2, &ours);
            for (size_t i = 0; i < wide.size(); ++i) {
                // The byte index becomes a pixel, then an image column, then a column within its
                // narrow strip. With three channels, width 101 and 32-pixel strips, byte 705 is
                // pixel 235, column 33 and strip column 1, which is too near a boundary to be
                // compared.
                const int column = int(i / size_t(channels)) % width % stripPixels;
                if (column > 1 && column < stripPixels - 2) ASSERT_EQ(wide[i], narrow[i]) << mode << " byte " << i;
            }
        }
    }
}

TEST_F(JPEGStripOutput, ReducedGreyMatchesTheReferenceDecoder) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg missing";
    const Bytes jpeg = jpegtest::MakeJpeg(75, 41, true, "-grayscale -quality 85");
    ASSERT_FALSE(jpeg.empty());
    std::vector<uint8_t> expected;
    int width, height, channels;
    // The last argument asks the reference for an eighth of the size, so width and height count
    // blocks from here on: 75 x 41 pixels become 10 x 6.
    ASSERT_TRUE(jpegpixtest::ReadPixels(jpeg, JCS_GRAYSCALE, &expected, &width, &height, &channels, 8));
    jpegpixtest::Coefficients coefficients;
    ASSERT_TRUE(jpegpixtest::ReadCoefficients(jpeg, &coefficients));
    jpegpixtest::HeaderDecoder decoder(jpeg);
    ASSERT_EQ(0, decoder->SetOutputColorSpace(kSpaceGrey));
    ASSERT_EQ(width, decoder->BlocksWide());
    ASSERT_EQ(height, decoder->BlocksHigh());
    std::vector<uint8_t> ours(expected.size(), 0xEE);
    decoder->SetDestination(Interleaved(ours, uint32_t(width), 1));
    // Strips of 4 blocks.
    const auto& component = coefficients.components[0];
    Samples strip(4 * 64), dc(4);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; x += 4) {
            // Ten blocks a row make strips of 4, 4 and 2. For grey an MCU is one block, so x
            // serves both as the MCU position and as the output column.
            const int mcus = std::min(4, width - x);
            for (int j = 0; j < mcus; ++j) std::copy_n(component.Block(row, x + j), 64, strip.begin() + j * 64);
            const int16_t* coefficientPlanes[4] = {strip.data()};
            int16_t* dcPlanes[4] = {dc.data()};
            decoder->ExtractDCStrip(coefficientPlanes, dcPlanes, mcus, 32);
            decoder->WriteReducedStrip(dcPlanes, x, row, mcus, 32);
        }
    // A difference of one level is allowed for rounding.
    EXPECT_LE(jpegpixtest::MaxDifference(expected, ours), 1);
}

}  // namespace
