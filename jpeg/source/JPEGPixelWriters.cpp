// Pixel writers of the decoder: component samples to 8-bit output samples.
#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "jpeg/include/JPEGPixelWriters.h"

namespace VXJPEG::Impl {

namespace {

// Index into the range-limit table; samples reaching the writers are within
// [-1024, 1023], and the clamp keeps any other value inside the table.
inline int LimitIndex(int16_t s) { return std::clamp(((s + 3) >> 3) + 128, -256, 511); }
// The limits keep the index inside the chroma tables, which are addressed with negative indexes as
// well. ConvertPacked and ChromaTermsEight repeat the same limits and must change together with
// these.
inline int ChromaIndex(int16_t s) { return std::clamp(int(s), -1344, 1336); }

// 0 below 0x80000, 255 above 0x7F00000, else the value rounded from 19
// fractional bits (a half rounds down).
inline uint8_t Descale(int32_t v) {
    // The bias is one less than half of 1 << 19, which is what sends a half down: 0xC0000 stands
    // for 1.5 and gives 1.
    const int32_t rounded = (v + 0x3FFFF) >> 19;
    // The limits are tested on v and not on the rounded value. So 0.75 gives 0 although it would
    // round to 1, and 254.25 gives 255 although it would round to 254. The vector version has to
    // keep these same edges.
    const int32_t low = v < 0x80000 ? 0 : rounded;
    return uint8_t(v > 0x7F00000 ? 255 : low);
}

// Runs pixel(sourceIndex, destinationOffset) over the rectangle, rows top
// to bottom and pixels left to right.
template <class Pixel>
inline void ForEachPixel(uint32_t w, uint32_t h, uint32_t length, uint32_t x, uint32_t y, uint32_t step,
                         uint32_t stride, Pixel&& pixel) {
    for (uint32_t i = 0; i < h; ++i) {
        // Widened to size_t before the multiplication, so that large images do not wrap at 32
        // bits.
        const size_t sourceRow = size_t(i) * length;
        const size_t destRow = (size_t(y) + i) * stride;
        // The distance between neighbouring pixels is step and between rows stride. With x 2, y 1,
        // step 3 and stride 300 the first pixel lands at offset 306.
        for (uint32_t j = 0; j < w; ++j) pixel(sourceRow + j, destRow + (size_t(x) + j) * step);
    }
}

// The division truncates: 200 by 128 gives 25600 / 255, so 100. A factor of 255 returns the other
// value unchanged.
inline uint8_t Times(uint8_t a, uint8_t k) { return uint8_t((uint32_t(a) * k) / 255); }

}  // namespace

inline __attribute__((always_inline)) void YCbCrToRGBInline(int16_t y, int16_t cb, int16_t cr, uint8_t* r,
                                                            uint8_t* g, uint8_t* b) {
    // Samples carry 3 fractional bits and the factors 16, which makes the 19 that Descale removes.
    // Adding 1024 moves the centre to 128: a luma of 0 with neutral chroma becomes 67108864, and
    // that descales to 128.
    const int32_t luma = (int32_t(y) + 1024) * 65536;
    const int icb = ChromaIndex(cb), icr = ChromaIndex(cr);
    *r = VXJPEG::Impl::Descale(luma + gVXJPEGCrToR[icr]);
    *g = VXJPEG::Impl::Descale(luma - gVXJPEGCrToG[icr] - gVXJPEGCbToG[icb]);
    *b = VXJPEG::Impl::Descale(luma + gVXJPEGCbToB[icb]);
}

// Drops the 3 fractional bits, with a half rounding down, and recentres at 128: a sample of 4
// gives 128 and a sample of 5 gives 129.
uint8_t SampleToByte(int16_t s) { return gVXJPEGRangeLimit[LimitIndex(s)]; }

uint8_t SampleToByteNative(int16_t s) {
    const uint16_t h = uint16_t(((s + 3) >> 3) + 128);
    // Replaces the clamp for results just outside a byte. 256 has low byte 0 and high byte 1, and
    // 0 - 1 is stored as 255; -1 is 0xFFFF, and 255 - 255 gives 0. Values further out wrap: 300
    // becomes 43. It therefore relies on samples being within [-1024, 1023], where the largest
    // result is 256.
    return uint8_t((h & 0xFF) - (h >> 8));
}

void YCbCrToRGB(int16_t y, int16_t cb, int16_t cr, uint8_t* r, uint8_t* g, uint8_t* b) {
    YCbCrToRGBInline(y, cb, cr, r, g, b);
}

}  // namespace VXJPEG::Impl

