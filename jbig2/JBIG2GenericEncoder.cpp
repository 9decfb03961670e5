// Generic region coding with template 0: every pixel, left to right and top
// to bottom, in the context of sixteen pixels around it (four to its left,
// seven of the row above, five of the row above that, the AT pixels
// included). The packing of the context into 16 bits is the encoder's own:
// every context starts in the same state, so any one-to-one packing codes
// the same bits as the decoder's.
#include <cstring>

#include "jbig2/JBIG2ArithEncoder.h"

namespace {

inline uint32_t Bit(const uint8_t* row, uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace

// With the nominal AT pixels (3, -1), (-3, -1), (2, -2) and (-2, -2) the
// context is a run of seven pixels x - 3 .. x + 3 of the row above, a run
// of five x - 2 .. x + 2 two rows above, and x - 4 .. x - 1 of the row
// itself. Each run is kept in a register that takes one pixel per step; the
// zero rows above and the zero margin right of every row stand for the
// pixels outside.
JBIG2DecodeStatus JBIG2ArithEncoder::EncodeGenericTemplate0(const JBIG2PaddedBitmap* bitmap) {
    if (!contexts_ || contexts_->Size() < (uint32_t(1) << 16) || !bitmap) return 10;
    if (!bitmap->HasStorage() || bitmap->width <= 0 || bitmap->height <= 0) return status_;
    JBIG2ContextSet* set = contexts_;
    const uint32_t width = uint32_t(bitmap->width);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = bitmap->Row(y);
        const uint8_t* up1 = bitmap->Row(y - 1);
        const uint8_t* up2 = bitmap->Row(y - 2);
        uint32_t near1 = (Bit(up1, 0) << 3) | (Bit(up1, 1) << 2) | (Bit(up1, 2) << 1) | Bit(up1, 3);
        uint32_t near2 = (Bit(up2, 0) << 2) | (Bit(up2, 1) << 1) | Bit(up2, 2);
        uint32_t left = 0;
        for (uint32_t x = 0; x < width; ++x) {
            const int d = int(Bit(row, x));
            Encode(set, (near2 << 11) | (near1 << 4) | left, d);
            left = ((left << 1) | uint32_t(d)) & 0xF;
            near1 = ((near1 << 1) | Bit(up1, x + 4)) & 0x7F;
            near2 = ((near2 << 1) | Bit(up2, x + 3)) & 0x1F;
        }
    }
    return status_;
}

JBIG2DecodeStatus JBIG2ArithEncoder::EncodeGenericTemplate0(const JBIG2EncBitmap* bitmap) {
    if (!contexts_ || contexts_->Size() < (uint32_t(1) << 16) || !bitmap) return 10;
    if (!bitmap->data || bitmap->width == 0 || bitmap->height == 0) return status_;
    if (bitmap->width > 0x7FFFFFFF || bitmap->height > 0x7FFFFFFF) return kJBIG2NoMemory;
    JBIG2PaddedBitmap padded;
    const JBIG2DecodeStatus status =
        JBIG2BitmapCreate(&padded, int32_t(bitmap->width), int32_t(bitmap->height), 0);
    if (status != kJBIG2Ok) return status;
    const uint32_t used = bitmap->width & 7;
    for (uint32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = padded.Row(int32_t(y));
        std::memcpy(row, bitmap->Row(y), bitmap->stride);
        if (used) row[bitmap->stride - 1] &= uint8_t(0xFF << (8 - used));
    }
    return EncodeGenericTemplate0(&padded);
}

JBIG2DecodeStatus JBIG2ArithEncoder::EncodeGenericAT(const JBIG2EncBitmap* bitmap, const int8_t at[8]) {
    if (!contexts_ || contexts_->Size() < (uint32_t(1) << 16) || !bitmap || !at) return 10;
    if (!bitmap->data) return status_;
    const int64_t w = bitmap->width, h = bitmap->height;
    auto pixel = [&](int64_t x, int64_t y) -> uint32_t {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return Bit(bitmap->Row(uint32_t(y)), uint32_t(x));
    };
    // An AT pixel at or after the pixel being coded is not decoded yet: the
    // decoder reads it from its cleared bitmap as 0.
    bool causal[4];
    for (int i = 0; i < 4; ++i) causal[i] = at[2 * i + 1] < 0 || (at[2 * i + 1] == 0 && at[2 * i] < 0);
    JBIG2ContextSet* set = contexts_;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            uint32_t cx = 0;
            for (int64_t dx = -4; dx <= -1; ++dx) cx = (cx << 1) | pixel(x + dx, y);
            for (int64_t dx = -2; dx <= 2; ++dx) cx = (cx << 1) | pixel(x + dx, y - 1);
            for (int64_t dx = -1; dx <= 1; ++dx) cx = (cx << 1) | pixel(x + dx, y - 2);
            for (int i = 0; i < 4; ++i) cx = (cx << 1) | (causal[i] ? pixel(x + at[2 * i], y + at[2 * i + 1]) : 0);
            Encode(set, cx, int(pixel(x, y)));
        }
    return status_;
}
