// Forward DCT of the encoder (Arai-Agui-Nakajima factorisation) with the
// quantisation folded into fixed-point reciprocals of the divisors.
#include <cstdint>

#include "jpeg/include/JPEGColorConverter.h"
#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

namespace {

// One line of eight values in, the eight AAN outputs out. The odd part's
// products stay in units of 1/512; sums are taken in 64 bits so that no
// input can overflow them (values inside the level-shifted 8-bit range
// never come near).
struct Butterfly {
    int64_t tmp7, tmp10, tmp11, tmp13, z1, z2, z3, z4;

    Butterfly(int64_t d0, int64_t d1, int64_t d2, int64_t d3, int64_t d4, int64_t d5, int64_t d6, int64_t d7) {
        const int64_t tmp0 = d0 + d7, tmp1 = d1 + d6, tmp2 = d2 + d5, tmp3 = d3 + d4;
        const int64_t tmp4 = d3 - d4, tmp5 = d2 - d5, tmp6 = d1 - d6;
        tmp7 = d0 - d7;
        tmp10 = tmp0 + tmp3;
        tmp13 = tmp0 - tmp3;
        tmp11 = tmp1 + tmp2;
        const int64_t tmp12 = tmp1 - tmp2;
        z1 = ((tmp12 + tmp13) * 362 + 255) >> 9;
        const int64_t p = tmp4 + tmp5, q = tmp5 + tmp6, r = tmp6 + tmp7;
        const int64_t z5 = (p - r) * 196;
        z2 = z5 + p * 277;
        z4 = z5 + r * 669;
        z3 = q * 362;
    }
};

}  // namespace

void JPEGForwardDCTQuantize(JPEGInt16* block, const int32_t* reciprocals) {
    int32_t w[64];
    for (int x = 0; x < 8; ++x) {
        const JPEGInt16* c = block + x;
        const Butterfly b(c[0], c[8], c[16], c[24], c[32], c[40], c[48], c[56]);
        int32_t* out = w + x;
        out[0] = int32_t(b.tmp10 + b.tmp11);
        out[32] = int32_t(b.tmp10 - b.tmp11);
        out[16] = int32_t(b.tmp13 + b.z1);
        out[48] = int32_t(b.tmp13 - b.z1);
        out[8] = int32_t(b.tmp7 + ((b.z3 + b.z4 + 255) >> 9));
        out[56] = int32_t(b.tmp7 + ((b.z3 - b.z4 + 255) >> 9));
        out[24] = int32_t(b.tmp7 - ((b.z2 + b.z3 + 255) >> 9));
        out[40] = int32_t(b.tmp7 + ((b.z2 - b.z3 + 255) >> 9));
    }
    for (int v = 0; v < 8; ++v) {
        int32_t* row = w + 8 * v;
        const Butterfly b(row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7]);
        row[0] = int32_t((b.tmp10 + b.tmp11 + 127) >> 8);
        row[4] = int32_t((b.tmp10 - b.tmp11 + 127) >> 8);
        row[2] = int32_t((b.tmp13 + b.z1 + 127) >> 8);
        row[6] = int32_t((b.tmp13 - b.z1 + 127) >> 8);
        row[1] = int32_t((b.tmp7 + 127 + ((b.z3 + b.z4 + 255) >> 9)) >> 8);
        row[7] = int32_t((b.tmp7 + 127 + ((b.z3 - b.z4 + 255) >> 9)) >> 8);
        row[3] = int32_t((b.tmp7 + 127 - ((b.z2 + b.z3 + 255) >> 9)) >> 8);
        row[5] = int32_t((b.tmp7 + 127 + ((b.z2 - b.z3 + 255) >> 9)) >> 8);
    }
    for (int k = 0; k < 64; ++k) {
        const int n = kJPEGZigzag[k];
        block[k] = JPEGInt16((int64_t(w[n]) * reciprocals[n] + 32767) >> 16);
    }
}

void JPEGForwardDCTQuantizeFloat(JPEGInt16* block, const float* divisors) {
    float w[64];
    auto line = [](float* d, int step) {
        const float tmp0 = d[0] + d[7 * step], tmp7 = d[0] - d[7 * step];
        const float tmp1 = d[step] + d[6 * step], tmp6 = d[step] - d[6 * step];
        const float tmp2 = d[2 * step] + d[5 * step], tmp5 = d[2 * step] - d[5 * step];
        const float tmp3 = d[3 * step] + d[4 * step], tmp4 = d[3 * step] - d[4 * step];
        const float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        const float z1 = (tmp12 + tmp13) * 0.70710677f;
        const float p = tmp4 + tmp5, q = tmp5 + tmp6, r = tmp6 + tmp7;
        const float z5 = (p - r) * 0.38268343f;
        const float z2 = z5 + p * 0.5411961f;
        const float z4 = z5 + r * 1.306563f;
        const float z3 = q * 0.70710677f;
        d[0] = tmp10 + tmp11;
        d[4 * step] = tmp10 - tmp11;
        d[2 * step] = tmp13 + z1;
        d[6 * step] = tmp13 - z1;
        d[step] = tmp7 + z3 + z4;
        d[7 * step] = tmp7 + z3 - z4;
        d[3 * step] = tmp7 - z3 - z2;
        d[5 * step] = tmp7 - z3 + z2;
    };
    for (int n = 0; n < 64; ++n) w[n] = float(block[n]);
    for (int x = 0; x < 8; ++x) line(w + x, 8);
    for (int v = 0; v < 8; ++v) line(w + 8 * v, 1);
    for (int k = 0; k < 64; ++k) {
        const int n = kJPEGZigzag[k];
        const float value = w[n] / divisors[n];
        // Truncation toward zero; values are kept inside the 16-bit range.
        const float clamped = value > 32767.0f ? 32767.0f : (value < -32768.0f ? -32768.0f : value);
        block[k] = JPEGInt16(clamped);
    }
}

void JPEGEncoder::ForwardDCTQuantize(JPEGInt16* block, uint32_t component) const noexcept {
    JPEGForwardDCTQuantize(block, fQuant[fSampling[component & 3].tq & 3].fReciprocals);
}

void JPEGEncoder::ForwardDCTQuantizeFloat(JPEGInt16* block, uint32_t component) const noexcept {
    JPEGForwardDCTQuantizeFloat(block, fQuant[fSampling[component & 3].tq & 3].fDivisors);
}

}  // namespace VXJPEG::Impl