using VXJPEG::Impl::SampleToByte;
using VXJPEG::Impl::Times;
using VXJPEG::Impl::YCbCrToRGB;

#define VXJPEG_WRITER_PASS w, h, length, x, y, step, stride

void VXJPEGWriteNative(VXJPEG_WRITER_ARGS, uint32_t count) {
    // Source and destination have at most four planes, so a larger count is cut to that.
    count = std::min<uint32_t>(count, 4);
    if (count == 1 && step == 1 && dst[0]) {
        // One plane of contiguous bytes: rows that run as vector lanes.
        for (uint32_t i = 0; i < h; ++i) {
            const int16_t* __restrict in = src[0] + size_t(i) * length;
            uint8_t* __restrict out = dst[0] + (size_t(y) + i) * stride + x;
            for (size_t j = 0; j < w; ++j) {
                // The arithmetic of SampleToByteNative written out; both have to change together
                // or the output would depend on the step.
                const uint16_t v = uint16_t(((in[j] + 3) >> 3) + 128);
                out[j] = uint8_t((v & 0xFF) - (v >> 8));
            }
        }
        return;
    }
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        for (uint32_t k = 0; k < count; ++k) dst[k][d] = VXJPEG::Impl::SampleToByteNative(src[k][s]);
    });
}

void VXJPEGWriteGrey(VXJPEG_WRITER_ARGS) {
    if (step == 1 && dst[0]) {
        // Contiguous bytes: the range-limit table's value computed, so
        // that the row runs as vector lanes.
        for (uint32_t i = 0; i < h; ++i) {
            const int16_t* __restrict in = src[0] + size_t(i) * length;
            uint8_t* __restrict out = dst[0] + (size_t(y) + i) * stride + x;
            // The clamp is applied after rounding, as in the table lookup of the general path
            // below: a sample of 1023 rounds to 256 and is stored as 255.
            for (size_t j = 0; j < w; ++j) out[j] = uint8_t(std::min(std::max(((in[j] + 3) >> 3) + 128, 0), 255));
        }
        return;
    }
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) { dst[0][d] = SampleToByte(src[0][s]); });
}

void VXJPEGWriteGreyAsRGB(VXJPEG_WRITER_ARGS, uint8_t fillFlag, uint8_t fill) {
    // With a fill the first plane takes the constant and the grey value moves to planes 1 to 3;
    // without one it goes to planes 0 to 2.
    const int first = fillFlag ? 1 : 0;
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        const uint8_t v = SampleToByte(src[0][s]);
        if (fillFlag) dst[0][d] = fill;
        dst[first][d] = v;
        dst[first + 1][d] = v;
        dst[first + 2][d] = v;
    });
}

void VXJPEGWriteThreeAsStored(VXJPEG_WRITER_ARGS) {
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        // No colour conversion takes place. Source plane k goes to destination plane k, so the
        // caller sets the channel order through the dst pointers.
        for (int k = 0; k < 3; ++k) dst[k][d] = SampleToByte(src[k][s]);
    });
}

