// Quantisation tables of the DCTEncode filter: base tables chosen by image
// size and quality, scaled by the quality factor, capped and floored. One
// luma table serves the first component and one chroma table every other.
#include <cmath>
#include <cstring>

#include "jpeg/KEDCTEncodeFilter.h"

namespace {

// Base tables in zig-zag order; larger images get coarser tables.
constexpr uint8_t kLuma[4][64] = {
    {16, 11, 11, 11, 11, 11, 16, 11, 11, 16, 21, 14, 14, 14, 21, 26, 19, 17, 17, 19, 26, 31,
     24, 25, 25, 25, 24, 31, 36, 31, 35, 34, 34, 35, 31, 36, 34, 47, 52, 52, 52, 47, 34, 63,
     68, 68, 68, 68, 63, 88, 92, 92, 92, 88, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103},
    {16, 11, 11, 17, 11, 17, 23, 19, 19, 23, 30, 27, 29, 27, 30, 36, 33, 33, 33, 33, 36, 46,
     38, 40, 40, 40, 38, 46, 56, 48, 51, 51, 51, 51, 48, 56, 59, 68, 68, 68, 68, 68, 59, 76,
     82, 82, 82, 82, 76, 96, 103, 103, 103, 96, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103},
    {16, 11, 11, 20, 11, 20, 36, 26, 26, 36, 46, 37, 39, 37, 46, 55, 48, 50, 50, 48, 55, 63,
     57, 65, 68, 65, 57, 63, 70, 69, 75, 75, 75, 75, 69, 70, 71, 84, 88, 92, 88, 84, 71, 96,
     103, 103, 103, 103, 96, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103},
    {16, 11, 11, 36, 13, 36, 47, 30, 30, 47, 55, 47, 39, 47, 55, 63, 57, 53, 53, 57, 63, 72,
     65, 65, 65, 65, 65, 72, 80, 74, 75, 75, 75, 75, 74, 80, 82, 91, 93, 93, 93, 91, 82, 103,
     103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103},
};

// Rows 0 and 1 are reached only when a component is subsampled, which lowers the index by two.
// Without subsampling the index stays within 2 to 4.
constexpr uint8_t kChroma[5][64] = {
    {17, 13, 13, 16, 13, 16, 19, 16, 16, 19, 22, 19, 21, 19, 22, 29, 26, 26, 26, 26, 29, 34,
     28, 30, 32, 30, 28, 34, 36, 33, 35, 37, 37, 35, 33, 36, 37, 37, 37, 37, 37, 37, 37, 45,
     45, 45, 45, 45, 45, 53, 53, 53, 53, 53, 62, 62, 62, 62, 69, 69, 69, 76, 76, 76},
    {17, 14, 14, 18, 15, 18, 24, 20, 20, 24, 32, 29, 30, 29, 32, 39, 35, 35, 35, 35, 39, 52,
     40, 42, 42, 42, 40, 52, 64, 52, 53, 53, 53, 53, 52, 64, 60, 70, 70, 70, 70, 70, 60, 78,
     84, 84, 84, 84, 78, 96, 103, 103, 103, 96, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103},
    {17, 14, 14, 21, 18, 21, 48, 36, 36, 48, 88, 70, 58, 70, 88, 103, 88, 88, 88, 88, 103, 103,
     103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 128, 128, 128, 128, 128, 103, 144,
     144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144},
    {17, 22, 22, 48, 30, 48, 88, 48, 48, 88, 103, 88, 88, 88, 103, 103, 103, 103, 103, 103, 103, 103,
     103, 103, 103, 103, 103, 103, 103, 103, 128, 128, 128, 128, 103, 103, 103, 144, 144, 144, 144, 144, 103, 144,
     144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144},
    {17, 27, 27, 64, 32, 64, 103, 64, 64, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103,
     103, 128, 128, 128, 103, 103, 103, 103, 144, 144, 144, 144, 103, 103, 103, 144, 144, 144, 144, 144, 103, 144,
     144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144, 144},
};

// Entries that the final factor may not bring below, by table position.
constexpr uint8_t kLumaFloor[64] = {
    255, 120, 112, 95, 66, 39, 34, 17, 120, 110, 68, 47, 28, 23, 12, 12, 112, 68, 47, 28, 23, 12,
    12,  12,  95,  47, 28, 23, 12, 12, 12,  12,  66, 28, 23, 12, 12, 12, 12, 12, 39, 23, 12, 12,
    12,  12,  12,  12, 34, 12, 12, 12, 12,  12,  12, 12, 17, 12, 12, 12, 12, 12, 12, 12};

// The first floor, here and in the luma table, is 255. The cap never passes 255, so the DC entry
// is never above its floor and the final factor leaves it alone.
constexpr uint8_t kChromaFloor[64] = {
    255, 59, 52, 34, 20, 20, 17, 17, 59, 38, 24, 14, 14, 12, 12, 12, 52, 24, 14, 14, 12, 12,
    12,  12, 34, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12,
    12,  12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12};

constexpr float kFinalFactor = 0.75f;

// Truncation toward zero that saturates instead of overflowing.
int32_t TruncSaturated(float value) {
    // The negated test also catches NaN, which fails every comparison. The bound is 2^31 because
    // INT32_MAX itself has no exact float value.
    if (!(value < 2147483648.0f)) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return int32_t(value);
}

}  // namespace

