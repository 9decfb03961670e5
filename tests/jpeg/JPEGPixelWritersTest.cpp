/*
 * Checks the last pixel stage, in which planes of 16-bit samples become interleaved bytes, from
 * the lookup tables and clamps up to whole rectangles. The fixture builds the global tables before
 * each test. The writers are wrapped to one signature and listed once with a known pixel each; one
 * test checks those values, and another reuses the same writers a pixel at a time as the reference
 * for a larger rectangle. Colour errors therefore show in the first and placement errors in the
 * second. A last test compares two destination layouts of the one-plane writer over the 16-bit
 * range.
 */
#include <cmath>
#include <functional>
#include <random>

#include "jpeg/include/JPEGInverseDCT.h"
#include "jpeg/include/JPEGPixelWriters.h"
#include "tests/jpeg/JPEGPixelTestSupport.h"

namespace {

using namespace VXJPEG::Impl;
using jpegtest::Bytes;

// The sample of an 8-bit value: (value - 128) x 8.
int16_t Sample(int value) { return int16_t((value - 128) * 8); }

class JPEGPixelWriters : public ::testing::Test {
protected:
    void SetUp() override { VXJPEGInitDecoderTables(); }
};

TEST_F(JPEGPixelWriters, TablesAndLimits) {
    // The table is indexed with negative values too, so its pointer must have entries before it:
    // -256 still gives 0 and 511 still gives 255.
    const struct {
        int index, limit;
    } limits[] = {{-256, 0}, {-1, 0}, {0, 0}, {1, 1}, {200, 200}, {255, 255}, {256, 255}, {511, 255}};
    for (const auto& c : limits) EXPECT_EQ(c.limit, gVXJPEGRangeLimit[c.index]) << c.index;

    // Entries are the chroma sample times a factor scaled by 65536: 9 * 91881 = 826929, which is
    // 12.6 sample units, or 1.402 * 9. From -8 to 8 they are zero, and at 9 the full product
    // appears without a ramp. Both green products keep the sign of k, so the conversion has to
    // subtract them.
    const struct {
        int k;
        int32_t crToR, cbToB, crToG, cbToG;
    } chroma[] = {{-1344, 91881 * -1344, 116130 * -1344, 46802 * -1344, 22554 * -1344},
                  {-9, 91881 * -9, 116130 * -9, 46802 * -9, 22554 * -9},
                  {-8, 0, 0, 0, 0},
                  {0, 0, 0, 0, 0},
                  {8, 0, 0, 0, 0},
                  {9, 91881 * 9, 116130 * 9, 46802 * 9, 22554 * 9},
                  {1336, 91881 * 1336, 116130 * 1336, 46802 * 1336, 22554 * 1336}};
    for (const auto& c : chroma) {
        EXPECT_EQ(c.crToR, gVXJPEGCrToR[c.k]) << c.k;
        EXPECT_EQ(c.cbToB, gVXJPEGCbToB[c.k]) << c.k;
        EXPECT_EQ(c.crToG, gVXJPEGCrToG[c.k]) << c.k;
        EXPECT_EQ(c.cbToG, gVXJPEGCbToG[c.k]) << c.k;
    }
    EXPECT_EQ(-128, gVXJPEGSignedClamp[-256]);
    EXPECT_EQ(-128, gVXJPEGSignedClamp[-128]);
    EXPECT_EQ(5, gVXJPEGSignedClamp[5]);
    EXPECT_EQ(127, gVXJPEGSignedClamp[255]);

    // Only the low 16 bits of the argument count: 65536 + 5 gives 5, not the upper bound 1023.
    // Values that fit 16 bits saturate at -1024 and 1023.
    const struct {
        int32_t in;
        int16_t out;
    } clamps[] = {{-1025, -1024}, {1024, 1023}, {-1024, -1024}, {1023, 1023}, {0, 0},
                  {-1, -1},       {-32768, -1024}, {32767, 1023}, {65536 + 5, 5}};
    for (const auto& c : clamps) EXPECT_EQ(c.out, VXJPEGClamp1024(c.in)) << c.in;
    for (int s = -32768; s <= 32767; ++s) ASSERT_EQ(VXJPEGClampSample(int16_t(s)), VXJPEGClamp1024(int16_t(s))) << s;
    EXPECT_EQ(0, VXJPEGQueryVectorUnit());

    // Building again (a codec restarted) leaves every table as it was.
    const int32_t before = gVXJPEGCbToG[100];
    VXJPEGInitDecoderTables();
    EXPECT_EQ(before, gVXJPEGCbToG[100]);
}

TEST_F(JPEGPixelWriters, SampleBytes) {
    // A byte is s / 8 + 128 rounded to nearest with ties going down: -4 is 127.5 and gives 127, 4
    // is 128.5 and gives 128, 5 gives 129. At the top, 1023 would round to 256 and is held at 255.
    const struct {
        int16_t s;
        uint8_t byte;
    } cases[] = {{1023, 255}, {-1024, 0}, {-5, 127}, {0, 128}, {-4, 127}, {-3, 128}, {4, 128}, {5, 129}, {1020, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.byte, SampleToByte(c.s)) << c.s;
        EXPECT_EQ(c.byte, SampleToByteNative(c.s)) << c.s;
    }
    // Over the whole sample domain both forms agree.
    for (int s = -1024; s <= 1023; ++s) ASSERT_EQ(SampleToByte(int16_t(s)), SampleToByteNative(int16_t(s))) << s;
}

TEST_F(JPEGPixelWriters, YCbCrConversion) {
    // In the second row luma is 255.9 and Cr 127.9, so red overflows to 255 while green is 255.9 -
    // 0.71414 * 127.9 = 164.6, rounded to 165.
    const struct {
        int16_t y, cb, cr;
        uint8_t r, g, b;
    } cases[] = {
        {0, 0, 0, 128, 128, 128},
        {1023, 0, 1023, 255, 165, 255},      // red passes the top
        {-1024, 0, -1024, 0, 91, 0},         // and the bottom
        {400, 8, -8, 178, 178, 178},         // chroma within one step adds nothing
        {400, -8, 8, 178, 178, 178},
    };
    for (const auto& c : cases) {
        uint8_t r, g, b;
        YCbCrToRGB(c.y, c.cb, c.cr, &r, &g, &b);
        EXPECT_EQ(c.r, r) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(c.g, g) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(c.b, b) << c.y << " " << c.cb << " " << c.cr;
    }
    // Away from the neutral band the result is the rounded conversion.
    std::mt19937 random(5);
    // The fixed seed gives the same triples on every run, so a failure can be repeated.
    for (int i = 0; i < 20000; ++i) {
        const int16_t y = int16_t(int(random() % 2048) - 1024), cb = int16_t(int(random() % 2048) - 1024),
                      cr = int16_t(int(random() % 2048) - 1024);
        // The model has to copy the neutral band: a Cb of 8 would otherwise add 1.772 to blue,
        // more than the tolerance of 1.
        const double luma = y / 8.0 + 128, u = std::abs(cb) <= 8 ? 0 : cb / 8.0, v = std::abs(cr) <= 8 ? 0 : cr / 8.0;
        const double expected[3] = {luma + 1.402 * v, luma - 0.34414 * u - 0.71414 * v, luma + 1.772 * u};
        uint8_t got[3];
        YCbCrToRGB(y, cb, cr, &got[0], &got[1], &got[2]);
        for (int k = 0; k < 3; ++k)
            ASSERT_LE(std::abs(got[k] - std::clamp(expected[k], 0.0, 255.0)), 1.0) << y << " " << cb << " " << cr;
    }
}

// A writer over (rectangle, source planes, destination planes, step, stride).
using Writer = std::function<void(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, VXJPEGSourcePlanes,
                                  VXJPEGDestPlanes, uint32_t, uint32_t)>;

// Samples and bytes left out of an initialiser are zero; the tests compare out only below planes.
// Where a fill byte is written, it counts as plane 0 and the colours follow it.
struct WriterCase {
    const char* name;
    Writer writer;
    int planes;  // destination planes it writes: 0 .. planes - 1
    int16_t in[4];
    uint8_t out[4];
};

// The call text uses the lambda's parameter names, so they are part of the macro's contract: w, h
// the rectangle, l the source row length, x, y its destination corner, p the pixel step, r the row
// stride. Commas in the call are shielded by its own parentheses.
#define WRAP(call) [](uint32_t w, uint32_t h, uint32_t l, uint32_t x, uint32_t y, VXJPEGSourcePlanes s, \
                      VXJPEGDestPlanes d, uint32_t p, uint32_t r) { call; }

