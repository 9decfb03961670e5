// The data of a halftone region segment written by the page encoder: a
// region cut into 4 x 4 cells, each coded as its number of black pixels
// (0 to 16), the index of the pattern with as many black pixels in the
// fixed pattern dictionary. Only the count of each cell survives; the
// pixels right of the last full column of cells and below the last full
// row stay white.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"
#include "jbig2/JBIG2EncBitmap.h"
#include "jbig2/JBIG2EncBuffer.h"

struct JBIG2HalftoneCandidate;

// Side of a cell in pixels, and bit planes of a gray value 0 to 16.
constexpr uint32_t kJBIG2HalftoneCell = 4;
constexpr uint32_t kJBIG2HalftonePlanes = 5;

// Fills planes[0 .. 4] (each made W / 4 x H / 4) from the cell counts of
// bitmap, Gray-coded: plane 4 holds bit 4 of a count, plane j below it bit
// j XOR bit j + 1. 0, 3 (memory), 10 (no bitmap or planes) or 13 (a bitmap
// smaller than one cell).
JBIG2DecodeStatus JBIG2HalftoneGrayPlanes(const JBIG2EncBitmap* bitmap, JBIG2EncBitmap planes[kJBIG2HalftonePlanes]);

// Codes planes[count - 1] down to planes[0] with template 0 and the nominal
// AT pixels in one arithmetic coder whose contexts carry from plane to
// plane, then ends the coded data. 0, 3, 10 (no output or planes, count 0)
// or 13 (planes of different sizes, or more than 32).
JBIG2DecodeStatus JBIG2EncodeGrayPlanes(JBIG2EncBuffer* out, const JBIG2EncBitmap* planes, uint32_t count);

// Appends the data of an immediate halftone region for the candidate,
// placed at its left column and top row of a page of pageWidth x
// pageHeight (0 x 0 when the page is not known): region information, the
// halftone header and the coded planes. 0, 3, 10 (no output, candidate or
// bitmap) or 13 (a region smaller than one cell, wider or higher than 2^31
// - 1, or reaching past the page). Nothing is appended on 10 or 13.
JBIG2DecodeStatus JBIG2WriteHalftoneRegionData(JBIG2EncBuffer* out, const JBIG2HalftoneCandidate* candidate,
                                               uint32_t pageWidth, uint32_t pageHeight);
