/*
 * Allocates, grows, combines and cuts out packed 1-bit bitmaps. JBIG2BitmapAllocStorage lays out
 * one zeroed block as rows above, rows and slack; JBIG2BitmapCreate builds on it, and
 * JBIG2BitmapGrowRows reaches it through Reallocate. Composing clips to both bitmaps first, then
 * ComposeRange works a destination byte at a time, with SourceByte relying on the slack.
 * JBIG2BitmapInvert and JBIG2BitmapCompact give up the zero margins, so they must follow any work
 * that needs them.
 */
#include "jbig2/JBIG2Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/KEExceptions.h"
#include "support/KEMem.h"

JBIG2Bitmap::~JBIG2Bitmap() { JBIG2BitmapFree(this); }

// Frees the block before clearing the sizes, so the struct must already be constructed: in raw
// memory block would be a stray pointer.
void JBIG2BitmapInit(JBIG2Bitmap* bitmap) {
    JBIG2BitmapFree(bitmap);
    bitmap->width = bitmap->height = 0;
    bitmap->rowsAbove = bitmap->rightSlack = bitmap->stride = bitmap->byteWidth = 0;
    bitmap->alignmentPadding = 0;
    bitmap->fillValue = 0;
}

// Clears all three pointers, since base and firstRow point into the block. Width, height and
// stride keep their old values, so HasStorage is the test for a usable bitmap.
void JBIG2BitmapFree(JBIG2Bitmap* bitmap) noexcept {
    KEMemFree(bitmap->block);
    bitmap->block = bitmap->base = bitmap->firstRow = nullptr;
    bitmap->blockSize = 0;
}

// Only records fill; drawing it is left to JBIG2BitmapCreate. The sizes are set before the limits
// are tested, so after a failure they describe a bitmap without storage.
JBIG2DecodeStatus JBIG2BitmapAllocStorage(JBIG2Bitmap* bitmap, int32_t width, int32_t height, int fill) {
    JBIG2BitmapFree(bitmap);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->fillValue = int16_t(fill);
    bitmap->byteWidth = uint32_t((uint64_t(uint32_t(width)) + 7) / 8);
    bitmap->rowsAbove = 2;
    uint64_t stride;
    if (bitmap->byteWidth <= 4) {
        stride = 8;
        bitmap->rightSlack = 8 - bitmap->byteWidth;
    } else {
        // At least 4 bytes of slack, rounded up to a multiple of 4. Width 40 has 5 bytes per row:
        // stride 12, slack 4 and alignment padding 3.
        stride = (uint64_t(bitmap->byteWidth) + 4 + 3) & ~uint64_t(3);
        bitmap->rightSlack = 4;
    }
    bitmap->alignmentPadding = int32_t(stride - bitmap->byteWidth - bitmap->rightSlack);
    if (uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)) > kJBIG2MaxBitmapPixels) return kJBIG2NoMemory;
    // The 3 extra bytes leave room to round base up to a multiple of 4.
    const uint64_t size = (uint64_t(bitmap->rowsAbove) + uint64_t(uint32_t(height))) * stride + 3;
    // The pixel limit alone is not enough: a bitmap 1 pixel wide and 2^28 rows tall passes it but
    // needs 8 bytes per row, over 2^31 in all. blockSize is also a signed 32-bit field.
    if (size >= (uint64_t(1) << 31)) return kJBIG2NoMemory;
    bitmap->stride = uint32_t(stride);
    // Zero-filled storage: the rows above and the slack are zero from the
    // start, and a large page costs nothing until it is drawn on.
    bitmap->block = static_cast<uint8_t*>(KEMemCalloc(uint32_t(size), 1));
    if (!bitmap->block) return kJBIG2NoMemory;
    bitmap->blockSize = int32_t(size);
    bitmap->base = bitmap->block + ((4 - (reinterpret_cast<uintptr_t>(bitmap->block) & 3)) & 3);
    bitmap->firstRow = bitmap->base + bitmap->rowsAbove * bitmap->stride;
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2BitmapCreate(JBIG2Bitmap* bitmap, int32_t width, int32_t height, int fill) {
    JBIG2BitmapFree(bitmap);
    if (width < 0 || height < 0) return kJBIG2BadParams;
    // With no bytes in a row, byteWidth - 1 below would wrap to a huge length.
    if (fill && width == 0) return kJBIG2BadData;
    const JBIG2DecodeStatus status = JBIG2BitmapAllocStorage(bitmap, width, height, fill);
    if (status != kJBIG2Ok) return status;
    // The storage starts zero; fill 1 sets the pixels inside the width.
    for (int32_t y = 0; fill && y < height; ++y) {
        uint8_t* row = bitmap->Row(y);
        std::memset(row, 0xFF, bitmap->byteWidth - 1);
        const int used = width & 7;
        // Keeps the bits past the width 0. Width 20 uses 4 bits of the last byte: 0xFF00 >> 4 is
        // 0xFF0, cut to 0xF0.
        row[bitmap->byteWidth - 1] = used ? uint8_t(0xFF00 >> used) : 0xFF;
    }
    return kJBIG2Ok;
}

