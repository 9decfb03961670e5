// Strip and MCU pixel output: clipping at the image edges, the choice of
// pixel writer for the frame's components and the output space, and the
// reduced output of one pixel per 8x8 block from the blocks' DC values.
#include <algorithm>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGPixelWriters.h"
#include "jpeg/include/JPEGUpsample.h"

namespace VXJPEG::Impl {

// Writes to the decoder's own destination; pool lanes call WritePixelsTo with the destination of
// their item instead.
template <class T>
void JPEGDecoder<T>::WritePixels(JPEGInt16* const* planes, int32_t pixels, int32_t rows, int32_t rowLength, int32_t x,
                                 int32_t y) {
    WritePixelsTo(fDestination, planes, pixels, rows, rowLength, x, y);
}

template <class T>
void JPEGDecoder<T>::WritePixelsTo(const JPEGStripeDestination& output, JPEGInt16* const* planes, int32_t pixels,
                                   int32_t rows, int32_t rowLength, int32_t x, int32_t y) {
    // Must come before the casts below, where a negative value would turn into a huge unsigned
    // one.
    if (pixels <= 0 || rows <= 0 || rowLength <= 0 || x < 0 || y < 0) return;
    const uint32_t w = uint32_t(pixels), h = uint32_t(rows), length = uint32_t(rowLength);
    const uint32_t ux = uint32_t(x), uy = uint32_t(y);
    // Four entries are read whatever the component count, so planes must have four even for a grey
    // frame.
    const int16_t* src[4] = {planes[0], planes[1], planes[2], planes[3]};
    uint8_t* const* dst = output.planes;
    const uint32_t step = output.pixelStep, stride = output.rowStride;
    const uint32_t n = fNumComponents, space = fColorSpace, transform = fColorTransform;
    const bool asStored = transform != 0;  // four components: CMYK unless transformed

    // Three components with transform 1 take the native writer before the output space is looked
    // at. WriteHalfChromaStrip refuses the same case, so both routes agree.
    if (space == kSpaceNative || (n == 3 && transform == 1)) {
        VXJPEGWriteNative(w, h, length, ux, uy, src, dst, step, stride, n);
    } else if (n == 3) {
        switch (space) {
            case kSpaceRGB: VXJPEGWriteYCbCrAsRGB(w, h, length, ux, uy, src, dst, step, stride, 0, fFillByte); break;
            case kSpaceFourBytes:
                VXJPEGWriteYCbCrAsRGB(w, h, length, ux, uy, src, dst, step, stride, 1, fFillByte);
                break;
            case kSpaceThreeBytes: VXJPEGWriteThreeAsStored(w, h, length, ux, uy, src, dst, step, stride); break;
            case kSpaceGrey: VXJPEGWriteGrey(w, h, length, ux, uy, src, dst, step, stride); break;
            default: break;
        }
    } else if (n == 4) {
        switch (space) {
            case kSpaceRGB:
                asStored ? VXJPEGWriteCMYKAsRGB(w, h, length, ux, uy, src, dst, step, stride)
                         : VXJPEGWriteYCCKAsRGB(w, h, length, ux, uy, src, dst, step, stride);
                break;
            case kSpaceCMYK:
                asStored ? VXJPEGWriteCMYKAsCMYK(w, h, length, ux, uy, src, dst, step, stride)
                         : VXJPEGWriteYCCKAsCMYK(w, h, length, ux, uy, src, dst, step, stride);
                break;
            case kSpaceFourBytes:
                asStored ? VXJPEGWriteCMYKAsFillRGB(w, h, length, ux, uy, src, dst, step, stride, fFillByte)
                         : VXJPEGWriteYCCKAsFillRGB(w, h, length, ux, uy, src, dst, step, stride, fFillByte);
                break;
            default: break;
        }
    } else if (n == 1) {
        switch (space) {
            case kSpaceRGB: VXJPEGWriteGreyAsRGB(w, h, length, ux, uy, src, dst, step, stride, 0, fFillByte); break;
            case kSpaceFourBytes:
                VXJPEGWriteGreyAsRGB(w, h, length, ux, uy, src, dst, step, stride, 1, fFillByte);
                break;
            case kSpaceGrey: VXJPEGWriteGrey(w, h, length, ux, uy, src, dst, step, stride); break;
            default: break;
        }
    }
    // Any other combination has no writer: nothing is written.
}

// firstRow is the strip's row in the image and serves only for clipping; rowOffset is the row in
// the destination. They differ when the destination starts at a later stripe.
template <class T>
void JPEGDecoder<T>::WriteStrip(JPEGInt16* const* planes, int32_t x, int32_t firstRow, int32_t rowOffset,
                                int32_t mcuCount, int32_t stripWidth) {
    // Cuts the last strip at the image edge: with fWidth 1000, x 768, 16 MCUs and fMaxH 2, the
    // strip holds 256 pixels but only 232 are written.
    const int32_t pixels = std::min<int32_t>(int32_t(fWidth) - x, mcuCount * fMaxH * 8);
    const int32_t rows = std::min<int32_t>(int32_t(fHeight) - firstRow, fMaxV * 8);
    WritePixels(planes, pixels, rows, stripWidth, x, rowOffset);
}

// A shortcut that converts straight from the inverse DCT planes, without a separate upsampling
// pass. False means nothing was written and the caller must upsample and use WritePixelsTo, as
// Process does; true means the strip is finished.
template <class T>
bool JPEGDecoder<T>::WriteHalfChromaStrip(const JPEGStripeDestination& output, JPEGInt16* const* idct,
                                          int32_t pixels, int32_t rows, int32_t stripWidth, int32_t x, int32_t y) {
    // Only where the general writer would convert YCbCr to packed RGB.
    const uint32_t space = fColorSpace;
    if (fStitchMode != kStitchRepeat || fNumComponents != 3 || fColorTransform == 1) return false;
    if (space != kSpaceRGB && space != kSpaceFourBytes) return false;
    const uint32_t P = space == kSpaceFourBytes ? 4 : 3;
    // The packed writer gets only the first plane's address, so the other planes must follow it
    // byte by byte in order. Separate planes or another channel order fall back to the general
    // writer.
    if (output.pixelStep != P || !output.planes[0]) return false;
    for (uint32_t k = 1; k < P; ++k)
        if (output.planes[k] != output.planes[0] + k) return false;
    const JPEGFrameComponent &luma = fComponents[0], &cb = fComponents[1], &cr = fComponents[2];
    if (luma.h != fMaxH || luma.v != fMaxV || cb.h != cr.h || cb.v != cr.v || cb.v == 0) return false;
    // Chroma must have half the horizontal resolution and a whole vertical ratio. With fMaxH and
    // fMaxV 2, chroma factors of 1 by 1 pass with a row ratio of 2, and 1 by 2 with a ratio of 1.
    if (2 * cb.h != fMaxH || fMaxV % cb.v != 0 || !idct[0] || !idct[1] || !idct[2]) return false;
    // An empty area counts as done, which spares the caller the general route.
    if (pixels <= 0 || rows <= 0 || stripWidth <= 0 || x < 0 || y < 0) return true;
    // Chroma rows are stripWidth / 2 apart because InverseDCTStrip lays a component out with
    // stripWidth / (fMaxH / h) samples per row.
    VXJPEGWritePackedYCbCrHalfAsRGB(uint32_t(pixels), uint32_t(rows), uint32_t(stripWidth), uint32_t(stripWidth / 2),
                                    uint32_t(fMaxV / cb.v), uint32_t(x), uint32_t(y), idct, output.planes[0],
                                    output.rowStride, P == 4, fFillByte);
    return true;
}

// Here the planes hold a single MCU, so their row length is the MCU width and not a strip's.
template <class T>
void JPEGDecoder<T>::WriteMCU(JPEGInt16* const* planes, int32_t x, int32_t firstRow, int32_t rowOffset) {
    const int32_t pixels = std::min<int32_t>(int32_t(fWidth) - x, fMaxH * 8);
    const int32_t rows = std::min<int32_t>(int32_t(fHeight) - firstRow, fMaxV * 8);
    WritePixels(planes, pixels, rows, fMaxH * 8, x, rowOffset);
}

// DC planes go through the same pixel writers as full samples; note that planes comes last here,
// unlike in WritePixels.
template <class T>
void JPEGDecoder<T>::WriteReduced(int32_t pixels, int32_t rows, int32_t rowLength, int32_t x, int32_t rowOffset,
                                  JPEGInt16* const* planes) {
    WritePixels(planes, pixels, rows, rowLength, x, rowOffset);
}

// x, rowOffset and the widths count blocks, one output pixel each; Process divides its pixel
// positions by 8 before the call.
template <class T>
void JPEGDecoder<T>::WriteReducedStrip(JPEGInt16* const* dc, int32_t x, int32_t rowOffset, int32_t mcuCount,
                                       int32_t stripWidth) {
    // For example, with fBlocksWide 125, x 96, 16 MCUs and fMaxH 2, the strip has 32 pixels and 29
    // are written.
    const int32_t pixels = std::min<int32_t>(int32_t(fBlocksWide) - x, mcuCount * fMaxH);
    WriteReduced(pixels, fMaxV, stripWidth / 8, x, rowOffset, dc);
}

template <class T>
void JPEGDecoder<T>::WriteReducedMCU(JPEGInt16* const* dc, int32_t x, int32_t rowOffset) {
    (void)rowOffset;  // an MCU's DC plane is always written from the destination's first row
    WriteReduced(fMaxH, fMaxV, fMaxH, x, 0, dc);
}

// Works in two steps per component: the DC values are dequantized into temp at the component's own
// resolution, then repeated to fill the full block grid in dc. The coefficients are only read, not
// cleared as InverseDCTStrip does, which is why Process resets fSlicesClear in this mode.
template <class T>
void JPEGDecoder<T>::ExtractDCStrip(const JPEGInt16* const* coefficients, JPEGInt16* const* dc, int32_t mcuCount,
                                    int32_t stripWidth) {
    const int32_t n = stripWidth / 8;
    if (n <= 0) return;
    const int32_t maxH = fMaxH, maxV = fMaxV;
    // Bounded by the strip's width too, so that a large mcuCount cannot run past a row of temp.
    const int32_t mcus = std::min(mcuCount, n / maxH);
    for (int k = 0; k < fScan.count && k < 4; ++k) {
        const int t = fScan.comps[k].frameIndex & 3;
        if (!coefficients[t] || !dc[t]) continue;
        const int32_t h = fComponents[t].h, v = fComponents[t].v;
        // Repeat factors: with maxH 2, a component with h 1 gets fh 2, and for n = 32 its rows in
        // temp are 16 long.
        const int32_t fh = std::max<int32_t>(maxH / h, 1), fv = std::max<int32_t>(maxV / v, 1);
        const int32_t tempRow = n / fh;
        JPEGInt16* temp = nullptr;
        try {
            temp = static_cast<JPEGInt16*>(Allocate(sizeof(JPEGInt16) * 16 * size_t(n), kAllocBuffer));
        } catch (...) {
            // On a lane nothing may escape: the strip keeps what its DC
            // plane held.
            return;
        }
        // A short last strip fills only part of temp, while the copy below reads whole rows; the
        // rest must be zero.
        std::fill(temp, temp + 16 * n, JPEGInt16(0));
        const uint32_t q = uint32_t(fQuant[fComponents[t].tq & 3].fixed[0]);
        const JPEGInt16* block = coefficients[t];
        // Blocks lie MCU by MCU, v rows of h blocks each, so block just advances by 64 while the
        // target index jumps between rows of temp.
        for (int32_t j = 0; j < mcus; ++j)
            for (int32_t row = 0; row < v; ++row)
                for (int32_t i = 0; i < h; ++i, block += 64) {
                    // q is a multiplier with 16 fraction bits. The product is formed unsigned
                    // because signed overflow would be undefined.
                    const uint32_t product = uint32_t(int32_t(block[0])) * q;
                    // Rounds to nearest, with exact halves going down: coefficient 3 and q 0x8000
                    // give 0x18000, plus 0x7FFF is 0x1FFFF, which shifts to 1.
                    const int32_t value = int32_t(product + 0x7FFF) >> 16;
                    temp[row * tempRow + j * h + i] = VXJPEGClamp1024(value);
                }
        for (int32_t r = 0; r < maxV; ++r) {
            // The cap matters when v does not divide maxV: for maxV 3 and v 2, fv is 1, and row 2
            // repeats row 1 instead of reading past the component's rows.
            const JPEGInt16* source = temp + std::min(r / fv, v - 1) * tempRow;
            JPEGInt16* out = dc[t] + intptr_t(r) * n;
            // Rows in dc are n apart, matching the stripWidth / 8 that WriteReducedStrip passes on
            // as row length.
            for (int32_t s = 0; s < n; ++s) out[s] = source[std::min(s / fh, tempRow - 1)];
        }
        Release(temp, kAllocBuffer);
    }
}

// A member template defined in this file needs a line here, or callers in other files fail to
// link.
#define VXJPEG_STRIP_OUTPUT_MEMBERS(R)                                                                              \
    template void JPEGDecoder<R>::WritePixels(JPEGInt16* const*, int32_t, int32_t, int32_t, int32_t, int32_t);      \
    template void JPEGDecoder<R>::WritePixelsTo(const JPEGStripeDestination&, JPEGInt16* const*, int32_t, int32_t,   \
                                                int32_t, int32_t, int32_t);                                          \
    template void JPEGDecoder<R>::WriteStrip(JPEGInt16* const*, int32_t, int32_t, int32_t, int32_t, int32_t);       \
    template bool JPEGDecoder<R>::WriteHalfChromaStrip(const JPEGStripeDestination&, JPEGInt16* const*, int32_t,    \
                                                       int32_t, int32_t, int32_t, int32_t);                         \
    template void JPEGDecoder<R>::WriteMCU(JPEGInt16* const*, int32_t, int32_t, int32_t);                          \
    template void JPEGDecoder<R>::WriteReduced(int32_t, int32_t, int32_t, int32_t, int32_t, JPEGInt16* const*);     \
    template void JPEGDecoder<R>::WriteReducedStrip(JPEGInt16* const*, int32_t, int32_t, int32_t, int32_t);         \
    template void JPEGDecoder<R>::WriteReducedMCU(JPEGInt16* const*, int32_t, int32_t);                            \
    template void JPEGDecoder<R>::ExtractDCStrip(const JPEGInt16* const*, JPEGInt16* const*, int32_t, int32_t);

// One instantiation per reader class; a decoder over another reader would need its own line.
VXJPEG_STRIP_OUTPUT_MEMBERS(JPEGStreamReaderCache)
VXJPEG_STRIP_OUTPUT_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
