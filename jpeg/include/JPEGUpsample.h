// Row arithmetic of chroma upsampling, shared by the strip upsampler and the
// single-pass MCU expansion.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGDecoderTypes.h"

namespace VXJPEG::Impl {

// Stitch modes: repeat each sample, interpolate linearly, or interpolate
// with a limited slope.
enum : int32_t { kStitchRepeat = 0, kStitchLinear = 211, kStitchSmooth = 212 };

// The two outputs of sample s between left and right in the slope-limited
// mode: s - e and s + e, e a quarter of the limited slope (floored).
void SmoothValues(JPEGInt16 left, JPEGInt16 s, JPEGInt16 right, JPEGInt16* out0, JPEGInt16* out1);

// Expands n source samples by the factor f into outLength destination
// samples. The row's ends have no outer neighbours. Factor 2 follows the
// mode; other factors repeat; positions past the source use its last
// sample. src and dst must not overlap.
void UpsampleRow(const JPEGInt16* src, int32_t n, JPEGInt16* dst, int32_t outLength, int32_t f, int32_t mode);

}  // namespace VXJPEG::Impl
