// Parameters of the arithmetic generic region decoding procedure, run by
// JBIG2ArithDecoder::DecodeGenericRegion.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ArithDecoder.h"
#include "jbig2/JBIG2Bitmap.h"

struct JBIG2GenericRegionParams {
    uint16_t MMR = 0;  // the segment's choice; the arithmetic procedure ignores it
    int32_t width = 0;
    int32_t height = 0;
    uint8_t templateId = 0;  // GBTEMPLATE, 0 to 3
    uint16_t TPGDON = 0;
    uint16_t USESKIP = 0;
    const JBIG2Bitmap* skip = nullptr;
    // AT pixel offsets, held in 32 bits: pattern dictionaries place A1 at
    // minus the pattern width, which a byte cannot hold.
    int32_t atX[4] = {0, 0, 0, 0};
    int32_t atY[4] = {0, 0, 0, 0};
};

// The nominal AT pixels of a template (unused ones 0).
void JBIG2NominalAT(uint32_t templateId, int32_t atX[4], int32_t atY[4]);