int32_t KEDCTScaleQuantValue(int32_t base, int32_t cap, int32_t floor, uint16_t dc, float QFactor, float factor) {
    int32_t v = 0;
    const float b = float(base);
    // With base 16 and factor 2 the DC entry grows by trunc(8.5) = 8 to 24, where any other entry
    // would become 32.
    if (dc && QFactor > 1.0f) {
        // The DC entry grows at half the rate of the others.
        const int32_t grown = TruncSaturated(b * (QFactor - 1.0f) * 0.5f + 0.5f);
        // The sum is taken in 64 bits because grown may already be INT32_MAX.
        v = int32_t(int64_t(base) + grown > INT32_MAX ? INT32_MAX : int64_t(base) + grown);
    } else {
        // Adding one half before truncation rounds to nearest. A factor of 0 gives 0 here, which
        // the next step lifts to 1.
        v = TruncSaturated(b * QFactor + 0.5f);
    }
    // A quantiser divides by its entries, so none may be 0.
    int32_t r = v <= 0 ? 1 : (v < cap ? v : cap);
    // The floor limits only the reduction and is no minimum for the result: 11 with floor 120
    // stays 11. An entry of 85 with floor 12 and factor 0.75 becomes trunc(64.25) = 64, while 20
    // with floor 17 would drop to 15 and is held at 17.
    if (r > floor) {
        const int32_t scaled = TruncSaturated(0.5f + float(r) * factor);
        r = scaled > floor ? scaled : floor;
    }
    return r;
}

int32_t KEDCTQuantTablesFromQFactor(uint8_t colors, uint16_t rows, uint16_t columns, const uint8_t* HSamples,
                                    const uint8_t* VSamples, JPEGTablesInfo* out, float QFactor) {
    // An undefined factor scales nothing meaningfully; the block holds four
    // tables at most.
    if (!(QFactor >= 0.0f) || colors == 0 || colors > 4 || !out) return 0;
    const double d = double(QFactor);
    // Missing sampling arrays are stored as 0, which the test for subsampling below treats like 1.
    for (uint32_t i = 0; i < colors; ++i) {
        out->h[i] = HSamples ? HSamples[i] : 0;
        out->v[i] = VSamples ? VSamples[i] : 0;
    }

    // The cap is 85 up to a factor of 1.01, then rises by 18 per unit: factor 2 gives 103. The
    // comparison with 255 is made in double, so a huge or infinite factor never reaches the
    // integer cast.
    int32_t cap = 85;
    if (d > 1.01) {
        const double grown = std::trunc(85.0 + 18.0 * (d - 1.0));
        cap = grown >= 255.0 ? 255 : int32_t(grown);
    }

    // The longer side alone picks the size class.
    const uint32_t m = rows > columns ? rows : columns;
    int32_t luma = m >= 2000 ? 3 : m >= 1400 ? 2 : m >= 950 ? 1 : 0;
    int32_t chroma = m >= 1200 ? 4 : m >= 600 ? 3 : 2;
    // A high factor moves one table coarser, stopping at the last one.
    if (d > 1.31) {
        if (luma != 3) ++luma;
        if (chroma != 4) ++chroma;
    }
    // The break makes the drop happen once, however many components are subsampled. A 1000 x 800
    // image at factor 1 with a 2 x 1 first component uses luma table 1 and chroma table 3 - 2 = 1.
    for (uint32_t i = 0; i < colors; ++i) {
        if (out->h[i] > 1 || out->v[i] > 1) {
            chroma -= 2;
            break;
        }
    }

    for (uint32_t i = 0; i < colors; ++i) {
        out->tq[i] = uint8_t(i);
        const uint8_t* base = i == 0 ? kLuma[luma] : kChroma[chroma];
        const uint8_t* floor = i == 0 ? kLumaFloor : kChromaFloor;
        // Base and floor are read at the same index k. Results lie in 1 to 255, so the narrowing
        // loses nothing.
        for (uint32_t k = 0; k < 64; ++k)
            out->quant[i][k] =
                uint16_t(KEDCTScaleQuantValue(base[k], cap, floor[k], uint16_t(k == 0), QFactor, kFinalFactor));
    }
    // Table slots from colors upward keep whatever the caller had in them.
    out->count = colors;
    return 1;
}
