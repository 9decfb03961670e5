// Generic refinement region decoding with the MQ decoder: each pixel's
// context mixes the region's decoded neighbours with the reference bitmap
// around the corresponding position (pixels outside either bitmap are 0).
// With typical prediction on, a pixel whose 3 x 3 reference neighbourhood is
// uniform takes its value without a decision.
#include "jbig2/JBIG2RefinementRegion.h"

namespace {

template <int T>
JBIG2DecodeStatus DecodeRefinement(JBIG2ArithDecoder& decoder, const JBIG2RefinementRegionParams& p,
                                   JBIG2Bitmap* bitmap) {
    if (!p.reference || !p.reference->HasStorage()) KERaiseFatal(kJBIG2Malformed);
    if (!bitmap || !bitmap->HasStorage() || bitmap->width != p.width || bitmap->height != p.height)
        return kJBIG2BadParams;
    // Template 0 builds indexes up to bit 12, so fewer than 13 context bits would let cx run past
    // the contexts.
    if (!decoder.contexts || decoder.contexts->bits < 13) KERaiseFatal(kJBIG2Malformed);
    const JBIG2Bitmap& ref = *p.reference;
    constexpr uint32_t kSLTP = T == 0 ? 0x0100 : 0x0080;
    int ltp = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        // The decision tells whether prediction switches between on and off at this row, so ltp
        // carries over from the row above. It comes before the row's pixels in the coded data and
        // must be taken first.
        if (p.TPGRON) ltp ^= decoder.DecodePixel(kSLTP);
        const int64_t ry = int64_t(y) - p.referenceDY;
        for (int32_t x = 0; x < p.width; ++x) {
            // The offset is subtracted: with referenceDX 2, region column 5 looks at reference
            // column 3. 64 bits keep extreme offsets from overflowing.
            const int64_t rx = int64_t(x) - p.referenceDX;
            auto R = [&](int64_t dx, int64_t dy) -> uint32_t {
                const int64_t xx = rx + dx, yy = ry + dy;
                if (xx < 0 || yy < 0 || xx >= ref.width || yy >= ref.height) return 0;
                return uint32_t(ref.GetPixel(int32_t(xx), int32_t(yy)));
            };
            // Reads the bitmap that is being filled, so the scan must run top to bottom and left
            // to right: the pixels to the left and in the row above have to be final by now.
            auto Cur = [&](int64_t dx, int64_t dy) -> uint32_t {
                const int64_t xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= p.width || yy >= p.height) return 0;
                return uint32_t(bitmap->GetPixel(int32_t(xx), int32_t(yy)));
            };
            if (ltp) {
                uint32_t sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sum += R(dx, dy);
                // Pixels outside the reference count as 0, so at the corner of an all-black
                // reference the sum is 4, not 9, and the pixel is decoded normally.
                if (sum == 0 || sum == 9) {
                    bitmap->SetPixel(x, y, sum ? 1 : 0);
                    // No decision is taken for a predicted pixel; taking one would put the decoder
                    // out of step with the data.
                    continue;
                }
            }
            uint32_t cx;
            // The bit places are part of the adaptive state's indexing and must stay the same for
            // every pixel. Template 1 keeps template 0's places, leaves bits 6, 10 and 12 at 0,
            // and has a fixed pixel at bit 3 where template 0 has its first adaptive one.
            if constexpr (T == 0)
                cx = Cur(-1, 0) | Cur(1, -1) << 1 | Cur(0, -1) << 2 | Cur(p.atX[0], p.atY[0]) << 3 | R(1, 1) << 4 |
                     R(0, 1) << 5 | R(-1, 1) << 6 | R(1, 0) << 7 | R(0, 0) << 8 | R(-1, 0) << 9 | R(1, -1) << 10 |
                     R(0, -1) << 11 | R(p.atX[1], p.atY[1]) << 12;
            else
                cx = Cur(-1, 0) | Cur(1, -1) << 1 | Cur(0, -1) << 2 | Cur(-1, -1) << 3 | R(1, 1) << 4 |
                     R(0, 1) << 5 | R(1, 0) << 7 | R(0, 0) << 8 | R(-1, 0) << 9 | R(0, -1) << 11;
            bitmap->SetPixel(x, y, decoder.DecodePixel(cx));
        }
    }
    return kJBIG2Ok;
}

}  // namespace

JBIG2DecodeStatus JBIG2ArithDecoder::DecodeRefinementT0(const JBIG2RefinementRegionParams& params,
                                                        JBIG2Bitmap* bitmap) {
    return DecodeRefinement<0>(*this, params, bitmap);
}

// The decoder comes by pointer here, so null is caught before it is turned into a reference.
JBIG2DecodeStatus JBIG2DecodeRefinementT1(JBIG2ArithDecoder* decoder, const JBIG2RefinementRegionParams& params,
                                          JBIG2Bitmap* bitmap) {
    if (!decoder) KEAssertFailTrap();
    return DecodeRefinement<1>(*decoder, params, bitmap);
}