namespace {

// Rows the bitmap's block has room for.
uint64_t RowCapacity(const JBIG2Bitmap& bitmap) {
    if (!bitmap.HasStorage() || bitmap.stride == 0) return 0;
    // Reverses the size formula of JBIG2BitmapAllocStorage: 10 rows of stride 8 take (2 + 10) * 8
    // + 3 = 99 bytes, and (99 - 3) / 8 - 2 gives 10 again.
    return (uint64_t(uint32_t(bitmap.blockSize)) - 3) / bitmap.stride - bitmap.rowsAbove;
}

// A new block of rows rows for the bitmap, its rows moved in.
JBIG2DecodeStatus Reallocate(JBIG2Bitmap* bitmap, int32_t rows) {
    JBIG2Bitmap grown;
    const JBIG2DecodeStatus status = JBIG2BitmapCreate(&grown, bitmap->width, rows, 0);
    if (status != kJBIG2Ok) return status;
    // Same width, same stride: the rows move in one piece.
    if (bitmap->HasStorage() && bitmap->height > 0)
        std::memcpy(grown.firstRow, bitmap->firstRow, size_t(bitmap->stride) * size_t(uint32_t(bitmap->height)));
    // After the swap grown owns the old block and its destructor frees it. The height is left to
    // the caller.
    std::swap(bitmap->block, grown.block);
    std::swap(bitmap->base, grown.base);
    std::swap(bitmap->firstRow, grown.firstRow);
    std::swap(bitmap->blockSize, grown.blockSize);
    return kJBIG2Ok;
}

}  // namespace

JBIG2DecodeStatus JBIG2BitmapGrowRows(JBIG2Bitmap* bitmap, int32_t height, int fill) {
    if (height <= bitmap->height) return kJBIG2Ok;
    if (fill && bitmap->width == 0) return kJBIG2BadData;
    // Room for twice the rows when the block is full, so that a page grown a
    // stripe at a time is copied a few times, not once per stripe.
    if (uint64_t(uint32_t(height)) > RowCapacity(*bitmap)) {
        const int64_t doubled = std::min<int64_t>(int64_t(bitmap->height) * 2, 0x7FFFFFFF);
        // Growing from 100 rows to 120 makes room for 200. Growing to 300 finds 200 too few, and
        // the status set here leads to the exact size, which is also the second try when the
        // doubled block is refused.
        JBIG2DecodeStatus status = doubled > height ? Reallocate(bitmap, int32_t(doubled)) : kJBIG2NoMemory;
        if (status != kJBIG2Ok) status = Reallocate(bitmap, height);
        if (status != kJBIG2Ok) return status;
    }
    for (int32_t y = bitmap->height; y < height; ++y) {
        uint8_t* row = bitmap->Row(y);
        std::memset(row, fill ? 0xFF : 0, bitmap->byteWidth);
        const int used = bitmap->width & 7;
        if (fill && used) row[bitmap->byteWidth - 1] = uint8_t(0xFF00 >> used);
    }
    bitmap->height = height;
    return kJBIG2Ok;
}

