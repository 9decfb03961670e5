// The JPEG codec's DCTEncode filter (opened through filters/KEDCT.h) and the
// quantisation tables it derives from a quality factor.
#pragma once

#include <cstdint>

#include "filters/KEDCT.h"
#include "jpeg/include/VXJPEGTypes.h"

// Fills out (JPEGTablesInfo layout: one table per component, table i for
// component i, zig-zag order, and the sampling factors) from the quality
// factor and the image size. 0 for a negative or undefined QFactor or a
// colour count outside 1..4, else 1.
int32_t KEDCTQuantTablesFromQFactor(uint8_t colors, uint16_t rows, uint16_t columns, const uint8_t* HSamples,
                                    const uint8_t* VSamples, JPEGTablesInfo* out, float QFactor);

// One table entry from its base value, the cap and floor that apply, whether
// it is the DC entry, the quality factor and the final factor.
int32_t KEDCTScaleQuantValue(int32_t base, int32_t cap, int32_t floor, uint16_t dc, float QFactor, float factor);

// For tests: whole-image buffers of more than limit bytes are treated as
// unobtainable, so the filter codes in bands (0: no limit beyond memory).
void KEDCTEncodeSetWholeImageLimitForTesting(uint64_t limit) noexcept;
// For tests: whether an open DCTEncode filter codes in bands.
bool KEDCTEncodeFilterIsBanded(KEStm filter) noexcept;
