// Which coefficients of an 8x8 block are non-zero, as one bit each in the
// block's own (stored) order: for the encoder's AC coding and the decoder's
// progressive refinements.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VXJPEG::Impl {

// Bit k set for each non-zero coefficient k of 0..63.
inline uint64_t JPEGNonZeroMask(const int16_t* block) noexcept {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(z))) << (16 * i);
    }
    return ~zeros;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= uint64_t(block[k] != 0) << k;
    return mask;
#endif
}

}  // namespace VXJPEG::Impl
