// The encoder's colour converters: table entries, pixel values of each
// colour model, edge repetition at the image's right and bottom edges, the
// packed layout of sampled conversion, 2x2 means, refused sampling patterns
// and the converter objects themselves.
#include <cmath>
#include <functional>

#include "tests/jpeg/JPEGColorConverterTestSupport.h"

namespace {

using namespace convtest;

class JPEGColorConverter : public jpegtest::CodecTest {};

// Image whose sample k of pixel (row, col) is f(k, row, col).
template <class F>
Image Pattern(uint32_t width, uint32_t height, uint32_t channels, F f) {
    Image image{width, height, channels, std::vector<uint8_t>(size_t(width) * height * channels)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < channels; ++k) image.data[(size_t(y) * width + x) * channels + k] = f(k, y, x);
    return image;
}

// Runs one call over the valid rows of image and returns the planes.
std::vector<Plane> Convert(ColorConverter& converter, const Image& image, Call& call, size_t size, uint32_t planes) {
    const uint32_t valid = std::min(call.rows, image.height - call.firstRow);
    Band band(image, call.firstRow, valid, true);
    return Run(converter, band.record, call, size, planes);
}

// Block-major sample (row, col) of a plane whose block rows are rowWidth
// samples wide, from offset.
int16_t At(const Plane& plane, size_t offset, uint32_t rowWidth, uint32_t row, uint32_t col) {
    return plane[offset + (row / 8) * rowWidth * 8 + (col / 8) * 64 + (row % 8) * 8 + col % 8];
}

TEST_F(JPEGColorConverter, TablesAreRoundedSinglePrecisionProducts) {
    // The exact product -22616.499... is -22616.5 in single precision.
    EXPECT_EQ(-22617, kCrFromG[211]);
    const struct {
        const int32_t* table;
        double factor, add;
    } tables[] = {
        {kYFromR, 0.299 * 256, -32768}, {kYFromG, 0.587 * 256, 0}, {kYFromB, 0.114 * 256, 0},
        {kCbFromR, -43.1872, 0},        {kCbFromG, -84.8128, 0},   {kCrFromG, -107.1872, 0},
        {kCrFromB, -20.8128, 0},
    };
    for (const auto& t : tables)
        for (int i = 0; i < 256; ++i) EXPECT_LE(std::fabs(t.table[i] - (t.factor * i + t.add)), 0.51) << i;
    EXPECT_EQ(-32768, kYFromR[0]);
    EXPECT_EQ(0, kCbFromR[0]);
    for (int i = 0; i < 256; ++i) {
        // Both halves of the packed entries are non-negative and carry the
        // negated plain terms (the luma half of R with its level shift).
        for (const int32_t* packed : {kPackedR, kPackedG, kPackedB}) EXPECT_GE(packed[i], 0) << i;
        // The green and blue low halves add up without carrying.
        EXPECT_LT((kPackedG[i] & 0xFFFF) + (kPackedB[255] & 0xFFFF), 0x10000) << i;
        EXPECT_EQ(kYFromR[i], -(kPackedR[i] & 0xFFFF)) << i;
        EXPECT_EQ(kCbFromR[i], -(kPackedR[i] >> 16)) << i;
        EXPECT_EQ(kYFromG[i], kPackedG[i] & 0xFFFF) << i;
        EXPECT_EQ(kCrFromG[i], -(kPackedG[i] >> 16)) << i;
        EXPECT_EQ(kYFromB[i], kPackedB[i] & 0xFFFF) << i;
        EXPECT_EQ(kCrFromB[i], -(kPackedB[i] >> 16)) << i;
    }
    // Building again (a second start of the codec) changes nothing.
    const int32_t before = kCrFromG[211];
    VXJPEGBuildColorTables();
    EXPECT_EQ(before, kCrFromG[211]);
}

// A uniform image gives the same values in every sample of every path.
TEST_F(JPEGColorConverter, PixelValuesOfEachColourModel) {
    const struct {
        const char* name;
        Kind kind;
        uint32_t channels;
        std::vector<uint8_t> pixel;
        std::vector<int16_t> expected;
    } cases[] = {
        {"native 0", Kind::kNative, 1, {0}, {-32768}},
        {"native 128", Kind::kNative, 1, {128}, {0}},
        {"native 255", Kind::kNative, 1, {255}, {32512}},
        {"grey 128", Kind::kGrey, 1, {128}, {0}},
        {"native four", Kind::kNative, 4, {0, 128, 255, 1}, {-32768, 0, 32512, -32512}},
        {"rgb white", Kind::kRGB, 3, {255, 255, 255}, {32512, 0, 0}},
        {"rgb black", Kind::kRGB, 3, {0, 0, 0}, {-32768, 0, 0}},
        {"rgb red", Kind::kRGB, 3, {255, 0, 0}, {int16_t(kYFromR[255] + kYFromG[0] + kYFromB[0]), int16_t(kCbFromR[255]), 32640}},
        {"rgb blue", Kind::kRGB, 3, {0, 0, 255}, {int16_t(kYFromR[0] + kYFromB[255]), 32640, int16_t(kCrFromB[255])}},
        {"rgb mid grey", Kind::kRGB, 3, {128, 128, 128}, {1, 0, 0}},
        {"cmyk white paper", Kind::kCMYK, 4, {0, 0, 0, 0}, {32512, 0, 0, -32768}},
        {"cmyk all ink", Kind::kCMYK, 4, {255, 255, 255, 255}, {-32768, 0, 0, 32512}},
    };
    for (const auto& c : cases) {
        for (const Sampling& sampling : {Full(), Halved()}) {
            if (c.channels == 1 && sampling.h[0] == 2) continue;
            const Geometry g(40, 20, c.channels, sampling);
            auto converter = MakeConverter(c.kind, c.channels, g);
            const Image image = Image::Fill(40, 20, c.pixel);
            for (bool sampled : {false, true}) {
                Call call;
                call.sampled = sampled;
                call.rows = 8 * g.vMax;
                call.step8 = sampled ? 80 : 8;
                const auto planes = Convert(*converter, image, call, size_t(g.planeWidth[0]) * 16, c.channels);
                for (uint32_t k = 0; k < c.channels; ++k) {
                    const size_t written = std::count_if(planes[k].begin(), planes[k].end(),
                                                         [](int16_t v) { return v != kSentinel; });
                    ASSERT_GT(written, 0u) << c.name;
                    for (int16_t v : planes[k]) {
                        if (v != kSentinel) ASSERT_EQ(c.expected[k], v) << c.name << " plane " << k << " sampled " << sampled;
                    }
                }
            }
        }
    }
}

// Right and bottom edges repeat the last valid column and row.
TEST_F(JPEGColorConverter, EdgesRepeatTheLastValidColumnAndRow) {
    auto columnValue = [](uint32_t, uint32_t, uint32_t x) { return uint8_t(x); };
    auto rowValue = [](uint32_t, uint32_t y, uint32_t) { return uint8_t(10 * y); };
    {
        // 13 x 11 RGB, whole width: the second MCU row has 3 valid rows.
        const Geometry g(13, 11, 3, Full());
        auto converter = MakeConverter(Kind::kRGB, 3, g);
        const Image image = Pattern(13, 11, 3, [](uint32_t k, uint32_t y, uint32_t x) { return uint8_t(k + 20 * y + x); });
        Call call;
        call.rows = 3;
        call.firstRow = 8;
        call.offset = 8 * g.planeWidth[0];
        const auto planes = Convert(*converter, image, call, 512, 3);
        int32_t expected[3];
        for (uint32_t row = 0; row < 8; ++row)
            for (uint32_t col = 0; col < 16; ++col) {
                const uint32_t y = 8 + std::min(row, 2u), x = std::min(col, 12u);
                RGBToYCC(image.At(0, y, x), image.At(1, y, x), image.At(2, y, x), expected);
                for (int k = 0; k < 3; ++k) ASSERT_EQ(expected[k], At(planes[k], call.offset, 16, row, col)) << row << "," << col;
            }
    }
    {
        // One pixel wide: every column of a block holds that row's pixel;
        // a last band of 5 rows repeats row 4 below it.
        const Geometry g(1, 13, 1, Full());
        auto converter = MakeConverter(Kind::kGrey, 1, g);
        const Image image = Pattern(1, 13, 1, rowValue);
        Call call;
        call.rows = 5;
        call.firstRow = 8;
        call.offset = 64;
        const auto planes = Convert(*converter, image, call, 256, 1);
        for (uint32_t row = 0; row < 8; ++row)
            for (uint32_t col = 0; col < 8; ++col) ASSERT_EQ(L(10 * (8 + std::min(row, 4u))), At(planes[0], 64, 8, row, col));
    }
    {
        // 4:2:0, a last band of 5 rows: the whole bottom luma block row
        // repeats row 4, and the chroma block averages repeated rows.
        const Geometry g(16, 21, 3, Halved());
        auto converter = MakeConverter(Kind::kNative, 3, g);
        const Image image = Pattern(16, 21, 3, rowValue);
        Call call;
        call.rows = 5;
        call.firstRow = 16;
        const auto planes = Convert(*converter, image, call, 1024, 3);
        EXPECT_EQ(16u * 16, call.offset);
        for (uint32_t row = 0; row < 16; ++row)
            for (uint32_t col = 0; col < 16; ++col)
                ASSERT_EQ(L(10 * (16 + std::min(row, 4u))), At(planes[0], 256, 16, row, col)) << row;
        // Chroma row 2 averages band rows 4 and 5 (both row 4's values).
        for (uint32_t row = 0; row < 8; ++row)
            ASSERT_EQ(L((10 * (16 + std::min(2 * row, 4u)) * 2 + 10 * (16 + std::min(2 * row + 1, 4u)) * 2 + 2) / 4),
                      At(planes[1], 64, 8, row, 3));
    }
    {
        // 85 columns, 4:2:0 with step 1: the last MCU covers columns 80 to
        // 95; its right luma block repeats its left block as read, the
        // two-channel kernel repeats column 84 instead.
        for (uint32_t channels : {2u, 3u}) {
            const Geometry g(85, 16, channels, Halved());
            for (Kind kind : {Kind::kNative, Kind::kRGB}) {
                if (kind == Kind::kRGB && channels != 3) continue;
                auto converter = MakeConverter(kind, channels, g);
                const Image image = Pattern(85, 16, channels, columnValue);
                Call call;
                call.rows = 16;
                const auto planes = Convert(*converter, image, call, size_t(g.planeWidth[0]) * 16, channels);
                for (uint32_t col = 80; col < 96; ++col) {
                    uint32_t x = col < 88 ? std::min(col, 84u) : std::min(col - 8, 84u);
                    if (channels == 2) x = std::min(col, 84u);
                    int32_t expected[3] = {L(x)};
                    if (kind == Kind::kRGB) RGBToYCC(x, x, x, expected);
                    for (uint32_t row : {0u, 9u, 15u})
                        ASSERT_EQ(expected[0], At(planes[0], 0, g.planeWidth[0], row, col)) << channels << " " << col;
                }
            }
        }
    }
}

// Sampled conversion writes every tenth MCU column side by side and stores
// the band's offset in the packed planes.
TEST_F(JPEGColorConverter, SampledColumnsArePackedSideBySide) {
    auto columnValue = [](uint32_t, uint32_t y, uint32_t x) { return uint8_t(x + y); };
    {
        // 85 columns: MCU columns 0 and 10, the second with 5 valid columns.
        const Geometry g(85, 24, 1, Full());
        auto converter = MakeConverter(Kind::kGrey, 1, g);
        ASSERT_EQ(11u, g.mcusPerRow);
        const Image image = Pattern(85, 24, 1, columnValue);
        Call call;
        call.sampled = true;
        call.step8 = 80;
        call.rows = 8;
        call.firstRow = 16;
        const auto planes = Convert(*converter, image, call, 1024, 1);
        ASSERT_EQ(16u * 8 * 2, call.offset);
        for (uint32_t row = 0; row < 8; ++row)
            for (uint32_t col = 0; col < 16; ++col) {
                const uint32_t x = col < 8 ? col : std::min(80 + col - 8, 84u);
                ASSERT_EQ(L(x + 16 + row), At(planes[0], 256, 16, row, col)) << row << "," << col;
            }
        EXPECT_EQ(kSentinel, planes[0][256 + 128]);
        EXPECT_EQ(kSentinel, planes[0][255]);
    }
    {
        // 25 MCU columns: columns 0, 10 and 20, three blocks per block row.
        const Geometry g(200, 8, 3, Full());
        auto converter = MakeConverter(Kind::kRGB, 3, g);
        const Image image = Pattern(200, 8, 3, [](uint32_t k, uint32_t, uint32_t x) { return uint8_t(x + k); });
        Call call;
        call.sampled = true;
        call.step8 = 80;
        call.offset = 77;
        const auto planes = Convert(*converter, image, call, 1024, 3);
        EXPECT_EQ(0u, call.offset);
        for (uint32_t col = 0; col < 24; ++col) {
            const uint32_t x = (col / 8) * 80 + col % 8;
            int32_t expected[3];
            RGBToYCC(x, x + 1, x + 2, expected);
            for (int k = 0; k < 3; ++k) ASSERT_EQ(expected[k], At(planes[k], 0, 24, 5, col)) << col;
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(kSentinel, planes[k][3 * 64]);
    }
    {
        // 4:2:0 with step 10: MCU columns 0 and 10 of 11; the chroma plane
        // gets one block per MCU, from the packed offset divided by four.
        const Geometry g(170, 32, 3, Halved());
        auto converter = MakeConverter(Kind::kNative, 3, g);
        const Image image = Pattern(170, 32, 3, [](uint32_t, uint32_t, uint32_t x) { return uint8_t(x); });
        Call call;
        call.sampled = true;
        call.step8 = 80;
        call.rows = 16;
        call.firstRow = 16;
        const auto planes = Convert(*converter, image, call, 4096, 3);
        ASSERT_EQ(16u * 8 * 4, call.offset);
        EXPECT_EQ(L(160), At(planes[0], 512, 32, 15, 16));
        EXPECT_EQ(L(169), At(planes[0], 512, 32, 0, 31));  // 169 is the last column
        EXPECT_EQ(L((160 + 161 + 160 + 161 + 2) / 4), At(planes[1], 128, 16, 7, 8));
        EXPECT_EQ(kSentinel, planes[1][128 + 128]);
    }
}

// Strips read only their own columns and read (not write) their offset.
TEST_F(JPEGColorConverter, StripsReadAndWriteOnlyTheirColumns) {
    const Geometry g(64, 16, 3, Halved());
    // Columns outside 16..31 hold 255, inside 0.
    const Image image = Pattern(64, 16, 3, [](uint32_t, uint32_t, uint32_t x) { return uint8_t(x >= 16 && x < 32 ? 0 : 255); });
    for (Kind kind : {Kind::kRGB, Kind::kNative}) {
        auto converter = MakeConverter(kind, 3, g);
        Call call;
        call.rows = 16;
        call.firstColumn = 16;
        call.endColumn = 32;
        call.offset = 128;
        const auto planes = Convert(*converter, image, call, 1024, 3);
        EXPECT_EQ(128u, call.offset);
        int32_t black[3] = {L(0), L(0), L(0)};
        if (kind == Kind::kRGB) RGBToYCC(0, 0, 0, black);
        for (size_t i = 0; i < planes[0].size(); ++i) {
            const bool luma = (i >= 128 && i < 256) || (i >= 512 + 128 && i < 512 + 256);
            ASSERT_EQ(luma ? black[0] : kSentinel, planes[0][i]) << i;
            const bool chroma = i >= 64 && i < 128;
            ASSERT_EQ(chroma ? black[1] : kSentinel, planes[1][i]) << i;
            ASSERT_EQ(chroma ? black[2] : kSentinel, planes[2][i]) << i;
        }
    }
    {
        // The same band over the whole width from first row 16: chroma from
        // a quarter of the luma offset.
        const Geometry tall(64, 32, 3, Halved());
        auto converter = MakeConverter(Kind::kRGB, 3, tall);
        const Image big = Pattern(64, 32, 3, [](uint32_t, uint32_t, uint32_t) { return uint8_t(0); });
        Call call;
        call.rows = 16;
        call.firstRow = 16;
        call.offset = 16 * 64;
        const auto planes = Convert(*converter, big, call, 4096, 3);
        EXPECT_EQ(kSentinel, planes[1][4 * 64 - 1]);
        EXPECT_EQ(0, planes[1][4 * 64]);
        EXPECT_EQ(0, planes[1][4 * 64 + 255]);
        EXPECT_EQ(kSentinel, planes[1][4 * 64 + 256]);
    }
}

// The 2x2 means: truncating in the RGB and CMYK kernels, rounding in the
// native ones; K is stored per pixel, never averaged or inverted.
TEST_F(JPEGColorConverter, TwoByTwoMeansTruncateOrRound) {
    // Every 2x2 group holds 1, 2 / 2, 2 (sum 7) or 1, 1 / 2, 2 (sum 6) in
    // every channel: the native means are 2 and 2, the truncating ones 1.
    const std::function<uint8_t(uint32_t, uint32_t, uint32_t)> patterns[] = {
        [](uint32_t, uint32_t y, uint32_t x) { return uint8_t(y % 2 == 0 && x % 2 == 0 ? 1 : 2); },
        [](uint32_t, uint32_t y, uint32_t) { return uint8_t(y % 2 == 0 ? 1 : 2); },
    };
    const struct {
        const char* name;
        Kind kind;
        uint32_t channels;
        int16_t cb;  // plane 1
    } cases[] = {
        {"native 2", Kind::kNative, 2, int16_t(L(2))},
        {"native 3", Kind::kNative, 3, int16_t(L(2))},
        {"native 4", Kind::kNative, 4, int16_t(L(2))},
        {"rgb", Kind::kRGB, 3, int16_t(kCbFromR[1] + kCbFromG[1] + 128)},
        {"cmyk", Kind::kCMYK, 4, int16_t(kCbFromR[254] + kCbFromG[254] + 128 * 254)},
    };
    for (const auto& pattern : patterns) {
        for (const auto& c : cases) {
            const Geometry g(16, 16, c.channels, Halved());
            auto converter = MakeConverter(c.kind, c.channels, g);
            const Image image = Pattern(16, 16, c.channels, pattern);
            Call call;
            call.rows = 16;
            const auto planes = Convert(*converter, image, call, 256, c.channels);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(c.cb, planes[1][i]) << c.name;
            if (c.channels == 4) {
                for (uint32_t row = 0; row < 16; ++row)
                    for (uint32_t col = 0; col < 16; ++col)
                        ASSERT_EQ(L(pattern(3, row, col)), At(planes[3], 0, 16, row, col)) << c.name;
            }
        }
    }
}

// Sampling patterns without a kernel convert nothing and leave the offset.
TEST_F(JPEGColorConverter, UnsupportedPatternsConvertNothing) {
    const struct {
        const char* name;
        Kind kind;
        uint32_t channels;
        Sampling sampling;
    } cases[] = {
        {"rgb h 1,2,1", Kind::kRGB, 3, {{2, 1, 2, 1}, {1, 1, 1, 1}}},
        {"rgb 2,2,1", Kind::kRGB, 3, {{1, 1, 2, 1}, {1, 1, 2, 1}}},
        {"native 3 h only", Kind::kNative, 3, {{2, 1, 1, 1}, {1, 1, 1, 1}}},
        {"native 3 2,2,1", Kind::kNative, 3, {{1, 1, 2, 1}, {1, 1, 2, 1}}},
        {"native 2 reversed", Kind::kNative, 2, {{1, 2, 1, 1}, {1, 2, 1, 1}}},
        {"native 4 k halved", Kind::kNative, 4, {{2, 1, 1, 1}, {2, 1, 1, 1}}},
        {"cmyk k halved", Kind::kCMYK, 4, {{2, 1, 1, 1}, {2, 1, 1, 1}}},
        {"cmyk 4:2:2", Kind::kCMYK, 4, {{2, 1, 1, 2}, {1, 1, 1, 1}}},
    };
    for (const auto& c : cases) {
        const Geometry g(32, 32, c.channels, c.sampling);
        auto converter = MakeConverter(c.kind, c.channels, g);
        const Image image = Image::Random(32, 32, c.channels, 3);
        for (bool sampled : {false, true}) {
            Call call;
            call.sampled = sampled;
            call.rows = 16;
            call.offset = 12345;
            const auto planes = Convert(*converter, image, call, 1024, c.channels);
            EXPECT_EQ(12345u, call.offset) << c.name;
            for (uint32_t k = 0; k < c.channels; ++k)
                for (int16_t v : planes[k]) ASSERT_EQ(kSentinel, v) << c.name << " sampled " << sampled;
        }
    }
    // Channel counts outside 1 to 4, and the base converter, convert nothing.
    for (uint8_t channels : {0, 5}) {
        const Geometry g(16, 8, 1, Full());
        auto native = MakeConverter(Kind::kNative, channels, g);
        ColorConverter base;
        for (ColorConverter* converter : {native.get(), &base}) {
            Call call;
            call.offset = 9;
            const auto planes = Convert(*converter, Image::Random(16, 8, 4, 1), call, 256, 4);
            EXPECT_EQ(9u, call.offset);
            for (const auto& plane : planes)
                for (int16_t v : plane) ASSERT_EQ(kSentinel, v);
        }
    }
}

// Every component sampled 2x2 (all factors 1, Vmax 2): a short whole-width
// band writes only its first block row, a strip band of 16 rows both.
TEST_F(JPEGColorConverter, AllComponentsHalvedUseTheFullResolutionKernel) {
    const Geometry g(20, 5, 3, {{2, 2, 2, 2}, {2, 2, 2, 2}});
    ASSERT_EQ(32u, g.planeWidth[0]);
    auto converter = MakeConverter(Kind::kRGB, 3, g);
    const Image image = Pattern(20, 5, 3, [](uint32_t, uint32_t y, uint32_t) { return uint8_t(y); });
    Call whole;
    whole.rows = 5;
    auto planes = Convert(*converter, image, whole, 1024, 3);
    EXPECT_NE(kSentinel, planes[0][255]);
    EXPECT_EQ(kSentinel, planes[0][256]);
    Call strip;
    strip.rows = 16;
    strip.endColumn = 16;
    planes = Convert(*converter, image, strip, 1024, 3);
    int32_t row4[3];
    RGBToYCC(4, 4, 4, row4);
    EXPECT_EQ(row4[0], At(planes[0], 0, 32, 15, 15));
    EXPECT_EQ(kSentinel, At(planes[0], 0, 32, 0, 16));
}

TEST_F(JPEGColorConverter, ObjectsStoreTheirGeometryTwice) {
    auto* rgb = new ColorConverterRGB();
    EXPECT_EQ(3, rgb->native.channelCount);
    EXPECT_EQ(0, rgb->width);
    EXPECT_EQ(1, rgb->hFactor[3]);
    rgb->SetImageSize(11, 13);
    rgb->SetMCUCounts(2, 1);
    rgb->SetComponent(32, 2, 1, 2);  // vertical factor first
    for (const ColorConverter* c : {static_cast<ColorConverter*>(rgb), static_cast<ColorConverter*>(&rgb->native)}) {
        EXPECT_EQ(11, c->height);
        EXPECT_EQ(13, c->width);
        EXPECT_EQ(2u, c->mcusPerRow);
        EXPECT_EQ(1u, c->mcuRows);
        EXPECT_EQ(32u, c->planeWidth[2]);
        EXPECT_EQ(2, c->vFactor[2]);
        EXPECT_EQ(1, c->hFactor[2]);
    }
    ColorConverter* asBase = rgb;
    delete asBase;  // back to the codec allocator (the fixture counts blocks)

    auto grey = std::make_unique<ColorConverterGrey>();
    EXPECT_EQ(1, grey->native.channelCount);
    EXPECT_EQ(4, ColorConverterCMYK().native.channelCount);

    ColorConverterNative a(2), b(4);
    a.SetImageSize(7, 9);
    a.planes[1] = reinterpret_cast<JPEGInt16*>(&a);
    const ColorConverterNative copy(a);
    EXPECT_EQ(2, copy.channelCount);
    EXPECT_EQ(9, copy.width);
    EXPECT_EQ(a.planes[1], copy.planes[1]);
    b = a;  // assignment takes only the channel count
    EXPECT_EQ(2, b.channelCount);
    EXPECT_EQ(0, b.width);
    EXPECT_EQ(nullptr, b.planes[1]);
}

}  // namespace
