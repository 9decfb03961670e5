/*
 * Checks how subsampled JPEG components are expanded to full resolution in the repeat, linear and
 * smooth stitch modes. Hand-computed rows pin down UpsampleRow first. The decoder tests then open
 * a decoder on a header built in memory and pass sample planes directly to UpsampleStrip and
 * ExpandSubsamples, so no entropy-coded data is involved. The last test takes UpsampleRow over a
 * whole row as the reference that both decoder paths must match. Destinations filled with 0x7777
 * reveal samples that were not written.
 */
#include <random>

#include "jpeg/include/JPEGUpsample.h"
#include "tests/jpeg/JPEGPixelTestSupport.h"

namespace {

using namespace VXJPEG::Impl;
using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;
using Samples = std::vector<int16_t>;

// Expands src by f into a row of src.size() * f samples, or of outLength when that is given. The
// fill value makes a skipped sample show up as a mismatch.
Samples Row(const Samples& src, int f, int mode, int outLength = -1) {
    Samples out(size_t(outLength < 0 ? int(src.size()) * f : outLength), int16_t(0x7777));
    UpsampleRow(src.data(), int32_t(src.size()), out.data(), int32_t(out.size()), f, mode);
    return out;
}

// For {10, 20, 40} at factor 2, linear puts midpoints after each sample (15, 30) and repeats the
// last. Smooth splits the middle sample into 20 - 5 and 20 + 5, and repeats both end samples.
TEST(JPEGUpsample, RowsInEveryMode) {
    const struct {
        Samples src;
        int f, mode;
        Samples out;
    } cases[] = {
        {{10, 20, 40}, 2, kStitchRepeat, {10, 10, 20, 20, 40, 40}},
        {{10, 20, 40}, 2, kStitchLinear, {10, 15, 20, 30, 40, 40}},
        {{10, 20, 40}, 2, kStitchSmooth, {10, 10, 15, 25, 40, 40}},
        {{10, 30, 20}, 2, kStitchSmooth, {10, 10, 30, 30, 20, 20}},   // a peak keeps its value
        {{40, 20, 10}, 2, kStitchSmooth, {40, 40, 25, 15, 10, 10}},   // e = floor(-18 / 4) = -5
        {{-7, -3}, 2, kStitchLinear, {-7, -5, -3, -3}},
        {{0, 100, 101}, 2, kStitchSmooth, {0, 0, 99, 101, 101, 101}},  // slope limited by the gentler side
        {{1, 2}, 3, kStitchLinear, {1, 1, 1, 2, 2, 2}},                // other factors repeat in every mode
        {{5, 6}, 4, kStitchSmooth, {5, 5, 5, 5, 6, 6, 6, 6}},
        {{5, 6, 7}, 1, kStitchSmooth, {5, 6, 7}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, Row(c.src, c.f, c.mode)) << "mode " << c.mode << " f " << c.f;
    // A destination longer than the factor gives repeats the last sample.
    EXPECT_EQ((Samples{1, 1, 1, 2, 2, 2, 2, 2}), Row({1, 2}, 3, kStitchRepeat, 8));
}

// Builds a file up to its scan header, which is as far as these tests read. Each sampling byte
// holds the horizontal factor in its high four bits and the vertical one in its low four. The scan
// ids count from 1 to match those Sof writes.
Bytes Header(std::vector<uint8_t> sampling, uint16_t width, uint16_t height) {
    JpegBuilder b;
    b.Soi().Dqt(0).Sof(0xC0, width, height, sampling).Dht(0x00).Dht(0x10);
    std::vector<uint8_t> ids;
    for (size_t i = 0; i < sampling.size(); ++i) ids.push_back(uint8_t(i + 1));
    return b.Sos(ids).out;
}

// The decoder tests need a started codec and its leak check; the row test above does without
// either.
class JPEGUpsampleDecoder : public CodecTest {};

// A linear ramp over one strip of two 4:2:0 MCUs: each source row is 8 x i.
TEST_F(JPEGUpsampleDecoder, StripRowsAreExpandedAcrossBlocksAndEndAtTheStrip) {
    jpegpixtest::HeaderDecoder decoder(Header({0x22, 0x11, 0x11}, 64, 16));
    // Two MCUs of 16 columns, half of the 64-pixel image width.
    constexpr int kStrip = 32;
    for (int mode : {kStitchRepeat, kStitchLinear, kStitchSmooth}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, decoder->SetStitchMode(mode));
        // The chroma source is 8 rows of 16 samples, two blocks side by side; its destination is
        // 16 rows of 32. Luma is already at full size, so the same buffer serves as its source and
        // destination.
        Samples idct(8 * 16), up(16 * kStrip, int16_t(0x7777)), luma(16 * kStrip, 3);
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 16; ++i) idct[size_t(r * 16 + i)] = int16_t(8 * i + r);
        int16_t* idctPlanes[4] = {luma.data(), idct.data(), nullptr, nullptr};
        int16_t* upPlanes[4] = {luma.data(), up.data(), nullptr, nullptr};
        decoder->UpsampleStrip(idctPlanes, upPlanes, 2, kStrip);
        for (int r = 0; r < 16; ++r)
            for (int k = 0; k < kStrip; ++k) {
                // Both directions have factor 2, and rows are simply repeated. Row 5, column 9
                // reads source row 2, sample 4, so base is 34; linear expects 38 there and smooth
                // 36.
                const int i = k / 2, base = 8 * i + r / 2;
                int expected = base;
                // Half the step of 8 to the next sample. Sample 15 has no right neighbour and is
                // repeated.
                if (mode == kStitchLinear && k % 2 && i < 15) expected = base + 4;
                // A quarter of the step to either side; samples 0 and 15 are ends and keep their
                // value. Samples 7 and 8 get the offset too, so the block boundary must not be
                // treated as an end.
                if (mode == kStitchSmooth && i > 0 && i < 15) expected = base + (k % 2 ? 2 : -2);
                ASSERT_EQ(expected, up[size_t(r * kStrip + k)]) << "row " << r << " column " << k;
            }
        for (int16_t s : luma) ASSERT_EQ(3, s);  // full-resolution planes are left alone
        // A strip with one MCU expands only that MCU; its last sample is an end.
        std::fill(up.begin(), up.end(), int16_t(0x7777));
        decoder->UpsampleStrip(idctPlanes, upPlanes, 1, kStrip);
        for (int r = 0; r < 16; ++r) {
            // Sample 7 is 56 + r / 2. The source plane still holds sample 8 beside it, but linear
            // mode must not blend it in, as it lies outside the one-MCU strip.
            EXPECT_EQ(8 * 7 + r / 2, up[size_t(r * kStrip + 15)]);
            for (int k = 16; k < kStrip; ++k) ASSERT_EQ(0x7777, up[size_t(r * kStrip + k)]);
        }
    }
}

