// The handlers of generic and refinement region segments, and the page
// information they are composed into.
#pragma once

#include "jbig2/JBIG2Segment.h"

struct JBIG2PageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t flags = 0;
    uint16_t striping = 0;

    int DefaultPixel() const { return (flags >> 2) & 1; }
    uint32_t DefaultOperator() const { return (flags >> 3) & 3; }
    bool OperatorOverridden() const { return (flags >> 6) & 1; }
    bool Striped() const { return striping & 0x8000; }
};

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
// The operator that composes a region into the page: the region's own when
// the page lets regions override it; operators 5 to 7 are taken as OR.
uint32_t JBIG2RegionOperator(const JBIG2RegionInfo& region, const JBIG2PageInfo& page);

// Decode a region segment of type 36/38/39 or 40/42/43. Immediate regions
// are composed into the page; intermediate ones keep their bitmap.
JBIG2DecodeStatus JBIG2DecodeGenericRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                  const JBIG2PageInfo& info);
JBIG2DecodeStatus JBIG2DecodeRefinementRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                     const JBIG2PageInfo& info);