namespace {

// The hottest writer: planes held in locals and the fill decided once, so
// that the pixel loop reloads nothing.
// The conversion tables hold factor x k for chroma index k, 0 for |k| <= 8;
// the packed rows compute those terms instead of looking them up.
// One row of a destination whose planes are interleaved bytes of one
// buffer (RGB, or fill then RGB): converted in runs the compiler can
// vectorise, then interleaved.
inline __attribute__((always_inline)) void ConvertPacked(int16_t y, int16_t cbIn, int16_t crIn, uint8_t* r,
                                                         uint8_t* g, uint8_t* b) {
    // Must give the same bytes as YCbCrToRGBInline, because YCbCrRows picks one or the other by
    // the layout of the destination. The factors are scaled by 65536: 91881 is 1.402. With luma 0
    // and Cr 80 red becomes (67108864 + 7350480) >> 19 after rounding, that is 142.
    const int32_t luma = (int32_t(y) + 1024) * 65536;
    const int32_t cb = std::min(std::max(int32_t(cbIn), -1344), 1336);
    const int32_t cr = std::min(std::max(int32_t(crIn), -1344), 1336);
    // Chroma of at most one output level, 8 in sample units, counts as neutral, to match the zeros
    // in the tables. Without this, near-grey pixels would differ between packed and planar output.
    const int32_t cbz = (cb < -8 || cb > 8) ? cb : 0;
    const int32_t crz = (cr < -8 || cr > 8) ? cr : 0;
    *r = VXJPEG::Impl::Descale(luma + 91881 * crz);
    *g = VXJPEG::Impl::Descale(luma - 46802 * crz - 22554 * cbz);
    *b = VXJPEG::Impl::Descale(luma + 116130 * cbz);
}

// With Half, the chroma rows hold one sample for every two pixels.
template <bool Fill, bool Half>
inline __attribute__((always_inline)) void YCbCrPackedRowBody(const int16_t* __restrict ys,
                                                              const int16_t* __restrict cbs,
                                                              const int16_t* __restrict crs, uint8_t* __restrict out,
                                                              uint32_t w, uint8_t fill) {
    // Runs of a fixed length, so that the conversion loop is vectorised
    // whole; the last few pixels one by one.
    constexpr uint32_t kRun = 16;
    constexpr uint32_t kStep = Fill ? 4 : 3;
    uint8_t r[kRun], g[kRun], b[kRun];
    size_t j0 = 0;
    // Takes full runs only, so that no read or write goes past the w pixels of the row.
    for (; j0 + kRun <= w; j0 += kRun) {
        for (size_t j = 0; j < kRun; ++j) {
            // Pixels 2n and 2n + 1 share chroma sample n. An odd width also uses the sample of its
            // unpaired last pixel: 5 pixels read chroma 0 to 2.
            const size_t c = Half ? (j0 + j) / 2 : j0 + j;
            ConvertPacked(ys[j0 + j], cbs[c], crs[c], &r[j], &g[j], &b[j]);
        }
        uint8_t* o = out + j0 * kStep;
        // The colours are interleaved in a loop of their own, since mixing these strided stores
        // into the conversion would get in the way of vectorising it.
        for (size_t j = 0; j < kRun; ++j, o += kStep) {
            if (Fill) o[0] = fill;
            o[Fill ? 1 : 0] = r[j];
            o[Fill ? 2 : 1] = g[j];
            o[Fill ? 3 : 2] = b[j];
        }
    }
    for (; j0 < w; ++j0) {
        uint8_t* o = out + j0 * kStep;
        if (Fill) o[0] = fill;
        const size_t c = Half ? j0 / 2 : j0;
        ConvertPacked(ys[j0], cbs[c], crs[c], &o[Fill ? 1 : 0], &o[Fill ? 2 : 1], &o[Fill ? 3 : 2]);
    }
}

// The same row with 256-bit integer vectors where the processor has them,
// chosen at run time: sixteen pixels a step, the same arithmetic.
#if defined(__x86_64__) && defined(__GNUC__)
#define VXJPEG_WIDE_ROWS 1

__attribute__((target("avx2"))) inline __m256i DescaleWide(__m256i v) {
    const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(0x3FFFF)), 19);
    // The comparison offers greater-than only, so v >= 0x80000 is written as v > 0x7FFFF. Its mask
    // is all ones or all zeros per value, and the AND leaves the rounded value or 0.
    const __m256i low = _mm256_and_si256(rounded, _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7FFFF)));
    return _mm256_blendv_epi8(low, _mm256_set1_epi32(255), _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7F00000)));
}