namespace {

// Eight source pixels from pixel p on (p may be up to 7 below 0: those
// pixels are 0). The row's slack makes the byte after the last one readable.
inline uint32_t SourceByte(const uint8_t* row, int64_t p) {
    // For p = -3 the result is three 0 pixels followed by the first five of the row.
    if (p < 0) return uint32_t(row[0]) >> (-p);
    const uint8_t* at = row + (p >> 3);
    const int off = int(p & 7);
    // For p = 13 this joins the last three bits of byte 1 and the first five of byte 2.
    return off ? ((uint32_t(at[0]) << off) | (uint32_t(at[1]) >> (8 - off))) & 0xFF : at[0];
}

// Only the bits set in m may change; under And, ~m puts 1 in the others so that d keeps them.
inline uint8_t CombineByte(uint32_t d, uint32_t v, uint32_t m, uint32_t op) {
    switch (op) {
        case kJBIG2Or: return uint8_t(d | (v & m));
        case kJBIG2And: return uint8_t(d & (v | ~m));
        case kJBIG2Xor: return uint8_t(d ^ (v & m));
        case kJBIG2Xnor: return uint8_t(d ^ (~v & m));
        default: return uint8_t((d & ~m) | (v & m));
    }
}

// Combines source columns [c0, c1) of rows [r0, r1) into the destination at
// (x + c, y + r), a byte of destination at a time; the range is clipped to
// both bitmaps already.
void ComposeRange(JBIG2Bitmap* destination, const JBIG2Bitmap* source, int64_t x, int64_t y, int64_t c0, int64_t c1,
                  int64_t r0, int64_t r1, uint32_t op) {
    // An empty range must stop here, as b0 and b1 could still name a byte to visit.
    if (c0 >= c1) return;
    const int64_t dx0 = x + c0, dx1 = x + c1;
    const int64_t b0 = dx0 >> 3, b1 = (dx1 - 1) >> 3;
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* s = source->Row(int32_t(r));
        uint8_t* d = destination->Row(int32_t(y + r));
        for (int64_t b = b0; b <= b1; ++b) {
            const int64_t lo = b == b0 ? dx0 - 8 * b : 0, hi = b == b1 ? dx1 - 8 * b : 8;
            // Selects bits lo to hi - 1, counted from the left. With x = 5 and columns 0 to 9,
            // destination pixels 5 to 14 are written: mask 0x07 in byte 0 and 0xFE in byte 1, with
            // source bytes taken from pixels -5 and 3.
            const uint32_t mask = (0xFFu >> lo) & (0xFFu << (8 - hi)) & 0xFF;
            d[b] = CombineByte(d[b], SourceByte(s, 8 * b - x), mask, op);
        }
    }
}

}  // namespace

void JBIG2BitmapComposeClipped(JBIG2Bitmap* destination, const JBIG2Bitmap* source, int64_t x, int64_t y,
                               uint32_t op) {
    if (!source || !source->HasStorage()) KERaiseFatal(kJBIG2Malformed);
    // Unlike a missing source, a destination without storage or an unknown operator is no error:
    // nothing is drawn.
    if (!destination->HasStorage() || op > kJBIG2Replace) return;
    const int64_t r0 = y < 0 ? -y : 0;
    const int64_t c0 = x < 0 ? -x : 0;
    const int64_t r1 = std::min<int64_t>(source->height, int64_t(destination->height) - y);
    // The ranges are in source coordinates. With x = -3, source width 10 and destination width 5,
    // c0 is 3 and c1 is 8, so five columns land on 0 to 4.
    const int64_t c1 = std::min<int64_t>(source->width, int64_t(destination->width) - x);
    if (r0 >= r1) return;
    ComposeRange(destination, source, x, y, c0, c1, r0, r1, op);
}

