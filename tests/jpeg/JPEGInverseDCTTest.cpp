#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "jpeg/include/JPEGInverseDCT.h"
#include "jpeg/include/JPEGPixelWriters.h"
#include "tests/jpeg/JPEGPixelTestSupport.h"

namespace {

using namespace VXJPEG::Impl;
using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::JpegBuilder;

// AAN row and column factors, cos(k pi / 16) sqrt(2) for k >= 1, rounded to
// single precision.
const float kFactors[8] = {1.0f, 1.3870399f, 1.3065630f, 1.1758755f, 1.0f, 0.78569496f, 0.54119611f, 0.27589938f};

// The multiplier of quantisation value q at (r, c): the single-precision
// product times 65536, rounded half up.
int64_t Multiplier(uint32_t q, int r, int c) {
    const float scaled = float(q) * kFactors[r] * kFactors[c] * 65536.0f;
    return int64_t(std::floor(double(scaled) + 0.5));
}

void Multipliers(uint32_t q, int32_t* out) {
    for (int i = 0; i < 64; ++i) out[i] = int32_t(std::min<int64_t>(Multiplier(q, i / 8, i % 8), INT32_MAX));
}

using Variant = JPEGInverseDCTFunction;
const Variant kVariants[4] = {InverseDCT8x8, InverseDCT8x8Top4x4, InverseDCT8x8Top2x2, InverseDCT8x8DCOnly};

class JPEGInverseDCT : public CodecTest {};

TEST_F(JPEGInverseDCT, QuantisationTablesGiveTheMultipliersOfTheTransform) {
    // One 8-bit table of varied values and one 16-bit table whose largest
    // products leave the 32-bit range: those saturate instead of wrapping.
    Bytes table8{0x00}, table16{0x11};
    for (int i = 0; i < 64; ++i) table8.push_back(uint8_t(1 + (i * 37) % 255));
    for (int i = 0; i < 64; ++i) {
        const uint16_t v = i == 0 ? 16 : uint16_t(i * 1031 + 7);
        table16.push_back(uint8_t(v >> 8));
        table16.push_back(uint8_t(v));
    }
    Bytes payload = table8;
    payload.insert(payload.end(), table16.begin(), table16.end());
    JpegBuilder b;
    b.Soi().Segment(0xDB, payload).Sof(0xC0, 16, 16, {0x11}).Dht(0x00).Dht(0x10).Sos({1});
    jpegpixtest::HeaderDecoder decoder(b.out);
    int saturated = 0;
    for (int i = 0; i < 64; ++i) {
        const int z = kJPEGZigzag[i];
        SCOPED_TRACE(i);
        saturated += decoder->Quant(1).fixed[z] == INT32_MAX;
        EXPECT_EQ(Multiplier(table8[size_t(1 + i)], z / 8, z % 8), decoder->Quant(0).fixed[z]);
        const uint32_t q16 = (uint32_t(table16[size_t(1 + 2 * i)]) << 8) | table16[size_t(2 + 2 * i)];
        EXPECT_EQ(std::min<int64_t>(Multiplier(q16, z / 8, z % 8), INT32_MAX), decoder->Quant(1).fixed[z]);
    }
    EXPECT_EQ(1048576, decoder->Quant(1).fixed[0]);  // 16 x 65536
    EXPECT_GT(saturated, 0);
}

TEST_F(JPEGInverseDCT, DCOnlyBlocksGiveOneRoundedLimitedValue) {
    struct Case {
        int16_t dc;
        int32_t multiplier;
        int16_t expected;
    } const cases[] = {
        {4, 1048576, 64},           // 8 x (136 - 128)
        {100, 1048576, 1023},       // limited above
        {-100, 1048576, -1024},     // and below
        {0, 1048576, 0},
        {1, 0x8000, 0},             // an exact half rounds down
        {3, 0x8000, 1},             // 1.5 -> 1
        {-1, 0x8000, -1},           // -0.5 -> -1
        {-3, 0x8000, -2},           // -1.5 -> -2
        {1, 0x18001, 2},            // just above 1.5
        {32767, INT32_MAX, -1024},  // the sums wrap in 32 bits
    };
    for (const Case& c : cases) {
        int32_t multipliers[64];
        for (int i = 0; i < 64; ++i) multipliers[i] = c.multiplier;
        int16_t block[64] = {c.dc};
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE(testing::Message() << "dc " << c.dc << " variant " << v);
            // Rows are 11 samples apart; the three between them stay as they were.
            int16_t out[8 * 11];
            std::fill(std::begin(out), std::end(out), int16_t(0x5555));
            kVariants[v](out, block, 11, multipliers);
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 11; ++k) EXPECT_EQ(k < 8 ? c.expected : 0x5555, out[r * 11 + k]);
        }
    }
}

