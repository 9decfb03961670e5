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

#include "jpeg/include/JPEGPixelWriters.h"

namespace VXJPEG::Impl {

uint8_t gVectorIDCT = 0;

namespace {

using W = uint32_t;

inline W Sar(W v, int n) { return W(int32_t(v) >> n); }

// 1.4140625 d
inline W R(W d) {
    const W w = d + Sar(d, 2);
    return Sar(d, 3) + w + Sar(w, 5);
}
// 1.847759065 h
inline W A(W h) {
    const W i = Sar(h, 5) - Sar(h, 8);
    return 2 * h - Sar(h, 3) + Sar(i, 8) - i;
}
// 1.082392200 z
inline W G(W z) {
    const W q = z + Sar(z, 4);
    return Sar(z, 13) + Sar(z, 6) + q + Sar(q, 8);
}
// -2.613125930 z
inline W B(W z) {
    const W j = Sar(z, 8) + Sar(z, 1);
    return W(0) - 2 * z - Sar(z, 3) - j + Sar(j, 5) + Sar(z, 15);
}

// One pass of the flow graph over x[0..7]; y may alias x.
inline void Pass(const W* x, W* y) {
    const W tmp10 = x[0] + x[4];
    const W tmp11 = x[0] - x[4];
    const W tmp13 = x[2] + x[6];
    const W tmp12 = R(x[2] - x[6]) - tmp13;
    const W tmp0 = tmp10 + tmp13;
    const W tmp3 = tmp10 - tmp13;
    const W tmp1 = tmp11 + tmp12;
    const W tmp2 = tmp11 - tmp12;

    const W z13 = x[5] + x[3];
    const W z10 = x[5] - x[3];
    const W z11 = x[1] + x[7];
    const W z12 = x[1] - x[7];
    const W tmp7 = z11 + z13;
    const W z5 = A(z10 + z12);
    const W tmp6 = z5 + B(z10) - tmp7;
    const W tmp5 = R(z11 - z13) - tmp6;
    const W tmp4 = G(z12) - z5 + tmp5;

    y[0] = tmp0 + tmp7;
    y[7] = tmp0 - tmp7;
    y[1] = tmp1 + tmp6;
    y[6] = tmp1 - tmp6;
    y[2] = tmp2 + tmp5;
    y[5] = tmp2 - tmp5;
    y[4] = tmp3 + tmp4;
    y[3] = tmp3 - tmp4;
}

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

// The full transform without the shortcuts for zero columns and rows (they
// only skip work whose result is known), written as loops over the eight
// columns and then the eight rows so that each pass runs as vector lanes.
#if defined(__x86_64__) && defined(__GNUC__)
#define VXJPEG_WIDE_IDCT 1
__attribute__((target("avx2"))) void TransformWide(JPEGInt16* out, const JPEGInt16* in, int32_t stride,
                                                   const int32_t* multipliers) {
    W work[64];
    for (int c = 0; c < 8; ++c) {
        W x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = Dequantise(in[r * 8 + c], multipliers[r * 8 + c]);
        Pass(x, y);
        for (int r = 0; r < 8; ++r) work[r * 8 + c] = y[r];
    }
    JPEGInt16 samples[64];
    for (int r = 0; r < 8; ++r) {
        W x[8], y[8];
        for (int c = 0; c < 8; ++c) x[c] = work[r * 8 + c];
        Pass(x, y);
        for (int c = 0; c < 8; ++c) samples[r * 8 + c] = Limit(y[c]);
    }
    for (int r = 0; r < 8; ++r) std::memcpy(out + intptr_t(r) * stride, samples + r * 8, 8 * sizeof(JPEGInt16));
}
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
    Transform<2>(out, coefficients, stride, multipliers);
}

void InverseDCT8x8DCOnly(JPEGInt16* out, const JPEGInt16* coefficients, int32_t stride, const int32_t* multipliers) {
    const JPEGInt16 v = Limit(Dequantise(coefficients[0], multipliers[0]));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[intptr_t(r) * stride + c] = v;
}

JPEGInverseDCTFunction InverseDCTForExtent(int32_t extent) {
    if (extent < 2) return InverseDCT8x8DCOnly;
    if (extent <= 3) return InverseDCT8x8Top2x2;
    if (extent <= 10) return InverseDCT8x8Top4x4;
    return InverseDCT8x8;
}

}  // namespace VXJPEG::Impl