void JBIG2BitmapCompose(JBIG2Bitmap* destination, const JBIG2Bitmap* source, uint32_t x, uint32_t y, uint32_t op) {
    if (!source || !source->HasStorage()) KERaiseFatal(kJBIG2Malformed);
    if (uint64_t(y) + uint32_t(source->height) > 0xFFFFFFFFu || uint64_t(x) + uint32_t(source->width) > 0xFFFFFFFFu)
        KERaiseFatal(kJBIG2Malformed);
    // Widening keeps a large corner far to the right, not negative: x = 0xFFFFFFFD with a source 2
    // pixels wide passes the test above and is then clipped away.
    JBIG2BitmapComposeClipped(destination, source, int64_t(x), int64_t(y), op);
}

// The caller owns the result. Null also covers a size above the limits.
JBIG2Bitmap* JBIG2BitmapExtractClipped(const JBIG2Bitmap* source, int64_t x, int64_t y, uint32_t width,
                                       uint32_t height) {
    if (!source || !source->HasStorage() || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        KERaiseFatal(kJBIG2Malformed);
    JBIG2Bitmap* out = new (std::nothrow) JBIG2Bitmap;
    if (!out) return nullptr;
    if (JBIG2BitmapCreate(out, int32_t(width), int32_t(height), 0) != kJBIG2Ok) {
        delete out;
        return nullptr;
    }
    // These ranges are in output coordinates: with x = -2, columns 0 and 1 stay 0 and column 2
    // takes source column 0.
    const int64_t r0 = std::max<int64_t>(0, -y), c0 = std::max<int64_t>(0, -x);
    const int64_t r1 = std::min<int64_t>(height, int64_t(source->height) - y);
    const int64_t c1 = std::min<int64_t>(width, int64_t(source->width) - x);
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = c0; c < c1; ++c)
            if (source->GetPixel(int32_t(x + c), int32_t(y + r))) out->SetPixel(int32_t(c), int32_t(r), 1);
    return out;
}

JBIG2Bitmap* JBIG2BitmapExtract(const JBIG2Bitmap* source, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (!source || !source->HasStorage()) KERaiseFatal(kJBIG2Malformed);
    if (uint64_t(x) + width > 0xFFFFFFFFu || uint64_t(y) + height > 0xFFFFFFFFu ||
        uint64_t(x) + width > uint32_t(source->width) || uint64_t(y) + height > uint32_t(source->height))
        KERaiseFatal(kJBIG2Malformed);
    return JBIG2BitmapExtractClipped(source, x, y, width, height);
}

void JBIG2BitmapInvert(JBIG2Bitmap* bitmap) {
    if (!bitmap->HasStorage()) return;
    // Covers the rows above and the slack too, so those margins turn from 0 to 1.
    const size_t n = size_t(bitmap->rowsAbove + uint32_t(bitmap->height)) * bitmap->stride;
    for (size_t i = 0; i < n; ++i) bitmap->base[i] = uint8_t(~bitmap->base[i]);
}

JBIG2DecodeStatus JBIG2BitmapCompact(JBIG2Bitmap* bitmap) {
    if (!bitmap->HasStorage()) return kJBIG2BadParams;
    const size_t size = size_t(bitmap->byteWidth) * size_t(uint32_t(bitmap->height));
    // An empty bitmap still gets one byte, so HasStorage stays true for it.
    uint8_t* block = static_cast<uint8_t*>(KEMemAlloc(size ? size : 1));
    if (!block) return kJBIG2NoMemory;
    for (int32_t y = 0; y < bitmap->height; ++y)
        std::memcpy(block + size_t(y) * bitmap->byteWidth, bitmap->Row(y), bitmap->byteWidth);
    // The old block goes only after the rows are copied; when the allocation fails the bitmap is
    // unchanged.
    KEMemFree(bitmap->block);
    bitmap->block = bitmap->base = bitmap->firstRow = block;
    bitmap->stride = bitmap->byteWidth;
    bitmap->rowsAbove = 0;
    bitmap->rightSlack = 0;
    bitmap->alignmentPadding = 0;
    bitmap->blockSize = int32_t(size);
    return kJBIG2Ok;
}
