// Generic region decoding with the MQ decoder. The fixed neighbours of each
// template are kept in shift registers, one per row (the row being decoded
// and the one or two rows above), so a pixel costs a few shifts; the AT
// pixels are read from the bitmap with bounds tests, wherever they lie.
#include "jbig2/JBIG2GenericRegion.h"

#include <cstring>

namespace {

// Context of the typical-prediction bit, per template.
constexpr uint32_t kSLTPContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// A row's pixel at x; 0 left of the row. Right of the row the bits are 0 up
// to the end of the slack, which covers every neighbour read here.
inline uint32_t Pixel(const uint8_t* row, int32_t x, int32_t width) {
    if (x < 0 || x >= width) return 0;
    return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

// A register over a row from x - left to x + right, the pixel at x + right in
// bit 0.
struct Window {
    const uint8_t* row;
    int32_t right;
    uint32_t mask;
    uint32_t bits;

    void Start(const uint8_t* r, int32_t rightReach, int32_t span, int32_t width) {
        row = r;
        right = rightReach;
        mask = (1u << span) - 1;
        bits = 0;
        for (int32_t k = 0; k <= rightReach; ++k) bits = (bits << 1) | Pixel(row, k, width);
    }
    void Advance(int32_t x, int32_t width) { bits = ((bits << 1) | Pixel(row, x + right, width)) & mask; }
};

template <int T>
JBIG2DecodeStatus DecodeTemplate(JBIG2ArithDecoder& decoder, const JBIG2GenericRegionParams& p,
                                 JBIG2Bitmap* bitmap) {
    // Reaches of the rows above: (right, span) of y - 1 and y - 2.
    constexpr int32_t r1 = (T == 0 || T == 1) ? 2 : 1;
    constexpr int32_t n1 = (T == 2) ? 4 : 5;
    constexpr int32_t r2 = (T == 1) ? 2 : 1;
    constexpr int32_t n2 = (T == 3) ? 0 : (T == 1 ? 4 : 3);
    constexpr int nat = T == 0 ? 4 : 1;
    const int32_t width = p.width;
    const bool skipping = p.USESKIP && p.skip;
    int ltp = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* row = bitmap->Row(y);
        if (p.TPGDON) {
            ltp ^= decoder.DecodePixel(kSLTPContext[T]);
            if (ltp) {
                std::memcpy(row, bitmap->Row(y - 1), bitmap->stride);
                continue;
            }
        }
        Window w1, w2;
        w1.Start(bitmap->Row(y - 1), r1, n1, width);
        if (n2) w2.Start(bitmap->Row(y - 2), r2, n2, width);
        uint32_t w0 = 0;
        for (int32_t x = 0; x < width; ++x) {
            if (x) {
                w1.Advance(x, width);
                if (n2) w2.Advance(x, width);
            }
            int d = 0;
            if (!(skipping && p.skip->GetPixel(x, y))) {
                uint32_t a[4] = {0, 0, 0, 0};
                for (int i = 0; i < nat; ++i) a[i] = uint32_t(bitmap->GetPixel(x + p.atX[i], y + p.atY[i]));
                uint32_t cx;
                if constexpr (T == 0)
                    cx = (w0 & 0xF) | a[0] << 4 | w1.bits << 5 | a[1] << 10 | a[2] << 11 | w2.bits << 12 | a[3] << 15;
                else if constexpr (T == 1)
                    cx = (w0 & 0x7) | a[0] << 3 | w1.bits << 4 | w2.bits << 9;
                else if constexpr (T == 2)
                    cx = (w0 & 0x3) | a[0] << 2 | w1.bits << 3 | w2.bits << 7;
                else
                    cx = (w0 & 0xF) | a[0] << 4 | w1.bits << 5;
                d = decoder.DecodePixel(cx);
            }
            bitmap->SetPixel(x, y, d);
            w0 = (w0 << 1) | uint32_t(d);
        }
    }
    return kJBIG2Ok;
}

}  // namespace

void JBIG2NominalAT(uint32_t templateId, int32_t atX[4], int32_t atY[4]) {
    static const int32_t kX[4][4] = {{3, -3, 2, -2}, {3, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}};
    static const int32_t kY[4][4] = {{-1, -1, -2, -2}, {-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        atX[i] = kX[templateId & 3][i];
        atY[i] = kY[templateId & 3][i];
    }
}

JBIG2DecodeStatus JBIG2ArithDecoder::DecodeGenericRegion(const JBIG2GenericRegionParams& params,
                                                         JBIG2Bitmap* bitmap) {
    if (!bitmap || !bitmap->HasStorage() || bitmap->width != params.width || bitmap->height != params.height)
        return kJBIG2BadParams;
    if (!contexts || contexts->bits < 16) KERaiseFatal(kJBIG2Malformed);
    switch (params.templateId) {
        case 0: return DecodeTemplate<0>(*this, params, bitmap);
        case 1: return DecodeTemplate<1>(*this, params, bitmap);
        case 2: return DecodeTemplate<2>(*this, params, bitmap);
        case 3: return DecodeTemplate<3>(*this, params, bitmap);
        default: return kJBIG2Ok;
    }
}
