/*
 * Manages the storage of the encoder's bitmaps. Creation first frees the old block, then publishes
 * the dimensions once the new one exists, so a failed call leaves an empty bitmap. Inversion and
 * the all-white test work on whole bytes and therefore depend on the tail bits staying 0.
 */
#include "jbig2/JBIG2EncBitmap.h"

#include <cstring>

#include "support/KEMem.h"

JBIG2EncBitmap::~JBIG2EncBitmap() { JBIG2EncBitmapFree(this); }

void JBIG2EncBitmapFree(JBIG2EncBitmap* bitmap) noexcept {
    KEMemFree(bitmap->data);
    bitmap->data = nullptr;
    bitmap->width = bitmap->height = bitmap->stride = 0;
}

JBIG2DecodeStatus JBIG2EncBitmapCreate(JBIG2EncBitmap* bitmap, uint32_t width, uint32_t height) {
    JBIG2EncBitmapFree(bitmap);
    bitmap->spare = 0;
    if (uint64_t(width) * height > kJBIG2MaxBitmapPixels) return kJBIG2NoMemory;
    // Rounds up to whole bytes: 10 pixels give 17 / 8 = 2. The stride never exceeds a nonzero
    // width, so the size stays within the pixel limit too.
    const uint32_t stride = uint32_t((uint64_t(width) + 7) / 8);
    const uint64_t size = uint64_t(stride) * height;
    // With a zero side data stays null, yet the dimensions are still recorded.
    if (size) {
        bitmap->data = static_cast<uint8_t*>(KEMemCalloc(uint32_t(size), 1));
        if (!bitmap->data) return kJBIG2NoMemory;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->stride = stride;
    return kJBIG2Ok;
}

void JBIG2EncBitmapSetTailBits(JBIG2EncBitmap* bitmap, int value) {
    const uint32_t used = bitmap->width & 7;
    // A width divisible by 8 has no tail; the mask would be 0xFF and overwrite eight real pixels.
    if (!bitmap->data || used == 0) return;
    const uint8_t tail = uint8_t(0xFF >> used);
    for (uint32_t y = 0; y < bitmap->height; ++y) {
        uint8_t& last = bitmap->Row(y)[bitmap->stride - 1];
        last = value ? uint8_t(last | tail) : uint8_t(last & ~tail);
    }
}

void JBIG2EncBitmapInvert(JBIG2EncBitmap* bitmap) {
    if (!bitmap->data) return;
    const uint64_t size = uint64_t(bitmap->stride) * bitmap->height;
    for (uint64_t i = 0; i < size; ++i) bitmap->data[i] = uint8_t(~bitmap->data[i]);
    JBIG2EncBitmapSetTailBits(bitmap, 0);
}

bool JBIG2EncBitmapAllWhite(const JBIG2EncBitmap* bitmap) {
    if (!bitmap->data) return true;
    const uint64_t size = uint64_t(bitmap->stride) * bitmap->height;
    for (uint64_t i = 0; i < size; ++i)
        if (bitmap->data[i]) return false;
    return true;
}

JBIG2DecodeStatus JBIG2EncBitmapCopy(JBIG2EncBitmap* bitmap, const JBIG2EncBitmap* source) {
    // Creating would free the source's pixels before they were copied.
    if (bitmap == source) return kJBIG2Ok;
    const JBIG2DecodeStatus status = JBIG2EncBitmapCreate(bitmap, source->width, source->height);
    if (status != kJBIG2Ok) return status;
    if (bitmap->data) std::memcpy(bitmap->data, source->data, uint64_t(source->stride) * source->height);
    bitmap->spare = source->spare;
    return kJBIG2Ok;
}
