// The JPEG codec's DCTDecode filter (opened through filters/KEDCT.h).
#pragma once

#include <cstdint>

#include "filters/KEDCT.h"

// The quality factor that an image's first quantisation table suggests, from
// its first and last values in the order of the DQT segment.
float KEDCTEstimateQFactor(uint16_t q0, uint16_t q63);

struct VXJPEGDecoder;
// The codec decoder behind an open DCTDecode filter (for tests).
VXJPEGDecoder* KEDCTDecodeFilterDecoder(KEStm filter);