// Three MCUs of a row expanded one at a time in place (each completing its
// left neighbour), and the same row as one strip, both equal the whole
// rows expanded at once: the single-pass path interpolates over MCU
// boundaries.
TEST_F(JPEGUpsampleDecoder, MCUExpansionStitchesNeighbours) {
    // Covers factors of 2 and 4 across, 2 down, both together and none. In the last entry one
    // chroma component is reduced only across and the other only down.
    const std::vector<uint8_t> samplings[] = {
        {0x22, 0x11, 0x11}, {0x21, 0x11, 0x11}, {0x42, 0x21, 0x21}, {0x41, 0x11, 0x11}, {0x12, 0x11, 0x11},
        {0x11, 0x11, 0x11}, {0x22, 0x12, 0x21}};
    constexpr int kMCUs = 3;
    // A fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (const auto& sampling : samplings) {
        const int maxH = std::max({sampling[0] >> 4, sampling[1] >> 4, sampling[2] >> 4});
        const int maxV = std::max({sampling[0] & 15, sampling[1] & 15, sampling[2] & 15});
        // The image is exactly three MCUs wide and one high; sampling 0x42 gives 96 x 16.
        const int wide = maxH * 8 * kMCUs, high = maxV * 8;
        jpegpixtest::HeaderDecoder decoder(Header(sampling, uint16_t(wide), uint16_t(high)));
        for (int mode : {kStitchRepeat, kStitchLinear, kStitchSmooth}) {
            SCOPED_TRACE(testing::Message() << "sampling " << int(sampling[0]) << "/" << int(sampling[1]) << "/"
                                            << int(sampling[2]) << " mode " << mode);
            ASSERT_EQ(0, decoder->SetStitchMode(mode));
            // Whole-row sources of every component.
            Samples source[3];
            for (int c = 0; c < 3; ++c) {
                const int h = sampling[size_t(c)] >> 4, v = sampling[size_t(c)] & 15;
                source[c].resize(size_t(h * 8 * kMCUs) * v * 8);
                for (int16_t& s : source[c]) s = int16_t(int(random() % 2048) - 1024);
            }
            // MCU planes, filled with each MCU's blocks.
            Samples mcu[kMCUs][3];
            for (int m = 0; m < kMCUs; ++m)
                for (int c = 0; c < 3; ++c) {
                    const int h = sampling[size_t(c)] >> 4, v = sampling[size_t(c)] & 15;
                    // Sized for the expanded component because expansion works in place. The
                    // source samples are packed at the front in rows of h * 8, not yet maxH * 8.
                    mcu[m][c].assign(size_t(maxH * maxV) * 64, 0);
                    for (int r = 0; r < v * 8; ++r)
                        for (int k = 0; k < h * 8; ++k)
                            mcu[m][c][size_t(r * h * 8 + k)] = source[c][size_t(r * h * 8 * kMCUs + m * h * 8 + k)];
                }
            // The order from left to right matters: each call also finishes the right edge of the
            // MCU before it, which needs samples from the current one.
            for (int m = 0; m < kMCUs; ++m) {
                int16_t* current[4] = {mcu[m][0].data(), mcu[m][1].data(), mcu[m][2].data(), nullptr};
                int16_t* previous[4] = {};
                if (m > 0)
                    for (int c = 0; c < 3; ++c) previous[c] = mcu[m - 1][c].data();
                // Bit 2 says that an MCU follows on the right, bit 1 that one lies on the left;
                // the three MCUs get 2, 3 and 1.
                const uint32_t stitch = (m + 1 < kMCUs ? 2u : 0u) | (m > 0 ? 1u : 0u);
                decoder->ExpandSubsamples(current, previous, stitch);
            }
            // The same samples as one strip.
            Samples strip[3], up[3];
            int16_t* idctPlanes[4] = {};
            int16_t* upPlanes[4] = {};
            for (int c = 0; c < 3; ++c) {
                strip[c] = source[c];
                up[c].assign(size_t(wide) * high, 0);
                // A component needing no expansion has its source plane as its output, so the
                // comparison below can read upPlanes for all three.
                const bool full = (sampling[size_t(c)] >> 4) == maxH && (sampling[size_t(c)] & 15) == maxV;
                idctPlanes[c] = strip[c].data();
                upPlanes[c] = full ? strip[c].data() : up[c].data();
            }
            decoder->UpsampleStrip(idctPlanes, upPlanes, kMCUs, wide);

            for (int c = 0; c < 3; ++c) {
                const int h = sampling[size_t(c)] >> 4, v = sampling[size_t(c)] & 15;
                // Factors across and down, and the source row length. Chroma 0x21 under luma 0x42
                // gives f = 2, g = 2 and n = 48 for 96 output columns.
                const int f = maxH / h, g = maxV / v, n = h * 8 * kMCUs;
                for (int r = 0; r < high; ++r) {
                    // Output row r comes from source row r / g, as nothing is interpolated
                    // vertically. Taking all three MCUs as one row makes the reference blend
                    // across their boundaries.
                    Samples src(source[c].begin() + (r / g) * n, source[c].begin() + (r / g + 1) * n);
                    const Samples expected = Row(src, f, mode, wide);
                    const int16_t* stripRow = upPlanes[c] + size_t(r) * wide;
                    for (int k = 0; k < wide; ++k) {
                        ASSERT_EQ(expected[size_t(k)], stripRow[k]) << "strip: component " << c << " row " << r << " column " << k;
                        // With maxH = 2 an MCU is 16 columns wide, so column 37 is column 5 of MCU
                        // 2.
                        const int m = k / (maxH * 8);
                        ASSERT_EQ(expected[size_t(k)], mcu[m][c][size_t(r * maxH * 8 + k % (maxH * 8))])
                            << "MCUs: component " << c << " row " << r << " column " << k;
                    }
                }
            }
        }
    }
}

}  // namespace