const int16_t kY0 = 0;  // sample 128

std::vector<WriterCase> Cases() {
    // K scales the colours as value * K / 255: at K 128, 10, 100 and 255 become 5, 50 and 128.
    // YCCK is converted to RGB and inverted first, so neutral 128 becomes 127, while K itself
    // passes unchanged. The fill of 9 goes with a flag of 0 and must not show up in the output.
    return {
        {"native 3", WRAP(VXJPEGWriteNative(w, h, l, x, y, s, d, p, r, 3)), 3, {1023, -1024, -5, 0}, {255, 0, 127}},
        {"native 4", WRAP(VXJPEGWriteNative(w, h, l, x, y, s, d, p, r, 4)), 4, {Sample(1), Sample(2), Sample(3), Sample(4)}, {1, 2, 3, 4}},
        {"grey", WRAP(VXJPEGWriteGrey(w, h, l, x, y, s, d, p, r)), 1, {Sample(77)}, {77}},
        {"grey as RGB", WRAP(VXJPEGWriteGreyAsRGB(w, h, l, x, y, s, d, p, r, 0, 9)), 3, {Sample(77)}, {77, 77, 77}},
        {"grey as fill RGB", WRAP(VXJPEGWriteGreyAsRGB(w, h, l, x, y, s, d, p, r, 1, 255)), 4, {Sample(77)}, {255, 77, 77, 77}},
        {"three as stored", WRAP(VXJPEGWriteThreeAsStored(w, h, l, x, y, s, d, p, r)), 3, {Sample(10), Sample(20), Sample(30)}, {10, 20, 30}},
        {"YCbCr as RGB", WRAP(VXJPEGWriteYCbCrAsRGB(w, h, l, x, y, s, d, p, r, 0, 9)), 3, {kY0, 0, 0}, {128, 128, 128}},
        {"YCbCr as fill RGB", WRAP(VXJPEGWriteYCbCrAsRGB(w, h, l, x, y, s, d, p, r, 1, 255)), 4, {1023, 0, 1023}, {255, 255, 165, 255}},
        {"CMYK as RGB, full K", WRAP(VXJPEGWriteCMYKAsRGB(w, h, l, x, y, s, d, p, r)), 3, {Sample(10), Sample(100), Sample(200), Sample(255)}, {10, 100, 200}},
        {"CMYK as RGB, no K", WRAP(VXJPEGWriteCMYKAsRGB(w, h, l, x, y, s, d, p, r)), 3, {Sample(10), Sample(100), Sample(200), Sample(0)}, {0, 0, 0}},
        {"CMYK as RGB, half K", WRAP(VXJPEGWriteCMYKAsRGB(w, h, l, x, y, s, d, p, r)), 3, {Sample(10), Sample(100), Sample(255), Sample(128)}, {5, 50, 128}},
        {"CMYK as fill RGB", WRAP(VXJPEGWriteCMYKAsFillRGB(w, h, l, x, y, s, d, p, r, 7)), 4, {Sample(10), Sample(100), Sample(200), Sample(255)}, {7, 10, 100, 200}},
        {"YCCK as RGB", WRAP(VXJPEGWriteYCCKAsRGB(w, h, l, x, y, s, d, p, r)), 3, {kY0, 0, 0, Sample(255)}, {127, 127, 127}},
        {"YCCK as RGB, half K", WRAP(VXJPEGWriteYCCKAsRGB(w, h, l, x, y, s, d, p, r)), 3, {-1024, 0, 0, Sample(128)}, {128, 128, 128}},
        {"YCCK as fill RGB", WRAP(VXJPEGWriteYCCKAsFillRGB(w, h, l, x, y, s, d, p, r, 255)), 4, {kY0, 0, 0, Sample(255)}, {255, 127, 127, 127}},
        {"CMYK as CMYK", WRAP(VXJPEGWriteCMYKAsCMYK(w, h, l, x, y, s, d, p, r)), 4, {Sample(1), Sample(2), Sample(3), Sample(4)}, {1, 2, 3, 4}},
        {"YCCK as CMYK", WRAP(VXJPEGWriteYCCKAsCMYK(w, h, l, x, y, s, d, p, r)), 4, {kY0, 0, 0, Sample(40)}, {127, 127, 127, 40}},
    };
}