// The chroma terms of eight samples: what Cr adds to red, Cr and Cb take
// from green and Cb adds to blue, as 32-bit values.
__attribute__((target("avx2"))) inline void ChromaTermsEight(__m128i cbs, __m128i crs, __m256i* rt, __m256i* gt,
                                                             __m256i* bt) {
    // Widened with sign to 32 bits, because the products with the factors do not fit in 16.
    __m256i cb = _mm256_cvtepi16_epi32(cbs);
    __m256i cr = _mm256_cvtepi16_epi32(crs);
    const __m256i lo = _mm256_set1_epi32(-1344), hi = _mm256_set1_epi32(1336), eight = _mm256_set1_epi32(8);
    cb = _mm256_min_epi32(_mm256_max_epi32(cb, lo), hi);
    cr = _mm256_min_epi32(_mm256_max_epi32(cr, lo), hi);
    // Clears values from -8 to 8, as the conditional in ConvertPacked does.
    cb = _mm256_and_si256(cb, _mm256_cmpgt_epi32(_mm256_abs_epi32(cb), eight));
    cr = _mm256_and_si256(cr, _mm256_cmpgt_epi32(_mm256_abs_epi32(cr), eight));
    *rt = _mm256_mullo_epi32(cr, _mm256_set1_epi32(91881));
    *gt = _mm256_add_epi32(_mm256_mullo_epi32(cr, _mm256_set1_epi32(46802)),
                           _mm256_mullo_epi32(cb, _mm256_set1_epi32(22554)));
    *bt = _mm256_mullo_epi32(cb, _mm256_set1_epi32(116130));
}

// Eight pixels from their luma and chroma terms: R, G, B as 32-bit values
// in [0, 255].
__attribute__((target("avx2"))) inline void PixelsEight(const int16_t* ys, __m256i rt, __m256i gt, __m256i bt,
                                                        __m256i* r, __m256i* g, __m256i* b) {
    const __m256i y = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys)));
    // The shift by 16 is the scalar code's multiplication by 65536.
    const __m256i luma = _mm256_slli_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(1024)), 16);
    *r = DescaleWide(_mm256_add_epi32(luma, rt));
    *g = DescaleWide(_mm256_sub_epi32(luma, gt));
    *b = DescaleWide(_mm256_add_epi32(luma, bt));
}

// Sixteen pixels' R, G, B; with Half, eight chroma samples serve them in
// pairs, so their terms are computed once for both pixels.
template <bool Half>
__attribute__((target("avx2"))) inline void ConvertSixteen(const int16_t* ys, const int16_t* cbs, const int16_t* crs,
                                                           __m256i r[2], __m256i g[2], __m256i b[2]) {
    __m256i rt, gt, bt;
    if (Half) {
        ChromaTermsEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cbs)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(crs)), &rt, &gt, &bt);
        for (int k = 0; k < 2; ++k) {
            // Doubles each term for its two pixels: the first pass serves pixels 0 to 7 from terms
            // 0 to 3, the second pixels 8 to 15 from terms 4 to 7. This permutation is used
            // because it can move values across the 128-bit halves.
            const __m256i pairs = k == 0 ? _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)
                                         : _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
            PixelsEight(ys + 8 * k, _mm256_permutevar8x32_epi32(rt, pairs), _mm256_permutevar8x32_epi32(gt, pairs),
                        _mm256_permutevar8x32_epi32(bt, pairs), &r[k], &g[k], &b[k]);
        }
        return;
    }
    for (int k = 0; k < 2; ++k) {
        ChromaTermsEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cbs + 8 * k)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(crs + 8 * k)), &rt, &gt, &bt);
        PixelsEight(ys + 8 * k, rt, gt, bt, &r[k], &g[k], &b[k]);
    }
}

// Sixteen 32-bit values in [0, 255] (two registers) as sixteen bytes.
__attribute__((target("avx2"))) inline __m128i NarrowSixteen(__m256i a, __m256i b) {
    // The pack works on each 128-bit half separately and leaves the quarters as a0 b0 a1 b1. The
    // permutation 0xD8 swaps the middle two, giving a0 a1 b0 b1, so that pixels stay in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    const __m128i w0 = _mm256_castsi256_si128(words), w1 = _mm256_extracti128_si256(words, 1);
    // The values are already within a byte, so the saturation of this pack changes nothing.
    return _mm_packus_epi16(w0, w1);
}

