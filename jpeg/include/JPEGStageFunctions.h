// Provided by the pixel stage: the inverse DCT variants, each writing an
// 8x8 block of samples with the given row stride from 64 quantised
// coefficients and the component's multiplier table.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGDecoderTypes.h"

namespace VXJPEG::Impl {

void InverseDCT8x8(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);
void InverseDCT8x8Top4x4(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);
void InverseDCT8x8Top2x2(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);
void InverseDCT8x8DCOnly(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);

}  // namespace VXJPEG::Impl
