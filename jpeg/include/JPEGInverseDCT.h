// Dequantisation and inverse DCT of one 8x8 block.
//
// Each variant takes (output samples, quantised coefficients in natural
// order, output row stride in samples, multiplier table of the component's
// quantisation table) and writes 8 rows of 8 samples in the decoder's sample
// scale: (sample - 128) x 8, limited to [-1024, 1023]. The reduced variants
// accept only blocks whose non-zero coefficients lie in their top-left
// region and then give exactly the samples of the full transform.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGDecoderTypes.h"

namespace VXJPEG::Impl {

void InverseDCT8x8(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);
void InverseDCT8x8Top4x4(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);
void InverseDCT8x8Top2x2(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);
void InverseDCT8x8DCOnly(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers);

// Picks the variant for a block from its extent, the zig-zag position its
// decoder reached (below 2: DC only; up to 3: 2x2; up to 10: 4x4).
using JPEGInverseDCTFunction = void (*)(JPEGInt16*, const JPEGInt16*, int32_t, const int32_t*);
JPEGInverseDCTFunction InverseDCTForExtent(int32_t extent);

// An extent for a block whose decoder reported none, from where its non-zero
// coefficients lie: 1 (DC only), 3 (top-left 2x2), 10 (4x4) or 64.
int32_t InverseDCTExtentOf(const JPEGInt16* coefficients);

// Non-zero would select a vector family of the transforms; the codec has
// none, so this stays 0.
extern uint8_t gVectorIDCT;

}  // namespace VXJPEG::Impl