template <bool Fill, bool Half>
__attribute__((target("avx2"))) void YCbCrPackedRowWide(const int16_t* ys, const int16_t* cbs, const int16_t* crs,
                                                        uint8_t* out, uint32_t w, uint8_t fill) {
    size_t j = 0;
    for (; j + 16 <= w; j += 16) {
        __m256i r16[2], g16[2], b16[2];
        // With half chroma j is a multiple of 16, so a step starts on a whole pair and its eight
        // chroma samples start at j / 2.
        const size_t c = Half ? j / 2 : j;
        ConvertSixteen<Half>(ys + j, cbs + c, crs + c, r16, g16, b16);
        const __m128i r = NarrowSixteen(r16[0], r16[1]), g = NarrowSixteen(g16[0], g16[1]),
                      b = NarrowSixteen(b16[0], b16[1]);
        if (Fill) {
            const __m128i f = _mm_set1_epi8(char(fill));
            // Two rounds of interleaving: bytes pair up as fill with red and green with blue, then
            // the 16-bit pairs join into fill, R, G, B. The low and high halves are stored in
            // turn, 64 bytes for sixteen pixels.
            const __m128i fr0 = _mm_unpacklo_epi8(f, r), fr1 = _mm_unpackhi_epi8(f, r);
            const __m128i gb0 = _mm_unpacklo_epi8(g, b), gb1 = _mm_unpackhi_epi8(g, b);
            __m128i* o = reinterpret_cast<__m128i*>(out + j * 4);
            _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(fr0, gb0));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(fr0, gb0));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(fr1, gb1));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(fr1, gb1));
        } else {
            // Byte k of the 48 output bytes is channel k % 3 of pixel k / 3.
            alignas(16) static constexpr int8_t kMasks[3][3][16] = {
#define VXJPEG_M(q, c)                                                                                        \
    {                                                                                                         \
        VXJPEG_B(q, c, 0), VXJPEG_B(q, c, 1), VXJPEG_B(q, c, 2), VXJPEG_B(q, c, 3), VXJPEG_B(q, c, 4),          \
            VXJPEG_B(q, c, 5), VXJPEG_B(q, c, 6), VXJPEG_B(q, c, 7), VXJPEG_B(q, c, 8), VXJPEG_B(q, c, 9),      \
            VXJPEG_B(q, c, 10), VXJPEG_B(q, c, 11), VXJPEG_B(q, c, 12), VXJPEG_B(q, c, 13), VXJPEG_B(q, c, 14), \
            VXJPEG_B(q, c, 15)                                                                                \
    }
#define VXJPEG_B(q, c, i) int8_t(((16 * (q) + (i)) % 3 == (c)) ? (16 * (q) + (i)) / 3 : -128)
                {VXJPEG_M(0, 0), VXJPEG_M(0, 1), VXJPEG_M(0, 2)},
                {VXJPEG_M(1, 0), VXJPEG_M(1, 1), VXJPEG_M(1, 2)},
                {VXJPEG_M(2, 0), VXJPEG_M(2, 1), VXJPEG_M(2, 2)},
#undef VXJPEG_B
#undef VXJPEG_M
            };
            __m128i* o = reinterpret_cast<__m128i*>(out + j * 3);
            for (int q = 0; q < 3; ++q) {
                const __m128i* m = reinterpret_cast<const __m128i*>(kMasks[q]);
                // A mask byte of -128 makes the shuffle write 0, so each output byte comes from
                // one channel and the OR merges the three. Output byte 17 is byte 1 of block 1: 17
                // % 3 is 2 and 17 / 3 is 5, so it is the blue of pixel 5.
                const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128(m + 0)),
                                                            _mm_shuffle_epi8(g, _mm_load_si128(m + 1))),
                                               _mm_shuffle_epi8(b, _mm_load_si128(m + 2)));
                // Three stores of 16 bytes fill exactly the 48 bytes of sixteen pixels, so nothing
                // is written past the end of the row.
                _mm_storeu_si128(o + q, v);
            }
        }
    }
    // Up to fifteen remaining pixels go through the scalar conversion, which has to agree with the
    // vector one or the right edge of the image would show it.
    for (; j < w; ++j) {
        uint8_t* o = out + j * (Fill ? 4 : 3);
        if (Fill) o[0] = fill;
        const size_t c = Half ? j / 2 : j;
        ConvertPacked(ys[j], cbs[c], crs[c], &o[Fill ? 1 : 0], &o[Fill ? 2 : 1], &o[Fill ? 3 : 2]);
    }
}
// The processor is asked once at start-up, so the choice costs one test per row.
const bool kWideRows = __builtin_cpu_supports("avx2");
#endif

