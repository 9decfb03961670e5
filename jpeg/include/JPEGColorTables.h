// The encoder's RGB -> YCbCr lookup tables: 8.8 fixed-point products of an
// 8-bit sample and a colour-transform coefficient, each rounded on its own.
// Built once by VXJPEGBuildColorTables and only read afterwards.
#pragma once

#include <cstdint>

namespace VXJPEG::Impl {

extern const int32_t (&kYFromR)[256];  // includes the level shift (-32768)
extern const int32_t (&kYFromG)[256];
extern const int32_t (&kYFromB)[256];
extern const int32_t (&kCbFromR)[256];
extern const int32_t (&kCbFromG)[256];
extern const int32_t (&kCrFromG)[256];
extern const int32_t (&kCrFromB)[256];
// Two non-negative 16-bit halves per entry: low = luma term, high = the
// negated chroma term, so one addition forms both sums without a carry.
extern const int32_t (&kPackedR)[256];
extern const int32_t (&kPackedG)[256];
extern const int32_t (&kPackedB)[256];

}  // namespace VXJPEG::Impl
