// The bitmap in which the JBIG2 decoder keeps pages, regions, symbols and
// patterns. Rows are packed most significant bit first with 1 for a set
// pixel. Two zero rows sit above row 0 and at least four zero bytes after
// every row, so the pixel procedures read the rows above and a few bytes
// past the end of a row without tests.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"

struct JBIG2Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* block = nullptr;      // the allocation
    uint8_t* base = nullptr;       // block rounded up to a multiple of 4
    uint8_t* firstRow = nullptr;   // row 0
    uint32_t rowsAbove = 0;
    uint32_t rightSlack = 0;
    int32_t alignmentPadding = 0;
    uint32_t stride = 0;
    uint32_t byteWidth = 0;
    int32_t blockSize = 0;
    int16_t fillValue = 0;

    JBIG2Bitmap() = default;
    // Frees the storage: a bitmap is released with its owner, also when a
    // raise unwinds the decoder.
    ~JBIG2Bitmap();
    JBIG2Bitmap(const JBIG2Bitmap&) = delete;
    JBIG2Bitmap& operator=(const JBIG2Bitmap&) = delete;

    bool HasStorage() const { return firstRow != nullptr; }
    uint8_t* Row(int32_t y) const { return firstRow + intptr_t(y) * intptr_t(stride); }
    int GetPixel(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1;
    }
    void SetPixel(int32_t x, int32_t y, int value) {
        uint8_t& byte = Row(y)[x >> 3];
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        byte = value ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    }
};

// Combination operators.
enum JBIG2ComposeOp : uint32_t { kJBIG2Or = 0, kJBIG2And = 1, kJBIG2Xor = 2, kJBIG2Xnor = 3, kJBIG2Replace = 4 };

void JBIG2BitmapInit(JBIG2Bitmap* bitmap);
// Makes a width x height bitmap with every pixel equal to fill (0 or 1):
// 0; 13 for a negative size; 3 for a size above the limits or no memory;
// 15 for width 0 with fill 1.
JBIG2DecodeStatus JBIG2BitmapCreate(JBIG2Bitmap* bitmap, int32_t width, int32_t height, int fill);
// Makes the bitmap height rows tall, keeping its rows and giving the new
// ones (below them) every pixel equal to fill; a height not above the
// current one changes nothing. The block may be made larger than needed, so
// that growing again costs no copy. 0, or the status of the creation (the
// bitmap is unchanged then).
JBIG2DecodeStatus JBIG2BitmapGrowRows(JBIG2Bitmap* bitmap, int32_t height, int fill);
JBIG2DecodeStatus JBIG2BitmapAllocStorage(JBIG2Bitmap* bitmap, int32_t width, int32_t height, int fill);
void JBIG2BitmapFree(JBIG2Bitmap* bitmap) noexcept;
// Combines source into destination with its top-left corner at (x, y),
// taken as unsigned 32-bit coordinates; raises kJBIG2Malformed for a
// missing source or a corner plus size beyond 2^32 - 1.
void JBIG2BitmapCompose(JBIG2Bitmap* destination, const JBIG2Bitmap* source, uint32_t x, uint32_t y, uint32_t op);
// The same with clipping on every side; x and y may be negative.
void JBIG2BitmapComposeClipped(JBIG2Bitmap* destination, const JBIG2Bitmap* source, int64_t x, int64_t y,
                               uint32_t op);
// A new bitmap holding a rectangle of the source, or null when memory fails;
// a rectangle not inside the source raises kJBIG2Malformed.
JBIG2Bitmap* JBIG2BitmapExtract(const JBIG2Bitmap* source, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height);
// A new width x height bitmap holding the source's pixels at (x, y), with
// pixels outside the source 0: a rectangle may overhang on any side.
JBIG2Bitmap* JBIG2BitmapExtractClipped(const JBIG2Bitmap* source, int64_t x, int64_t y, uint32_t width,
                                       uint32_t height);
void JBIG2BitmapInvert(JBIG2Bitmap* bitmap);
// Repacks the rows without slack (stride = byte width) for output.
JBIG2DecodeStatus JBIG2BitmapCompact(JBIG2Bitmap* bitmap);