TEST_F(JPEGInverseDCT, VariantFollowsTheExtent) {
    const struct {
        int32_t extent;
        Variant variant;
    } cases[] = {{-1, InverseDCT8x8DCOnly}, {0, InverseDCT8x8DCOnly}, {1, InverseDCT8x8DCOnly},
                 {2, InverseDCT8x8Top2x2},  {3, InverseDCT8x8Top2x2}, {4, InverseDCT8x8Top4x4},
                 {10, InverseDCT8x8Top4x4}, {11, InverseDCT8x8},      {64, InverseDCT8x8}};
    for (const auto& c : cases) EXPECT_EQ(c.variant, InverseDCTForExtent(c.extent)) << c.extent;
    // Zig-zag positions 0..2 lie in the top-left 2x2 and 0..9 in the 4x4.
    for (int i = 0; i < 10; ++i) {
        const int z = kJPEGZigzag[i];
        EXPECT_LT(z % 8, i < 3 ? 2 : 4);
        EXPECT_LT(z / 8, i < 3 ? 2 : 4);
    }
    EXPECT_EQ(0, gVectorIDCT);
}

TEST_F(JPEGInverseDCT, ReducedVariantsEqualTheFullTransformInTheirRegions) {
    std::mt19937 random(1234);
    int32_t multipliers[64];
    int16_t full[64], reduced[64];
    for (int round = 0; round < 6000; ++round) {
        const int region = round % 3;  // 4x4, 2x2, DC only
        const int size = region == 0 ? 4 : (region == 1 ? 2 : 1);
        // Ordinary tables and coefficients, and every tenth block extreme
        // values whose sums wrap.
        const bool extreme = round % 10 == 9;
        Multipliers(extreme ? 1 + random() % 65535 : 1 + random() % 120, multipliers);
        int16_t block[64] = {};
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                if (random() % 3 == 0) continue;
                block[r * 8 + c] = extreme ? int16_t(random()) : int16_t(int(random() % 401) - 200);
            }
        InverseDCT8x8(full, block, 8, multipliers);
        kVariants[region + 1](reduced, block, 8, multipliers);
        ASSERT_EQ(0, std::memcmp(full, reduced, sizeof full)) << "round " << round;
    }
    // An all-zero block is 0 in every variant, whatever its extent said.
    const int16_t zero[64] = {};
    for (Variant v : kVariants) {
        v(full, zero, 8, multipliers);
        for (int16_t s : full) EXPECT_EQ(0, s);
    }
}

namespace scalar {

// The flow graph one value at a time, as the transform is defined: the
// vector forms must give exactly these samples, wrapping sums included.
using W = uint32_t;
W Sar(W v, int n) { return W(int32_t(v) >> n); }
W R(W d) {
    const W w = d + Sar(d, 2);
    return Sar(d, 3) + w + Sar(w, 5);
}
W A(W h) {
    const W i = Sar(h, 5) - Sar(h, 8);
    return 2 * h - Sar(h, 3) + Sar(i, 8) - i;
}
W G(W z) {
    const W q = z + Sar(z, 4);
    return Sar(z, 13) + Sar(z, 6) + q + Sar(q, 8);
}
W B(W z) {
    const W j = Sar(z, 8) + Sar(z, 1);
    return W(0) - 2 * z - Sar(z, 3) - j + Sar(j, 5) + Sar(z, 15);
}
void Pass(const W* x, W* y) {
    const W tmp10 = x[0] + x[4], tmp11 = x[0] - x[4];
    const W tmp13 = x[2] + x[6], tmp12 = R(x[2] - x[6]) - tmp13;
    const W tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
    const W z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
    const W tmp7 = z11 + z13, z5 = A(z10 + z12);
    const W tmp6 = z5 + B(z10) - tmp7, tmp5 = R(z11 - z13) - tmp6, tmp4 = G(z12) - z5 + tmp5;
    y[0] = tmp0 + tmp7, y[7] = tmp0 - tmp7, y[1] = tmp1 + tmp6, y[6] = tmp1 - tmp6;
    y[2] = tmp2 + tmp5, y[5] = tmp2 - tmp5, y[4] = tmp3 + tmp4, y[3] = tmp3 - tmp4;
}
void Transform(int16_t* out, const int16_t* in, const int32_t* multipliers) {
    W work[64];
    for (int c = 0; c < 8; ++c) {
        W x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = W(int32_t(in[r * 8 + c])) * W(multipliers[r * 8 + c]);
        Pass(x, y);
        for (int r = 0; r < 8; ++r) work[r * 8 + c] = y[r];
    }
    for (int r = 0; r < 8; ++r) {
        W y[8];
        Pass(work + r * 8, y);
        for (int c = 0; c < 8; ++c) {
            const int16_t s = int16_t(uint16_t(Sar(y[c] + 0x7FFF, 16)));
            out[r * 8 + c] = s < -1024 ? int16_t(-1024) : s > 1023 ? int16_t(1023) : s;
        }
    }
}

}  // namespace scalar

