// Quantisation tables of the DCTEncode filter from its quality factor and
// the image size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jpeg/KEDCTEncodeFilter.h"

namespace {

TEST(DCTEncodeQuant, OneValueScalesCapsAndFloors) {
    struct Case {
        int32_t base, cap, floor;
        uint16_t dc;
        float q;
        int32_t expected;
    };
    const Case cases[] = {
        {16, 85, 255, 1, 0.76f, 12},  // DC: 12.66 truncates; no floor below 255
        {103, 85, 12, 0, 0.76f, 59},  // 78.78 -> 78, under the cap, then 0.5 + 58.5
        {16, 85, 255, 1, 2.0f, 24},   // DC above 1: 16 + trunc(16 x 1 x 0.5 + 0.5)
        {16, 85, 255, 0, 2.0f, 32},   // the same value as an AC entry: 32
        {103, 85, 12, 0, 2.0f, 64},   // capped at 85, then trunc(64.25)
        {11, 85, 120, 0, 0.76f, 8},   // below its floor: left as scaled
        {34, 85, 28, 0, 1.0f, 28},    // 25.5 + 0.5 = 26 is raised to the floor 28
        {11, 85, 12, 0, 0.0f, 1},     // QFactor 0: every entry 1
        {144, 255, 12, 0, 1e30f, 191},  // a huge factor saturates, then caps
        {144, 255, 12, 1, 1e30f, 191},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " q " << c.q << " dc " << c.dc);
        EXPECT_EQ(c.expected, KEDCTScaleQuantValue(c.base, c.cap, c.floor, c.dc, c.q, 0.75f));
    }
}

// Entry 3 of the first component's table identifies the luma base table;
// entry 3 of the second's, the chroma one (values worked out by hand from
// the base tables and floors at the quality factors used).
int32_t LumaIndexFromEntry3(uint16_t v, float q) {
    const uint16_t at1[4] = {11, 17, 20, 36};
    const uint16_t at14[4] = {15, 24, 28, 50};
    for (int32_t i = 0; i < 4; ++i)
        if (v == (q == 1.0f ? at1[i] : at14[i])) return i;
    return -1;
}
int32_t ChromaIndexFromEntry3(uint16_t v, float q) {
    const uint16_t at1[5] = {16, 18, 21, 36, 48};
    const uint16_t at14[5] = {22, 25, 29, 50, 68};
    for (int32_t i = 0; i < 5; ++i)
        if (v == (q == 1.0f ? at1[i] : at14[i])) return i;
    return -1;
}

TEST(DCTEncodeQuant, ImageSizeAndQualityChooseTheBaseTables) {
    struct Case {
        uint16_t columns, rows;
        uint8_t h0, v0;
        float q;
        int32_t luma, chroma;
    };
    const Case cases[] = {
        {599, 599, 1, 1, 1.0f, 0, 2},   {599, 599, 2, 2, 1.0f, 0, 0},   {600, 10, 1, 1, 1.0f, 0, 3},
        {949, 949, 1, 1, 1.0f, 0, 3},   {10, 950, 1, 1, 1.0f, 1, 3},    {1199, 10, 1, 1, 1.0f, 1, 3},
        {1200, 10, 1, 1, 1.0f, 1, 4},   {1400, 10, 1, 1, 1.0f, 2, 4},   {1999, 10, 1, 1, 1.0f, 2, 4},
        {2000, 10, 1, 1, 1.0f, 3, 4},   {2000, 10, 1, 1, 1.4f, 3, 4},   {599, 599, 1, 1, 1.4f, 1, 3},
        {599, 599, 2, 2, 1.4f, 1, 1},   {1400, 10, 1, 2, 1.4f, 3, 2},   {950, 10, 1, 1, 1.4f, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " sampling " << int(c.h0) << "x"
                                        << int(c.v0) << " q " << c.q);
        const uint8_t h[3] = {c.h0, 1, 1};
        const uint8_t v[3] = {c.v0, 1, 1};
        JPEGTablesInfo tables{};
        ASSERT_EQ(1, KEDCTQuantTablesFromQFactor(3, c.rows, c.columns, h, v, &tables, c.q));
        EXPECT_EQ(c.luma, LumaIndexFromEntry3(tables.quant[0][3], c.q));
        EXPECT_EQ(c.chroma, ChromaIndexFromEntry3(tables.quant[1][3], c.q));
        EXPECT_EQ(tables.quant[1][3], tables.quant[2][3]);
        EXPECT_EQ(3, tables.count);
        for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(i, tables.tq[i]);
        EXPECT_EQ(c.h0, tables.h[0]);
        EXPECT_EQ(c.v0, tables.v[0]);
    }
}

TEST(DCTEncodeQuant, QualityFactorSetsTheCap) {
    // Entry 63 of luma table 1 (a small image above 1.31) or 0 is 103: it
    // meets the cap and is then scaled by 0.75.
    struct Case {
        float q;
        uint16_t expected;
    };
    const Case cases[] = {
        {0.76f, 59},  // 78 under the cap 85
        {1.0f, 64},   // cap 85
        {1.01f, 64},  // still 85
        {2.0f, 77},   // cap 103
        {20.0f, 191}, // cap 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        JPEGTablesInfo tables{};
        ASSERT_EQ(1, KEDCTQuantTablesFromQFactor(1, 100, 100, nullptr, nullptr, &tables, c.q));
        EXPECT_EQ(c.expected, tables.quant[0][63]);
        EXPECT_EQ(1, tables.count);
        EXPECT_EQ(0, tables.h[0]);  // no sampling given
    }
    // QFactor 1.3: cap trunc(85 + 18 x 0.3) = 90; 103 x 1.3 = 134.4 caps at
    // 90, then trunc(0.5 + 67.5) = 68; the tables stay those of the size.
    JPEGTablesInfo tables{};
    ASSERT_EQ(1, KEDCTQuantTablesFromQFactor(1, 100, 100, nullptr, nullptr, &tables, 1.3f));
    EXPECT_EQ(68, tables.quant[0][63]);
    EXPECT_EQ(14, tables.quant[0][3]);  // luma 0 entry 11 x 1.3 = 14.8
}

TEST(DCTEncodeQuant, UnusableFactorsAndCountsAreRefused) {
    JPEGTablesInfo tables{};
    const uint8_t ones[4] = {1, 1, 1, 1};
    EXPECT_EQ(0, KEDCTQuantTablesFromQFactor(3, 10, 10, ones, ones, &tables, -0.5f));
    EXPECT_EQ(0, KEDCTQuantTablesFromQFactor(3, 10, 10, ones, ones, &tables, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(0, KEDCTQuantTablesFromQFactor(0, 10, 10, ones, ones, &tables, 1.0f));
    EXPECT_EQ(0, KEDCTQuantTablesFromQFactor(5, 10, 10, ones, ones, &tables, 1.0f));
    EXPECT_EQ(1, KEDCTQuantTablesFromQFactor(4, 10, 10, ones, ones, &tables, 0.0f));
    EXPECT_EQ(1, KEDCTQuantTablesFromQFactor(4, 10, 10, ones, ones, &tables, std::numeric_limits<float>::infinity()));
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t k = 0; k < 64; ++k) {
            EXPECT_GE(tables.quant[i][k], 1);
            EXPECT_LE(tables.quant[i][k], 255);
        }
}

}  // namespace
