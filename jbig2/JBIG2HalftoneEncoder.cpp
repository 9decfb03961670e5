/*
 * Turns a bilevel bitmap into the data of a halftone region by counting black pixels in fixed
 * square cells and coding the counts as bit planes. JBIG2PageCoder::EncodeHalftoneRegionData picks
 * a candidate and passes it to JBIG2WriteHalftoneRegionData, which checks its size and place, has
 * JBIG2HalftoneGrayPlanes build the planes, writes the fixed headers and ends with
 * JBIG2EncodeGrayPlanes. The planes exist before the first byte is appended, so the grid size in
 * the header is read from them.
 */
#include "jbig2/JBIG2HalftoneEncoder.h"

#include <initializer_list>

#include "jbig2/JBIG2ArithEncoder.h"
#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/JBIG2Segmenter.h"

namespace {

constexpr JBIG2DecodeStatus kMissing = 10;

// Black pixels of the cell whose top-left pixel is (x, y); the cell lies
// inside the bitmap.
uint32_t CellCount(const JBIG2EncBitmap* bitmap, uint32_t x, uint32_t y) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < kJBIG2HalftoneCell; ++i)
        for (uint32_t j = 0; j < kJBIG2HalftoneCell; ++j) count += uint32_t(bitmap->Pixel(x + j, y + i));
    return count;
}

}  // namespace

JBIG2DecodeStatus JBIG2HalftoneGrayPlanes(const JBIG2EncBitmap* bitmap, JBIG2EncBitmap planes[kJBIG2HalftonePlanes]) {
    if (!bitmap || !planes || !bitmap->data) return kMissing;
    // Integer division drops partial cells: a 30 x 10 bitmap gives a grid of 7 x 2, and columns 28
    // and 29 and rows 8 and 9 are not counted.
    const uint32_t gw = bitmap->width / kJBIG2HalftoneCell, gh = bitmap->height / kJBIG2HalftoneCell;
    if (gw == 0 || gh == 0) return kJBIG2BadParams;
    for (uint32_t j = 0; j < kJBIG2HalftonePlanes; ++j) {
        const JBIG2DecodeStatus status = JBIG2EncBitmapCreate(&planes[j], gw, gh);
        if (status != kJBIG2Ok) return status;
    }
    for (uint32_t m = 0; m < gh; ++m)
        for (uint32_t n = 0; n < gw; ++n) {
            const uint32_t count = CellCount(bitmap, n * kJBIG2HalftoneCell, m * kJBIG2HalftoneCell);
            // Gray coding makes neighbouring counts differ in one plane only: 7 becomes 00100 and
            // 8 becomes 01100, where plain binary would change four bits. The largest count, 16,
            // becomes 11000, so five planes are enough.
            const uint32_t gray = count ^ (count >> 1);
            // Only 1 bits are written, so the planes must start out white.
            for (uint32_t j = 0; j < kJBIG2HalftonePlanes; ++j)
                if ((gray >> j) & 1) planes[j].SetPixel(n, m, 1);
        }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2EncodeGrayPlanes(JBIG2EncBuffer* out, const JBIG2EncBitmap* planes, uint32_t count) {
    if (!out || !planes || count == 0) return kMissing;
    if (count > 32) return kJBIG2BadParams;
    for (uint32_t j = 0; j < count; ++j)
        if (!planes[j].data || planes[j].width != planes[0].width || planes[j].height != planes[0].height)
            return kJBIG2BadParams;
    JBIG2ArithEncoder coder;
    JBIG2DecodeStatus status = coder.AllocContexts(16);
    if (status != kJBIG2Ok) return status;
    coder.Start(out);
    // The highest plane goes first because a decoder undoes the Gray code downwards, each plane
    // needing the one above it. The status test comes before the decrement, so a failed plane ends
    // the loop.
    for (uint32_t j = count; status == kJBIG2Ok && j-- > 0;) status = coder.EncodeGenericTemplate0(&planes[j]);
    // The coder is flushed even after a failed plane, but the earlier status is the one reported.
    const JBIG2DecodeStatus flushed = coder.Flush();
    return status != kJBIG2Ok ? status : flushed;
}

JBIG2DecodeStatus JBIG2WriteHalftoneRegionData(JBIG2EncBuffer* out, const JBIG2HalftoneCandidate* candidate,
                                               uint32_t pageWidth, uint32_t pageHeight) {
    if (!out || !candidate || !candidate->bitmap || !candidate->bitmap->data) return kMissing;
    const JBIG2EncBitmap* bitmap = candidate->bitmap;
    const uint32_t w = bitmap->width, h = bitmap->height;
    if (w < kJBIG2HalftoneCell || h < kJBIG2HalftoneCell || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return kJBIG2BadParams;
    // The sums are made in 64 bits, since left + w could wrap in 32 and pass as a small number.
    if (uint64_t(candidate->left) + w > 0xFFFFFFFFu || uint64_t(candidate->top) + h > 0xFFFFFFFFu)
        return kJBIG2BadParams;
    // A page of 0 x 0 switches this test off; if just one side is 0, the region is still held to
    // both.
    if ((pageWidth || pageHeight) &&
        (uint64_t(candidate->left) + w > pageWidth || uint64_t(candidate->top) + h > pageHeight))
        return kJBIG2BadParams;

    JBIG2EncBitmap planes[kJBIG2HalftonePlanes];
    JBIG2DecodeStatus status = JBIG2HalftoneGrayPlanes(bitmap, planes);
    if (status != kJBIG2Ok) return status;

    // Region information: size and place, external combination with OR.
    for (uint32_t value : {w, h, candidate->left, candidate->top})
        if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, value, 4);
    // After a failed write each later step is skipped, so the first failure is returned, with the
    // bytes before it left in the buffer.
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutByte(out, 0x00);
    // Arithmetic coding with template 0, no skipping, cells combined with
    // OR over a white region.
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutByte(out, 0x00);
    // The grid: HGW x HGH cells from (0, 0), one cell (4 x 256 in 1/256
    // pixel) to the right per column and straight down per row.
    const uint32_t header[6][2] = {{planes[0].width, 4}, {planes[0].height, 4}, {0, 4}, {0, 4},
                                   {kJBIG2HalftoneCell << 8, 2}, {0, 2}};
    // Each pair is a value and its width in bytes, in the order HGW, HGH, HGX, HGY, HRX, HRY. HRX
    // is 4 << 8 = 1024. With the 17 bytes of region information and one flag byte, 38 bytes
    // precede the coded planes.
    for (const auto& field : header)
        if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, field[0], field[1]);
    if (status == kJBIG2Ok) status = JBIG2EncodeGrayPlanes(out, planes, kJBIG2HalftonePlanes);
    return status;
}

JBIG2DecodeStatus JBIG2PageCoder::EncodeHalftoneRegionData(JBIG2EncBuffer* out, uint32_t candidate) {
    if (!out || !candidates || candidate >= candidateCount) return kMissing;
    // Without a page the size is passed as 0 x 0, which turns off the check against the page
    // edges.
    return JBIG2WriteHalftoneRegionData(out, &candidates[candidate], page ? page->width : 0,
                                        page ? page->height : 0);
}