// Every variant (whichever instruction set runs it) against the scalar flow
// graph, on blocks filling its region: ordinary, sparse and extreme values,
// with tables whose products wrap; and the extent read from a block's
// contents picks a variant that gives the same samples.
TEST_F(JPEGInverseDCT, VariantsGiveTheScalarTransformsSamples) {
    std::mt19937 random(4321);
    int32_t multipliers[64];
    int16_t want[64], got[64];
    const struct {
        int size;
        Variant variant;
        int32_t extent;  // what InverseDCTExtentOf says of a block reaching the region's corner
    } regions[] = {{8, InverseDCT8x8, 64}, {4, InverseDCT8x8Top4x4, 10}, {2, InverseDCT8x8Top2x2, 3},
                   {1, InverseDCT8x8DCOnly, 1}};
    for (int round = 0; round < 8000; ++round) {
        const auto& region = regions[round % 4];
        const int kind = (round / 4) % 4;  // 0 ordinary, 1 sparse, 2 extreme, 3 extreme tables
        Multipliers(kind >= 2 ? 1 + random() % 65535 : 1 + random() % 120, multipliers);
        if (kind == 3)
            for (int32_t& m : multipliers) m = int32_t(random());
        int16_t block[64] = {};
        for (int r = 0; r < region.size; ++r)
            for (int c = 0; c < region.size; ++c) {
                if (kind == 1 && random() % 4 != 0) continue;
                block[r * 8 + c] = kind >= 2 ? int16_t(random()) : int16_t(int(random() % 401) - 200);
            }
        // The region's far corner set, so that the block needs that region.
        const int corner = (region.size - 1) * 9;
        if (block[corner] == 0) block[corner] = int16_t(1 + random() % 50);
        scalar::Transform(want, block, multipliers);
        region.variant(got, block, 8, multipliers);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "round " << round;
        EXPECT_EQ(region.extent, InverseDCTExtentOf(block)) << "round " << round;
        // A stride wider than the block leaves the samples between alone.
        int16_t wide[8 * 24];
        std::fill(std::begin(wide), std::end(wide), int16_t(0x5A5A));
        InverseDCTForExtent(InverseDCTExtentOf(block))(wide + 8, block, 24, multipliers);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 24; ++c) {
                const int16_t expected = c >= 8 && c < 16 ? want[r * 8 + c - 8] : int16_t(0x5A5A);
                ASSERT_EQ(expected, wide[r * 24 + c]) << "round " << round << " at " << r << "," << c;
            }
    }
    const int16_t zero[64] = {};
    EXPECT_EQ(1, InverseDCTExtentOf(zero));
}

TEST_F(JPEGInverseDCT, FullTransformIsCloseToTheExactOne) {
    std::mt19937 random(99);
    double cosines[8][8];
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u) cosines[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16);
    int worst = 0;
    double total = 0;
    for (int round = 0; round < 3000; ++round) {
        const uint32_t q = 1 + random() % 40;
        int32_t multipliers[64];
        Multipliers(q, multipliers);
        int16_t block[64] = {};
        for (int i = 0; i < 64; ++i) {
            const int range = 1 + 600 / int(q) / (1 + i / 8 + i % 8);
            if (random() % 2) block[i] = int16_t(int(random() % (2 * range + 1)) - range);
        }
        int16_t out[64];
        InverseDCT8x8(out, block, 8, multipliers);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double f = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) f += cosines[x][u] * cosines[y][v] * block[v * 8 + u] * double(q);
                const double expected = std::clamp(f / 4 * 8, -1024.0, 1023.0);
                const int difference = int(std::lround(std::fabs(out[y * 8 + x] - expected)));
                worst = std::max(worst, difference);
                total += difference;
            }
    }
    // In the 8x scale: within half an output level, and mostly exact.
    EXPECT_LE(worst, 4);
    EXPECT_LT(total / (3000.0 * 64), 1.0);
}

TEST_F(JPEGInverseDCT, GreyImageMatchesTheReferenceDecoder) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg missing";
    for (const char* options : {"-grayscale -quality 75", "-grayscale -quality 100", "-grayscale -quality 20"}) {
        SCOPED_TRACE(options);
        const Bytes jpeg = jpegtest::MakeJpeg(45, 37, true, options);
        ASSERT_FALSE(jpeg.empty());
        jpegpixtest::Coefficients coefficients;
        ASSERT_TRUE(jpegpixtest::ReadCoefficients(jpeg, &coefficients));
        std::vector<uint8_t> expected;
        int width, height, channels;
        ASSERT_TRUE(jpegpixtest::ReadPixels(jpeg, JCS_GRAYSCALE, &expected, &width, &height, &channels));
        jpegpixtest::HeaderDecoder decoder(jpeg);
        const int32_t* multipliers = decoder->Quant(decoder->Components()[0].tq).fixed;
        const auto& component = coefficients.components[0];
        std::vector<uint8_t> ours(expected.size());
        for (int by = 0; by < component.blocksHigh; ++by)
            for (int bx = 0; bx < component.blocksWide; ++bx) {
                int16_t out[64];
                InverseDCT8x8(out, component.Block(by, bx), 8, multipliers);
                for (int y = 0; y < 8 && by * 8 + y < height; ++y)
                    for (int x = 0; x < 8 && bx * 8 + x < width; ++x)
                        ours[size_t(by * 8 + y) * width + bx * 8 + x] = SampleToByte(out[y * 8 + x]);
            }
        EXPECT_LE(jpegpixtest::MaxDifference(expected, ours), 1);
    }
}

}  // namespace
