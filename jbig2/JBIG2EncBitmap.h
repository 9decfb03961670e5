// The encoder's packed bi-level bitmap: rows of (width + 7) / 8 bytes without
// gaps, most significant bit leftmost, 1 for a black pixel. The bits to the
// right of the last pixel of a row are kept 0.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"

struct JBIG2EncBitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* data = nullptr;
    uint32_t stride = 0;
    int16_t spare = 0;

    JBIG2EncBitmap() = default;
    ~JBIG2EncBitmap();
    JBIG2EncBitmap(const JBIG2EncBitmap&) = delete;
    JBIG2EncBitmap& operator=(const JBIG2EncBitmap&) = delete;

    uint8_t* Row(uint32_t y) { return data + uint64_t(y) * stride; }
    const uint8_t* Row(uint32_t y) const { return data + uint64_t(y) * stride; }
    int Pixel(uint32_t x, uint32_t y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void SetPixel(uint32_t x, uint32_t y, int value) {
        uint8_t& byte = Row(y)[x >> 3];
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        byte = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
    }
};

// Sizes the bitmap to width x height, all white; frees what it held. 0, or
// kJBIG2NoMemory when memory is short or the size is above the limits
// (kJBIG2MaxBitmapPixels).
JBIG2DecodeStatus JBIG2EncBitmapCreate(JBIG2EncBitmap* bitmap, uint32_t width, uint32_t height);
void JBIG2EncBitmapFree(JBIG2EncBitmap* bitmap) noexcept;
// Inverts every pixel, keeping the spare tail bits 0.
void JBIG2EncBitmapInvert(JBIG2EncBitmap* bitmap);
// Sets (value 1) or clears (value 0) the spare bits right of each row's last pixel.
void JBIG2EncBitmapSetTailBits(JBIG2EncBitmap* bitmap, int value);
// True when no pixel is black, and for a bitmap without data or rows.
bool JBIG2EncBitmapAllWhite(const JBIG2EncBitmap* bitmap);
// Makes the bitmap a copy of source. 0, or kJBIG2NoMemory.
JBIG2DecodeStatus JBIG2EncBitmapCopy(JBIG2EncBitmap* bitmap, const JBIG2EncBitmap* source);
