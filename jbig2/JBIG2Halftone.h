// Halftone regions: a grid of cells, each drawn with the pattern its gray
// value picks out of a pattern dictionary. The gray values come as Gray-coded
// bit planes, arithmetic or MMR coded.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2RegionSegments.h"

// Most cells a halftone grid may have (2^22; an A4 page at 600 dpi in
// 4 x 4 cells has 2.2 million). Each cell costs its own work, whatever its
// size, and a few bytes of MMR planes can give a wide grid of them.
constexpr uint64_t kJBIG2MaxHalftoneCells = uint64_t(1) << 22;

// The fields of a halftone region segment after its region information.
// HGX, HGY (the grid origin) and HRX, HRY (the step from one column to the
// next) are in 1/256 pixel.
struct JBIG2HalftoneHeader {
    uint16_t HMMR = 0;
    uint8_t HTEMPLATE = 0;
    uint16_t HENABLESKIP = 0;
    uint8_t HCOMBOP = 0;
    uint16_t HDEFPIXEL = 0;
    uint32_t HGW = 0;
    uint32_t HGH = 0;
    int32_t HGX = 0;
    int32_t HGY = 0;
    uint16_t HRX = 0;
    uint16_t HRY = 0;
};

// Reads the flags, grid and vector: 0, or 13 for a grid of height 0.
JBIG2DecodeStatus JBIG2ReadHalftoneRegionHeader(JBIG2ByteReader* reader, JBIG2HalftoneHeader* header);

// Top-left corner of the cell at grid row mg and column ng, in pixels.
void JBIG2HalftoneCellPosition(const JBIG2HalftoneHeader& header, uint32_t mg, uint32_t ng, int64_t* x, int64_t* y);

// The columns [*first, *end) of grid row mg whose HPW x HPH cells reach into
// a width x height region. Along a row the cells move right and up, so these
// columns are one run; the cells of the other columns lie wholly outside.
void JBIG2HalftoneRowCells(const JBIG2HalftoneHeader& header, uint32_t mg, uint32_t HPW, uint32_t HPH,
                           uint32_t width, uint32_t height, uint32_t* first, uint32_t* end);

// Decodes a halftone region segment (type 20, 22 or 23) with the first
// pattern dictionary it refers to. An intermediate region (20) keeps its
// bitmap; an immediate one is composed into the page with the region's
// external operator. A gray value without a pattern draws the last pattern.
// 0; 13 for a grid of height 0, no referred-to segment, or a dictionary
// without patterns; 6 when no referred-to segment is a pattern dictionary; 3
// for sizes above the limits (the grid, the bit planes, more cells than the
// coded bytes left can hold, or cells piled far deeper than a halftone
// needs) or no memory; a failure status of the region procedures.
JBIG2DecodeStatus JBIG2DecodeHalftoneRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                   const JBIG2PageInfo& info);