template <bool Fill, bool Half = false>
void YCbCrPackedRow(const int16_t* ys, const int16_t* cbs, const int16_t* crs, uint8_t* out, uint32_t w,
                    uint8_t fill) {
#ifdef VXJPEG_WIDE_ROWS
    // Code for AVX2 must not run on a processor without it, so the wide row is reached through
    // this test alone.
    if (kWideRows) return YCbCrPackedRowWide<Fill, Half>(ys, cbs, crs, out, w, fill);
#endif
    YCbCrPackedRowBody<Fill, Half>(ys, cbs, crs, out, w, fill);
}

template <bool Fill>
void YCbCrRows(VXJPEG_WRITER_ARGS, uint8_t fill) {
    constexpr uint32_t kPlanes = Fill ? 4 : 3;
    // Packed means that the planes are consecutive bytes of one buffer, as with dst p, p + 1, p +
    // 2 and step 3. Reversed channels, p + 2, p + 1, p, fail the test and take the general loop
    // below, which writes through separate pointers.
    bool packed = step == kPlanes && dst[0];
    for (uint32_t k = 1; k < kPlanes && packed; ++k) packed = dst[k] == dst[0] + k;
    if (packed) {
        for (uint32_t i = 0; i < h; ++i)
            YCbCrPackedRow<Fill>(src[0] + size_t(i) * length, src[1] + size_t(i) * length, src[2] + size_t(i) * length,
                                 dst[0] + (size_t(y) + i) * stride + size_t(x) * kPlanes, w, fill);
        return;
    }
    const int16_t* __restrict ys = src[0];
    const int16_t* __restrict cbs = src[1];
    const int16_t* __restrict crs = src[2];
    uint8_t* __restrict out0 = dst[0];
    uint8_t* __restrict outR = dst[Fill ? 1 : 0];
    uint8_t* __restrict outG = dst[Fill ? 2 : 1];
    uint8_t* __restrict outB = dst[Fill ? 3 : 2];
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        uint8_t r, g, b;
        VXJPEG::Impl::YCbCrToRGBInline(ys[s], cbs[s], crs[s], &r, &g, &b);
        if (Fill) out0[d] = fill;
        outR[d] = r;
        outG[d] = g;
        outB[d] = b;
    });
}

}  // namespace

void VXJPEGWriteYCbCrAsRGB(VXJPEG_WRITER_ARGS, uint8_t fillFlag, uint8_t fill) {
    // The run-time flag becomes a template argument here, which keeps the test out of the pixel
    // loops.
    if (fillFlag)
        YCbCrRows<true>(w, h, length, x, y, src, dst, step, stride, fill);
    else
        YCbCrRows<false>(w, h, length, x, y, src, dst, step, stride, fill);
}

