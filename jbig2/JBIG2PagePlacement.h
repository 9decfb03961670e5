// Where region results go on the page: the page information and region
// information fields, the operator that composes a region into the page, the
// rows a generic region may draw, and the growth of a page whose height is
// not known in advance (a striped page of height 0xFFFFFFFF).
#pragma once

#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2ByteReader.h"

struct JBIG2Segment;

struct JBIG2PageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t flags = 0;
    uint16_t striping = 0;
    // The end row of the last end-of-stripe segment decoded so far (0 before
    // the first), for a page of unknown height.
    uint32_t endRow = 0;

    int DefaultPixel() const { return (flags >> 2) & 1; }
    uint32_t DefaultOperator() const { return (flags >> 3) & 3; }
    bool OperatorOverridden() const { return (flags >> 6) & 1; }
    bool Striped() const { return striping & 0x8000; }
    uint32_t MaxStripeSize() const { return striping & 0x7FFF; }
    bool HeightUnknown() const { return height == 0xFFFFFFFF; }
};

// Reads a page information segment: 0, or 12 for a page of unknown height
// that is not striped.
JBIG2DecodeStatus JBIG2ReadPageInformation(const JBIG2Segment* segment, JBIG2PageInfo* info);

// The region segment information field every region segment starts with.
struct JBIG2RegionInfo {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint8_t flags = 0;
    uint32_t ExternalOperator() const { return flags & 7; }
    // Whether the size can be a bitmap's (below 2^31 each way).
    bool SizeUsable() const { return width < 0x80000000u && height < 0x80000000u; }
};
void JBIG2ReadRegionInfo(JBIG2ByteReader* reader, JBIG2RegionInfo* info);

// The operator that composes an immediate region into the page: the
// region's own external operator, whatever the page's default and its
// override flag say (a page that does not let regions override its default
// should not carry another operator in them; when one does, other decoders
// follow the region). Values 5 to 7 name no operator: such a region changes
// nothing on the page.
uint32_t JBIG2RegionOperator(const JBIG2RegionInfo& region, const JBIG2PageInfo& page);

// How many of a generic region's height rows, placed at row y, are decoded
// and drawn, as other decoders cut them: on a page of known height the rows
// down to the page's bottom (none when y is below it), which changes nothing
// that can be seen and lets a region of height 0xFFFFFFFF end at the page;
// on a page of unknown height none when y is at or below the last end row
// plus the maximum stripe size, otherwise at most that many rows.
uint32_t JBIG2GenericRowsOnPage(const JBIG2PageInfo& page, uint32_t y, uint32_t height);

// Makes the page bitmap of the page information: width x height pixels of
// the default pixel value, or for a page of unknown height, as many rows as
// the maximum stripe size (13 when that is 0), which regions then extend.
JBIG2DecodeStatus JBIG2CreatePageBitmap(const JBIG2PageInfo& info, JBIG2Bitmap* page);

// Composes a region bitmap into the page at (x, y) with op (values above
// REPLACE change nothing). A page of unknown height first grows, rows of
// its default pixel value, down to the region's last row. 0, or 3 when the
// page cannot grow (no memory, or a height beyond the limits).
JBIG2DecodeStatus JBIG2ComposeOnPage(JBIG2Bitmap* page, const JBIG2PageInfo& info, const JBIG2Bitmap* region,
                                     uint32_t x, uint32_t y, uint32_t op);
