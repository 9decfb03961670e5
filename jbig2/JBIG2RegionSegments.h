// The handlers of generic and refinement region segments.
#pragma once

#include "jbig2/JBIG2PagePlacement.h"
#include "jbig2/JBIG2Segment.h"

// Decode a region segment of type 36/38/39 or 40/42/43. Immediate regions
// are composed into the page; intermediate ones keep their bitmap.
JBIG2DecodeStatus JBIG2DecodeGenericRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                  const JBIG2PageInfo& info);
JBIG2DecodeStatus JBIG2DecodeRefinementRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page,
                                                     const JBIG2PageInfo& info);
