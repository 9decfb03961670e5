// Pixel writers of the decoder: component samples to 8-bit output samples.
#include <algorithm>
#include <cstddef>

#include "jpeg/include/JPEGPixelWriters.h"

namespace VXJPEG::Impl {

namespace {

// Index into the range-limit table; samples reaching the writers are within
// [-1024, 1023], and the clamp keeps any other value inside the table.
inline int LimitIndex(int16_t s) { return std::clamp(((s + 3) >> 3) + 128, -256, 511); }
inline int ChromaIndex(int16_t s) { return std::clamp(int(s), -1344, 1336); }

// 0 below 0x80000, 255 above 0x7F00000, else the value rounded from 19
// fractional bits (a half rounds down).
inline uint8_t Descale(int32_t v) {
    if (v < 0x80000) return 0;
    if (v > 0x7F00000) return 255;
    return uint8_t((v + 0x3FFFF) >> 19);
}

// Runs pixel(sourceIndex, destinationOffset) over the rectangle, rows top
// to bottom and pixels left to right.
template <class Pixel>
inline void ForEachPixel(uint32_t w, uint32_t h, uint32_t length, uint32_t x, uint32_t y, uint32_t step,
                         uint32_t stride, Pixel&& pixel) {
    for (uint32_t i = 0; i < h; ++i) {
        const size_t sourceRow = size_t(i) * length;
        const size_t destRow = (size_t(y) + i) * stride;
        for (uint32_t j = 0; j < w; ++j) pixel(sourceRow + j, destRow + (size_t(x) + j) * step);
    }
}

inline uint8_t Times(uint8_t a, uint8_t k) { return uint8_t((uint32_t(a) * k) / 255); }

}  // namespace

inline __attribute__((always_inline)) void YCbCrToRGBInline(int16_t y, int16_t cb, int16_t cr, uint8_t* r,
                                                            uint8_t* g, uint8_t* b) {
    const int32_t luma = (int32_t(y) + 1024) * 65536;
    const int icb = ChromaIndex(cb), icr = ChromaIndex(cr);
    *r = Descale(luma + gVXJPEGCrToR[icr]);
    *g = Descale(luma - gVXJPEGCrToG[icr] - gVXJPEGCbToG[icb]);
    *b = Descale(luma + gVXJPEGCbToB[icb]);
}

uint8_t SampleToByte(int16_t s) { return gVXJPEGRangeLimit[LimitIndex(s)]; }

uint8_t SampleToByteNative(int16_t s) {
    const uint16_t h = uint16_t(((s + 3) >> 3) + 128);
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
    count = std::min<uint32_t>(count, 4);
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        for (uint32_t k = 0; k < count; ++k) dst[k][d] = VXJPEG::Impl::SampleToByteNative(src[k][s]);
    });
}

void VXJPEGWriteGrey(VXJPEG_WRITER_ARGS) {
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) { dst[0][d] = SampleToByte(src[0][s]); });
}

void VXJPEGWriteGreyAsRGB(VXJPEG_WRITER_ARGS, uint8_t fillFlag, uint8_t fill) {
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
        for (int k = 0; k < 3; ++k) dst[k][d] = SampleToByte(src[k][s]);
    });
}

namespace {

// The hottest writer: planes held in locals and the fill decided once, so
// that the pixel loop reloads nothing.
template <bool Fill>
void YCbCrRows(VXJPEG_WRITER_ARGS, uint8_t fill) {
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
    if (fillFlag)
        YCbCrRows<true>(w, h, length, x, y, src, dst, step, stride, fill);
    else
        YCbCrRows<false>(w, h, length, x, y, src, dst, step, stride, fill);
}

namespace {

template <bool Fill>
void CMYKToRGB(VXJPEG_WRITER_ARGS, uint8_t fill) {
    const int first = Fill ? 1 : 0;
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        const uint8_t k = SampleToByte(src[3][s]);
        if (Fill) dst[0][d] = fill;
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
        for (int k = 0; k < 4; ++k) dst[k][d] = SampleToByte(src[k][s]);
    });
}

void VXJPEGWriteYCCKAsCMYK(VXJPEG_WRITER_ARGS) {
    VXJPEG::Impl::ForEachPixel(VXJPEG_WRITER_PASS, [&](size_t s, size_t d) {
        uint8_t r, g, b;
        VXJPEG::Impl::YCbCrToRGBInline(src[0][s], src[1][s], src[2][s], &r, &g, &b);
        dst[0][d] = uint8_t(255 - r);
        dst[1][d] = uint8_t(255 - g);
        dst[2][d] = uint8_t(255 - b);
        dst[3][d] = SampleToByte(src[3][s]);
    });
}
