// Forward DCT of the encoder (Arai-Agui-Nakajima factorisation) with the
// quantisation folded into fixed-point reciprocals of the divisors.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SORVIK_WIDE_FDCT 1
#endif

#include "jpeg/include/JPEGColorConverter.h"
#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGTranspose8.h"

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

void TransformNarrow(JPEGInt16* block, const int32_t* reciprocals) {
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


#if SORVIK_WIDE_FDCT
// The same transform on eight lines at once in 32-bit lanes. Every
// intermediate of either pass stays below 2^31 in magnitude for any 16-bit
// input (the largest, z3 + z4 of the second pass, below 1.4e9), so the
// results equal the 64-bit ones. The quantising product stays inside 32
// bits while every reciprocal is at most 2^17 (any divisor of a table
// value of 1 or more); other reciprocals take the 64-bit path.
constexpr int32_t kLargestWideReciprocal = 1 << 17;

struct WideLines {
    __m256i d[8];
};

__attribute__((target("avx2"))) inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
__attribute__((target("avx2"))) inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
__attribute__((target("avx2"))) inline __m256i Mul(__m256i a, int32_t k) {
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}
__attribute__((target("avx2"))) inline __m256i Shift9(__m256i a) {
    return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(255)), 9);
}

// One butterfly per lane; second adds the final descale by 256.
template <bool Second>
__attribute__((target("avx2"))) inline void WideButterfly(WideLines& l) {
    const __m256i* d = l.d;
    const __m256i tmp0 = Add(d[0], d[7]), tmp1 = Add(d[1], d[6]), tmp2 = Add(d[2], d[5]), tmp3 = Add(d[3], d[4]);
    const __m256i tmp4 = Sub(d[3], d[4]), tmp5 = Sub(d[2], d[5]), tmp6 = Sub(d[1], d[6]);
    __m256i tmp7 = Sub(d[0], d[7]);
    const __m256i tmp10 = Add(tmp0, tmp3), tmp13 = Sub(tmp0, tmp3), tmp11 = Add(tmp1, tmp2), tmp12 = Sub(tmp1, tmp2);
    const __m256i z1 = Shift9(Mul(Add(tmp12, tmp13), 362));
    const __m256i p = Add(tmp4, tmp5), q = Add(tmp5, tmp6), r = Add(tmp6, tmp7);
    const __m256i z5 = Mul(Sub(p, r), 196);
    const __m256i z2 = Add(z5, Mul(p, 277));
    const __m256i z4 = Add(z5, Mul(r, 669));
    const __m256i z3 = Mul(q, 362);
    __m256i o[8];
    o[0] = Add(tmp10, tmp11);
    o[4] = Sub(tmp10, tmp11);
    o[2] = Add(tmp13, z1);
    o[6] = Sub(tmp13, z1);
    if (Second) {
        const __m256i half = _mm256_set1_epi32(127);
        tmp7 = Add(tmp7, half);
        for (int i = 0; i < 8; i += 2) o[i] = _mm256_srai_epi32(Add(o[i], half), 8);
    }
    o[1] = Add(tmp7, Shift9(Add(z3, z4)));
    o[7] = Add(tmp7, Shift9(Sub(z3, z4)));
    o[3] = Sub(tmp7, Shift9(Add(z2, z3)));
    o[5] = Add(tmp7, Shift9(Sub(z2, z3)));
    if (Second)
        for (int i = 1; i < 8; i += 2) o[i] = _mm256_srai_epi32(o[i], 8);
    for (int i = 0; i < 8; ++i) l.d[i] = o[i];
}

__attribute__((target("avx2"))) bool TransformWide(JPEGInt16* block, const int32_t* reciprocals) {
    __m256i recip[8];
    __m256i largest = _mm256_setzero_si256();
    for (int v = 0; v < 8; ++v) {
        recip[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocals + 8 * v));
        largest = _mm256_or_si256(largest, _mm256_cmpgt_epi32(recip[v], _mm256_set1_epi32(kLargestWideReciprocal)));
        largest = _mm256_or_si256(largest, _mm256_cmpgt_epi32(_mm256_setzero_si256(), recip[v]));
    }
    if (!_mm256_testz_si256(largest, largest)) return false;
    WideLines l;
    // Lane x of line i: sample (x, i); the first pass runs down the columns.
    for (int i = 0; i < 8; ++i)
        l.d[i] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i)));
    WideButterfly<false>(l);
    JPEGTranspose8(l.d);
    WideButterfly<true>(l);
    JPEGTranspose8(l.d);
    alignas(32) JPEGInt16 natural[64];
    const __m256i round = _mm256_set1_epi32(32767);
    for (int v = 0; v < 8; v += 2) {
        const __m256i a = _mm256_srai_epi32(Add(_mm256_mullo_epi32(l.d[v], recip[v]), round), 16);
        const __m256i b = _mm256_srai_epi32(Add(_mm256_mullo_epi32(l.d[v + 1], recip[v + 1]), round), 16);
        // packs interleaves the 128-bit halves; the permute restores row order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        _mm256_store_si256(reinterpret_cast<__m256i*>(natural + 8 * v), packed);
    }
    for (int k = 0; k < 64; ++k) block[k] = natural[kJPEGZigzag[k]];
    return true;
}

const bool kWideFDCT = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void JPEGForwardDCTQuantize(JPEGInt16* block, const int32_t* reciprocals) {
#if SORVIK_WIDE_FDCT
    if (kWideFDCT && TransformWide(block, reciprocals)) return;
#endif
    TransformNarrow(block, reciprocals);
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