TEST_F(JPEGPixelWriters, KnownValues) {
    for (const WriterCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const int16_t* src[4] = {&c.in[0], &c.in[1], &c.in[2], &c.in[3]};
        // 0xEE marks bytes nobody wrote. No expected output has that value, so a stray write to a
        // plane past c.planes is noticed.
        uint8_t pixel[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        uint8_t* dst[4] = {pixel, pixel + 1, pixel + 2, pixel + 3};
        c.writer(1, 1, 1, 0, 0, src, dst, 4, 4);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(k < c.planes ? c.out[k] : 0xEE, pixel[k]) << "plane " << k;
    }
}

TEST_F(JPEGPixelWriters, OnlyTheRectangleAndTheNamedPlanesAreWritten) {
    // Sources 7 samples a row; a destination of 6 x 5 pixels of 5 bytes, the
    // four planes interleaved in the first four; the rectangle 3 x 2 at (2, 1).
    constexpr uint32_t kLength = 7, kWide = 6, kHigh = 5, kStep = 5, kStride = kWide * kStep + 3;
    std::mt19937 random(17);
    int16_t planes[4][kLength * 2];
    for (auto& plane : planes)
        for (int16_t& s : plane) s = int16_t(int(random() % 2048) - 1024);
    const int16_t* src[4] = {planes[0], planes[1], planes[2], planes[3]};
    for (const WriterCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dest(kStride * kHigh, 0xEE);
        uint8_t* dst[4] = {dest.data(), dest.data() + 1, dest.data() + 2, dest.data() + 3};
        c.writer(3, 2, kLength, 2, 1, src, dst, kStep, kStride);
        for (uint32_t row = 0; row < kHigh; ++row)
            for (uint32_t column = 0; column < kWide; ++column) {
                const bool inside = row >= 1 && row < 3 && column >= 2 && column < 5;
                uint8_t expected[4] = {0xEE, 0xEE, 0xEE, 0xEE};
                if (inside) {
                    // The corner (2, 1) moves the destination only; the source is read from its
                    // first sample. Source rows advance by kLength, not by the width, so row 2,
                    // column 2 takes sample 7.
                    const size_t at = (row - 1) * kLength + column - 2;
                    const int16_t* one[4] = {&planes[0][at], &planes[1][at], &planes[2][at], &planes[3][at]};
                    uint8_t* out[4] = {expected, expected + 1, expected + 2, expected + 3};
                    c.writer(1, 1, 1, 0, 0, one, out, 4, 4);
                }
                // The fifth byte of each pixel belongs to no plane and must keep its marker, even
                // inside the rectangle.
                for (uint32_t k = 0; k < kStep; ++k)
                    ASSERT_EQ(k < 4 ? expected[k] : 0xEE, dest[row * kStride + column * kStep + k])
                        << "row " << row << " column " << column << " byte " << k;
            }
        for (uint32_t k = kWide * kStep; k < kStride; ++k) EXPECT_EQ(0xEE, dest[k]);
    }
}

// One plane into contiguous bytes (the grey image's output) takes a row
// path of its own: every 16-bit sample gives the byte of the pixel-at-a-time
// path, inside the rectangle only.
TEST_F(JPEGPixelWriters, OnePlaneRowsEqualThePixelPath) {
    constexpr uint32_t kLength = 256, kRows = 256;
    std::vector<int16_t> plane(kLength * kRows);
    // 256 * 256 samples hold each 16-bit value exactly once, including those outside -1024..1023.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = int16_t(uint16_t(i));
    const int16_t* src[4] = {plane.data()};
    for (uint32_t width : {256u, 255u, 17u, 1u}) {
        // The rectangle ends at column 256 for each width, 17 starting at 239, so an overrun on
        // either side lands on marker bytes.
        const uint32_t x = 256 - width, stride = 512;
        std::vector<uint8_t> rows(stride * kRows, 0xEE), pixels(2 * stride * kRows, 0xEE);
        uint8_t* rowPlanes[4] = {rows.data()};
        uint8_t* pixelPlanes[4] = {pixels.data()};
        VXJPEGWriteNative(width, kRows, kLength, x, 0, src, rowPlanes, 1, stride, 1);
        // A step of 2 makes the destination non-contiguous, which keeps this call off the row
        // path. Pixel c of row r then lies at r * 1024 + 2 * c.
        VXJPEGWriteNative(width, kRows, kLength, x, 0, src, pixelPlanes, 2, 2 * stride, 1);
        for (uint32_t r = 0; r < kRows; ++r)
            for (uint32_t c = 0; c < stride; ++c) {
                const bool inside = c >= x && c < x + width;
                const uint8_t want = inside ? pixels[r * 2 * stride + 2 * c] : uint8_t(0xEE);
                ASSERT_EQ(want, rows[r * stride + c]) << "width " << width << " at " << r << "," << c;
            }
    }
}

}  // namespace
