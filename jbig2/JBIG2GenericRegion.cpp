// Generic region decoding with the MQ decoder. The fixed neighbours of each
// template are kept in shift registers, one per row (the row being decoded
// and the one or two rows above), so a pixel costs a few shifts; the AT
// pixels are read from the bitmap with bounds tests, wherever they lie.
//
// Most regions use the nominal AT pixels and no skip bitmap. For those a
// second loop works a byte at a time: the rows above are read three bytes at
// once, every context comes from two shifts and masks, the decoder's
// registers stay in local variables, and each decoded byte is stored whole.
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

// Counts a row decoded after the data ran out; raises kJBIG2OutOfData
// beyond kJBIG2MaxPixelsPastEnd such pixels.
inline void CountRowPastEnd(const JBIG2ArithDecoder& decoder, int32_t width, uint64_t* pastEnd) {
    if (decoder.fills <= JBIG2ArithDecoder::kMaxFills) return;
    *pastEnd += uint32_t(width);
    if (*pastEnd > kJBIG2MaxPixelsPastEnd) KERaiseFatal(kJBIG2OutOfData);
}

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
    uint64_t pastEnd = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        CountRowPastEnd(decoder, width, &pastEnd);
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


// The context layout with nominal AT pixels: the pixels of row y - 1 from
// x + R1 leftwards (N1 of them) at bit S1, those of row y - 2 from x + R2
// (N2) at bit S2, and the W0 pixels left of x in the low bits.
template <int T>
struct NominalLayout;
template <>
struct NominalLayout<0> {
    static constexpr int W0 = 4, R1 = 3, N1 = 7, S1 = 4, R2 = 2, N2 = 5, S2 = 11;
};
template <>
struct NominalLayout<1> {
    static constexpr int W0 = 3, R1 = 3, N1 = 6, S1 = 3, R2 = 2, N2 = 4, S2 = 9;
};
template <>
struct NominalLayout<2> {
    static constexpr int W0 = 2, R1 = 2, N1 = 5, S1 = 2, R2 = 1, N2 = 3, S2 = 7;
};
template <>
struct NominalLayout<3> {
    static constexpr int W0 = 4, R1 = 2, N1 = 6, S1 = 4, R2 = 0, N2 = 0, S2 = 0;
};

bool NominalAT(const JBIG2GenericRegionParams& p) {
    int32_t x[4], y[4];
    JBIG2NominalAT(p.templateId, x, y);
    const int n = p.templateId == 0 ? 4 : 1;
    for (int i = 0; i < n; ++i)
        if (p.atX[i] != x[i] || p.atY[i] != y[i]) return false;
    return true;
}

// Three bytes of a row around byte b: pixel 8b + k at bit 15 - k.
inline uint32_t Around(const uint8_t* row, uint32_t b) {
    return (b ? uint32_t(row[b - 1]) << 16 : 0) | uint32_t(row[b]) << 8 | row[b + 1];
}

template <int T>
JBIG2DecodeStatus DecodeNominal(JBIG2ArithDecoder& decoder, const JBIG2GenericRegionParams& p,
                                JBIG2Bitmap* bitmap) {
    using L = NominalLayout<T>;
    constexpr uint32_t m0 = (1u << L::W0) - 1, m1 = (1u << L::N1) - 1, m2 = (1u << L::N2) - 1;
    uint8_t* const state = decoder.contexts->state;
    uint8_t* const mpsOf = decoder.contexts->mps;
    uint32_t A = decoder.A, C = decoder.C;
    int32_t ct = decoder.counter;
    // The registers are stored back only around a byte fetch.
    auto refill = [&] {
        decoder.C = C;
        decoder.ByteIn();
        C = decoder.C;
        ct = decoder.counter;
    };
    auto decode = [&](uint32_t cx) { return JBIG2MQDecide(state[cx], mpsOf[cx], A, C, ct, refill); };
    const uint32_t width = uint32_t(p.width);
    const uint32_t byteWidth = (width + 7) / 8;
    uint32_t ltp = 0;
    uint64_t pastEnd = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        CountRowPastEnd(decoder, p.width, &pastEnd);
        uint8_t* row = bitmap->Row(y);
        if (p.TPGDON) {
            ltp ^= decode(kSLTPContext[T]);
            if (ltp) {
                std::memcpy(row, bitmap->Row(y - 1), bitmap->stride);
                continue;
            }
        }
        const uint8_t* row1 = bitmap->Row(y - 1);
        const uint8_t* row2 = bitmap->Row(y - 2);
        uint32_t w0 = 0;
        for (uint32_t b = 0; b < byteWidth; ++b) {
            const uint32_t l1 = Around(row1, b);
            const uint32_t l2 = L::N2 ? Around(row2, b) : 0;
            const uint32_t pixels = width - 8 * b < 8 ? width - 8 * b : 8;
            uint32_t out = 0;
            for (uint32_t k = 0; k < pixels; ++k) {
                uint32_t cx = (w0 & m0) | ((l1 >> (15 - k - L::R1)) & m1) << L::S1;
                if constexpr (L::N2 != 0) cx |= ((l2 >> (15 - k - L::R2)) & m2) << L::S2;
                const uint32_t d = decode(cx);
                w0 = (w0 << 1) | d;
                out |= d << (7 - k);
            }
            row[b] = uint8_t(out);
        }
    }
    decoder.A = A;
    decoder.C = C;
    decoder.counter = ct;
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
    if (!contexts || !contexts->state || !contexts->mps || contexts->bits < 16) KERaiseFatal(kJBIG2Malformed);
    if (!(params.USESKIP && params.skip) && NominalAT(params)) {
        switch (params.templateId) {
            case 0: return DecodeNominal<0>(*this, params, bitmap);
            case 1: return DecodeNominal<1>(*this, params, bitmap);
            case 2: return DecodeNominal<2>(*this, params, bitmap);
            case 3: return DecodeNominal<3>(*this, params, bitmap);
            default: return kJBIG2Ok;
        }
    }
    switch (params.templateId) {
        case 0: return DecodeTemplate<0>(*this, params, bitmap);
        case 1: return DecodeTemplate<1>(*this, params, bitmap);
        case 2: return DecodeTemplate<2>(*this, params, bitmap);
        case 3: return DecodeTemplate<3>(*this, params, bitmap);
        default: return kJBIG2Ok;
    }
}
