// Fixed-point AAN inverse DCT with the dequantisation folded into the first
// pass. The multipliers hold q x s(r) x s(c) x 65536, so the column pass
// works on values with 16 fractional bits and the only rounding is the final
// (v + 0x7FFF) >> 16. The four constant products inside the flow graph are
// shift-and-add sequences.
//
// The transform's sums are allowed to wrap in 32 bits (damaged data can
// carry huge coefficients); they are formed in uint32_t so that wrapping is
// defined, and shifted as signed values so that shifts stay arithmetic.
#include "jpeg/include/JPEGInverseDCT.h"

#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "jpeg/include/JPEGPixelWriters.h"
#include "jpeg/include/JPEGTranspose8.h"

namespace VXJPEG::Impl {

uint8_t gVectorIDCT = 0;

namespace {

using W = uint32_t;

// The flow graph's pieces are always inlined, so that the vector transform
// gets them compiled for its own instruction set.
#if defined(__GNUC__)
#define VXJPEG_IDCT_INLINE inline __attribute__((always_inline))
#else
#define VXJPEG_IDCT_INLINE inline
#endif

inline W Sar(W v, int n) { return W(int32_t(v) >> n); }

#include "jpeg/source/JPEGInverseDCTFlowGraph.inc"

// The final rounding, narrowing to 16 bits and range limit.
inline JPEGInt16 Limit(W v) {
    // The range limit's table clamp, inline: it equals clamping to
    // [-1024, 1023] for every 16-bit value.
    const int16_t s = int16_t(uint16_t(Sar(v + 0x7FFF, 16)));
    return s < -1024 ? JPEGInt16(-1024) : s > 1023 ? JPEGInt16(1023) : s;
}

inline W Dequantise(JPEGInt16 coefficient, int32_t multiplier) {
    return W(int32_t(coefficient)) * W(multiplier);
}

// The transform over the top-left n x n coefficients, the others taken as
// zero. With n = 8 it is the full transform; for smaller n the zero inputs
// only drop out of the sums, so an in-region block gives the same samples.
template <int N>
void Transform(JPEGInt16* out, const JPEGInt16* in, int32_t stride, const int32_t* multipliers) {
    W work[64] = {};
    for (int c = 0; c < N; ++c) {
        bool acZero = true;
        for (int r = 1; r < 8; ++r) acZero = acZero && in[r * 8 + c] == 0;
        W x[8] = {};
        for (int r = 0; r < N; ++r) x[r] = Dequantise(in[r * 8 + c], multipliers[r * 8 + c]);
        if (acZero) {
            for (int r = 0; r < 8; ++r) work[r * 8 + c] = x[0];
            continue;
        }
        W y[8];
        Pass(x, y);
        for (int r = 0; r < 8; ++r) work[r * 8 + c] = y[r];
    }
    for (int r = 0; r < 8; ++r) {
        const W* row = work + r * 8;
        JPEGInt16* dst = out + intptr_t(r) * stride;
        bool acZero = true;
        for (int c = 1; c < N; ++c) acZero = acZero && row[c] == 0;
        if (acZero) {
            const JPEGInt16 v = Limit(row[0]);
            for (int c = 0; c < 8; ++c) dst[c] = v;
            continue;
        }
        W y[8];
        Pass(row, y);
        for (int c = 0; c < 8; ++c) dst[c] = Limit(y[c]);
    }
}

// The full transform as 256-bit vectors: the column pass on eight columns
// at once, a transpose, the row pass on eight rows at once, and a transpose
// back; the same sums as Transform<8>, in the same order.
#if defined(__x86_64__) && defined(__GNUC__)
#define VXJPEG_WIDE_IDCT 1
// Everything here is compiled for 256-bit vectors, the flow graph included.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace wide {

// Eight values a step: the same wrapping sums.
typedef uint32_t WV __attribute__((vector_size(32)));
typedef int32_t SV __attribute__((vector_size(32)));
VXJPEG_IDCT_INLINE WV Sar(WV v, int n) { return (WV)((SV)v >> n); }

#include "jpeg/source/JPEGInverseDCTFlowGraph.inc"

void TransformWide(JPEGInt16* out, const JPEGInt16* in, int32_t stride,
                                                   const int32_t* multipliers) {
    WV x[8], y[8];
    for (int r = 0; r < 8; ++r) {
        const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r)));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multipliers + 8 * r));
        x[r] = (WV)_mm256_mullo_epi32(c, m);
    }
    Pass(x, y);
    __m256i t[8];
    for (int k = 0; k < 8; ++k) t[k] = (__m256i)y[k];
    JPEGTranspose8(t);
    for (int k = 0; k < 8; ++k) x[k] = (WV)t[k];
    Pass(x, y);
    // Rounded, narrowed and limited (the values after the shift fit 16 bits).
    const __m256i low = _mm256_set1_epi32(-1024), high = _mm256_set1_epi32(1023);
    for (int k = 0; k < 8; ++k) {
        const WV v = Sar(y[k] + 0x7FFFu, 16);
        t[k] = _mm256_min_epi32(_mm256_max_epi32((__m256i)v, low), high);
    }
    JPEGTranspose8(t);
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_packs_epi32(_mm256_castsi256_si128(t[r]), _mm256_extracti128_si256(t[r], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + intptr_t(r) * stride), row);
    }
}

}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
using wide::TransformWide;
const bool kWideIDCT = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void InverseDCT8x8(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers) {
#ifdef VXJPEG_WIDE_IDCT
    if (kWideIDCT) return TransformWide(out, coefficients, stride, multipliers);
#endif
    Transform<8>(out, coefficients, stride, multipliers);
}

void InverseDCT8x8Top4x4(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers) {
#ifdef VXJPEG_WIDE_IDCT
    if (kWideIDCT) return TransformWide(out, coefficients, stride, multipliers);
#endif
    Transform<4>(out, coefficients, stride, multipliers);
}

void InverseDCT8x8Top2x2(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers) {
#ifdef VXJPEG_WIDE_IDCT
    // The vector transform of the whole block is quicker than the scalar
    // one of the corner.
    if (kWideIDCT) return TransformWide(out, coefficients, stride, multipliers);
#endif
    Transform<2>(out, coefficients, stride, multipliers);
}

void InverseDCT8x8DCOnly(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers) {
    const JPEGInt16 v = Limit(Dequantise(coefficients[0], multipliers[0]));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[intptr_t(r) * stride + c] = v;
}

int32_t InverseDCTExtentOf(const JPEGInt16* coefficients) {
    uint64_t q[16];
    std::memcpy(q, coefficients, sizeof q);
    // q[2r] holds columns 0-3 of row r, q[2r + 1] columns 4-7.
    uint64_t outside = 0;
    for (int r = 0; r < 4; ++r) outside |= q[2 * r + 1];
    for (int k = 8; k < 16; ++k) outside |= q[k];
    if (outside) return 64;
    const JPEGInt16* b = coefficients;
    if ((q[4] | q[6]) || (b[2] | b[3] | b[10] | b[11])) return 10;
    if (b[1] | b[8] | b[9]) return 3;
    return 1;
}

JPEGInverseDCTFunction InverseDCTForExtent(int32_t extent) {
    if (extent < 2) return InverseDCT8x8DCOnly;
    if (extent <= 3) return InverseDCT8x8Top2x2;
    if (extent <= 10) return InverseDCT8x8Top4x4;
    return InverseDCT8x8;
}

}  // namespace VXJPEG::Impl
