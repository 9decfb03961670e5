// Chroma upsampling: subsampled components brought to full resolution.
// Vertically rows are repeated; horizontally a factor of 2 follows the
// stitch mode, other factors repeat samples.
#include <algorithm>
#include <cstring>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGUpsample.h"

namespace VXJPEG::Impl {

namespace {

// Longest source row of one MCU: four blocks.
constexpr int32_t kMaxMCURow = 4 * 8;

inline JPEGInt16 Average(JPEGInt16 a, JPEGInt16 b) { return JPEGInt16((a + b + 1) >> 1); }

}  // namespace

namespace {

// The quarter slope e of SmoothValues, written without branches.
inline int SmoothStep(JPEGInt16 left, JPEGInt16 s, JPEGInt16 right) {
    const int d0 = JPEGInt16(s - left), d1 = JPEGInt16(right - s);
    const int lo = std::min(d0, d1), hi = std::max(d0, d1);
    const int rising = std::min(hi, 2 * lo), falling = std::max(lo, 2 * hi);
    const int v = lo > 0 ? rising : (hi < 0 ? falling : 0);
    return (v + 2) >> 2;  // floor((v + 2) / 4), also for negative v
}

}  // namespace

void SmoothValues(JPEGInt16 left, JPEGInt16 s, JPEGInt16 right, JPEGInt16* out0, JPEGInt16* out1) {
    const int e = SmoothStep(left, s, right);
    *out0 = JPEGInt16(s - e);
    *out1 = JPEGInt16(s + e);
}

void UpsampleRow(const JPEGInt16* src, int32_t n, JPEGInt16* dst, int32_t outLength, int32_t f, int32_t mode) {
    if (n <= 0 || outLength <= 0) return;
    if (f == 2 && (mode == kStitchLinear || mode == kStitchSmooth)) {
        const int32_t pairs = std::min(n, (outLength + 1) / 2);
        // Samples with both neighbours and both outputs inside the row run
        // without the edge tests; the ends go through the general loop.
        const int32_t interiorEnd = pairs - 1;
        if (interiorEnd > 1) {
            if (mode == kStitchSmooth) {
                for (int32_t i = 1; i < interiorEnd; ++i) {
                    const JPEGInt16 s = src[i];
                    const int e = SmoothStep(src[i - 1], s, src[i + 1]);
                    dst[2 * i] = JPEGInt16(s - e);
                    dst[2 * i + 1] = JPEGInt16(s + e);
                }
            } else {
                for (int32_t i = 1; i < interiorEnd; ++i) {
                    dst[2 * i] = src[i];
                    dst[2 * i + 1] = Average(src[i], src[i + 1]);
                }
            }
        }
        for (int32_t i = 0; i < pairs; i = (i == 0 && interiorEnd > 1) ? interiorEnd : i + 1) {
            const JPEGInt16 s = src[i];
            const JPEGInt16 right = i + 1 < n ? src[i + 1] : s;
            JPEGInt16 a = s, b = s;
            if (mode == kStitchLinear) {
                b = Average(s, right);
            } else {
                SmoothValues(i > 0 ? src[i - 1] : s, s, right, &a, &b);
            }
            dst[2 * i] = a;
            if (2 * i + 1 < outLength) dst[2 * i + 1] = b;
        }
        for (int32_t k = 2 * pairs; k < outLength; ++k) dst[k] = src[n - 1];
        return;
    }
    if (f < 1) f = 1;
    for (int32_t k = 0; k < outLength; ++k) dst[k] = src[std::min(k / f, n - 1)];
}

template <class T>
void JPEGDecoder<T>::SmoothPair(JPEGInt16 left, const JPEGInt16* sample, const JPEGInt16* right, JPEGInt16* out0,
                                JPEGInt16* out1) {
    SmoothValues(left, *sample, *right, out0, out1);
}

template <class T>
void JPEGDecoder<T>::UpsampleStrip(JPEGInt16* const* idct, JPEGInt16* const* upsampled, int32_t mcuCount,
                                   int32_t stripWidth) {
    const int32_t maxH = fMaxH, maxV = fMaxV;
    // Only the strip's MCUs are expanded: what lies beyond them in the
    // buffers belongs to no pixel and must not feed the interpolation.
    const int32_t outLength = std::min(stripWidth, mcuCount * maxH * 8);
    if (outLength <= 0) return;
    for (int k = 0; k < fScan.count && k < 4; ++k) {
        const int t = fScan.comps[k].frameIndex & 3;
        if (idct[t] == upsampled[t] || !idct[t] || !upsampled[t]) continue;
        const int32_t h = fComponents[t].h, v = fComponents[t].v;
        const int32_t f = maxH / h, g = maxV / v;
        const int32_t sourceLength = stripWidth / f;
        const int32_t n = std::min(sourceLength, mcuCount * h * 8);
        int32_t expanded = -1;
        for (int32_t r = 0; r < maxV * 8; ++r) {
            const int32_t sr = std::min(r / g, v * 8 - 1);
            JPEGInt16* out = upsampled[t] + intptr_t(r) * stripWidth;
            // A source row already expanded for the row above is copied.
            if (sr == expanded) {
                std::memcpy(out, out - stripWidth, size_t(outLength) * sizeof(JPEGInt16));
                continue;
            }
            UpsampleRow(idct[t] + intptr_t(sr) * sourceLength, n, out, outLength, f, int32_t(fStitchMode));
            expanded = sr;
        }
    }
}

template <class T>
void JPEGDecoder<T>::ExpandRow(JPEGInt16* destEnd, const JPEGInt16* sourceEnd, int32_t h, int32_t maxH,
                               int32_t mode, JPEGInt16* previousEnd, uint32_t stitchType) {
    // The source row is read into a local copy first, so the destination
    // may overlap it (the expansion runs in place).
    const int32_t n = std::clamp<int32_t>(h * 8, 1, kMaxMCURow);
    const int32_t outLength = std::clamp<int32_t>(maxH * 8, 1, kMaxMCURow);
    JPEGInt16 s[kMaxMCURow];
    std::copy(sourceEnd - n, sourceEnd, s);
    JPEGInt16* out = destEnd - outLength;
    const int32_t f = maxH / std::max<int32_t>(h, 1);

    if (f != 2 || outLength != 2 * n || (mode != kStitchLinear && mode != kStitchSmooth)) {
        UpsampleRow(s, n, out, outLength, f, mode == kStitchLinear || mode == kStitchSmooth ? kStitchRepeat : mode);
        return;
    }
    const bool hasLeft = (stitchType & 1) && previousEnd;
    const bool hasRight = (stitchType & 2) != 0;

    // Complete the previous MCU's provisional end with this MCU's first
    // sample; its last source sample becomes the left neighbour.
    JPEGInt16 left = s[0];
    if (hasLeft) {
        if (mode == kStitchLinear) {
            previousEnd[-1] = Average(previousEnd[-1], s[0]);
        } else {
            const JPEGInt16 before = previousEnd[-2], last = previousEnd[-1];
            SmoothPair(before, &last, &s[0], &previousEnd[-2], &previousEnd[-1]);
            left = last;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const bool lastSample = i == n - 1;
        if (mode == kStitchLinear) {
            out[2 * i] = s[i];
            out[2 * i + 1] = lastSample ? s[i] : Average(s[i], s[i + 1]);
            continue;
        }
        if (lastSample && hasRight) {
            // Provisional: the two last source samples, completed by the
            // next MCU.
            out[2 * i] = s[n - 2 >= 0 ? n - 2 : 0];
            out[2 * i + 1] = s[i];
            continue;
        }
        const JPEGInt16 l = i > 0 ? s[i - 1] : left;
        const JPEGInt16 r = lastSample ? s[i] : s[i + 1];
        SmoothPair(l, &s[i], &r, &out[2 * i], &out[2 * i + 1]);
    }
}

template <class T>
void JPEGDecoder<T>::ExpandSubsamples(JPEGInt16* const* current, JPEGInt16* const* previous, uint32_t stitchType) {
    const int32_t maxH = fMaxH, maxV = fMaxV;
    const int32_t width = maxH * 8;
    for (int c = 0; c < fNumComponents && c < 4; ++c) {
        const int32_t h = fComponents[c].h, v = fComponents[c].v;
        if ((h == maxH && v == maxV) || !current[c]) continue;
        const int32_t g = std::max<int32_t>(maxV / v, 1);
        const int32_t sourceLength = h * 8;
        // Bottom to top: a destination row never lies below a source row
        // still to be read, so the plane is expanded in place.
        for (int32_t r = maxV * 8 - 1; r >= 0; --r) {
            const int32_t sr = std::min(r / g, v * 8 - 1);
            JPEGInt16* destEnd = current[c] + intptr_t(r) * width + width;
            const JPEGInt16* sourceEnd = current[c] + intptr_t(sr) * sourceLength + sourceLength;
            JPEGInt16* previousEnd = previous && previous[c] ? previous[c] + intptr_t(r) * width + width : nullptr;
            ExpandRow(destEnd, sourceEnd, h, maxH, int32_t(fStitchMode), previousEnd, stitchType);
        }
    }
}

#define VXJPEG_UPSAMPLE_MEMBERS(R)                                                                              \
    template void JPEGDecoder<R>::SmoothPair(JPEGInt16, const JPEGInt16*, const JPEGInt16*, JPEGInt16*,         \
                                             JPEGInt16*);                                                       \
    template void JPEGDecoder<R>::UpsampleStrip(JPEGInt16* const*, JPEGInt16* const*, int32_t, int32_t);        \
    template void JPEGDecoder<R>::ExpandRow(JPEGInt16*, const JPEGInt16*, int32_t, int32_t, int32_t, JPEGInt16*, \
                                            uint32_t);                                                          \
    template void JPEGDecoder<R>::ExpandSubsamples(JPEGInt16* const*, JPEGInt16* const*, uint32_t);

VXJPEG_UPSAMPLE_MEMBERS(JPEGStreamReaderCache)
VXJPEG_UPSAMPLE_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