// Converts straight from half-width chroma by repeating samples, with no interpolation. The
// destination has to be interleaved, as there is a single dst pointer and the step follows from
// the fill flag.
void VXJPEGWritePackedYCbCrHalfAsRGB(uint32_t w, uint32_t h, uint32_t length, uint32_t chromaLength,
                                     uint32_t chromaRows, uint32_t x, uint32_t y, VXJPEGSourcePlanes src,
                                     uint8_t* dst, uint32_t stride, uint8_t fillFlag, uint8_t fill) {
    const uint32_t step = fillFlag ? 4 : 3;
    // Avoids a division by zero below; each image row then has its own chroma row.
    if (chromaRows == 0) chromaRows = 1;
    for (uint32_t i = 0; i < h; ++i) {
        // Consecutive rows share a chroma row: with chromaRows 2, rows 0 and 1 use chroma row 0
        // and rows 2 and 3 use row 1.
        const size_t c = size_t(i / chromaRows) * chromaLength;
        uint8_t* out = dst + (size_t(y) + i) * stride + size_t(x) * step;
        if (fillFlag)
            YCbCrPackedRow<true, true>(src[0] + size_t(i) * length, src[1] + c, src[2] + c, out, w, fill);
        else
            YCbCrPackedRow<false, true>(src[0] + size_t(i) * length, src[1] + c, src[2] + c, out, w, fill);
    }
}

namespace {

template <bool Fill>
void CMYKToRGB(VXJPEG_WRITER_ARGS, uint8_t fill) {
    const int first = Fill ? 1 : 0;
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        const uint8_t k = SampleToByte(src[3][s]);
        if (Fill) dst[0][d] = fill;
        // The samples are used as they are stored, with larger meaning lighter: K at 255 leaves
        // the colour as it is and K at 0 gives black. Samples stored the other way round would
        // have to be inverted first.
        for (int c = 0; c < 3; ++c) dst[first + c][d] = Times(SampleToByte(src[c][s]), k);
    });
}

template <bool Fill>
void YCCKToRGB(VXJPEG_WRITER_ARGS, uint8_t fill) {
    const int first = Fill ? 1 : 0;
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        uint8_t rgb[3];
        VXJPEG::Impl::YCbCrToRGBInline(src[0][s], src[1][s], src[2][s], &rgb[0], &rgb[1], &rgb[2]);
        const uint8_t k = SampleToByte(src[3][s]);
        if (Fill) dst[0][d] = fill;
        // The converted colours are complemented to get C, M and Y and then scaled by K as in
        // CMYKToRGB: a converted red of 55 becomes 200, and with K 128 the output is 100.
        for (int c = 0; c < 3; ++c) dst[first + c][d] = Times(uint8_t(255 - rgb[c]), k);
    });
}

}  // namespace

void VXJPEGWriteCMYKAsRGB(VXJPEG_WRITER_ARGS) { CMYKToRGB<false>(w, h, length, x, y, src, dst, step, stride, 0); }

void VXJPEGWriteCMYKAsFillRGB(VXJPEG_WRITER_ARGS, uint8_t fill) {
    CMYKToRGB<true>(w, h, length, x, y, src, dst, step, stride, fill);
}

void VXJPEGWriteYCCKAsRGB(VXJPEG_WRITER_ARGS) { YCCKToRGB<false>(w, h, length, x, y, src, dst, step, stride, 0); }

void VXJPEGWriteYCCKAsFillRGB(VXJPEG_WRITER_ARGS, uint8_t fill) {
    YCCKToRGB<true>(w, h, length, x, y, src, dst, step, stride, fill);
}

void VXJPEGWriteCMYKAsCMYK(VXJPEG_WRITER_ARGS) {
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        // The four planes are copied with their polarity unchanged.
        for (int k = 0; k < 4; ++k) dst[k][d] = SampleToByte(src[k][s]);
    });
}

void VXJPEGWriteYCCKAsCMYK(VXJPEG_WRITER_ARGS) {
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        uint8_t r, g, b;
        VXJPEG::Impl::YCbCrToRGBInline(src[0][s], src[1][s], src[2][s], &r, &g, &b);
        // The first three planes are complemented after conversion but K is not, so the result has
        // the same polarity as the CMY and K values that YCCKToRGB multiplies.
        dst[0][d] = uint8_t(255 - r);
        dst[1][d] = uint8_t(255 - g);
        dst[2][d] = uint8_t(255 - b);
        dst[3][d] = SampleToByte(src[3][s]);
    });
}
