// Parameters of the generic refinement region decoding procedure.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ArithDecoder.h"
#include "jbig2/JBIG2Bitmap.h"

struct JBIG2RefinementRegionParams {
    int32_t width = 0;   // GRW
    int32_t height = 0;  // GRH
    uint16_t templateId = 0;  // GRTEMPLATE, 0 or 1
    const JBIG2Bitmap* reference = nullptr;
    int32_t referenceDX = 0;
    int32_t referenceDY = 0;
    uint16_t TPGRON = 0;
    // GRAT1 (in the region) and GRAT2 (in the reference), held in 32 bits.
    int32_t atX[2] = {-1, -1};
    int32_t atY[2] = {-1, -1};
};

// Template 1 refinement; template 0 is JBIG2ArithDecoder::DecodeRefinementT0.
JBIG2DecodeStatus JBIG2DecodeRefinementT1(JBIG2ArithDecoder* decoder, const JBIG2RefinementRegionParams& params,
                                          JBIG2Bitmap* bitmap);
