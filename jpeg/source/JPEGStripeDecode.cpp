// Stripe decoding in column strips. A stripe (one MCU row) is entropy-decoded
// on the caller's thread strip by strip from left to right; each finished
// strip goes to a lane of the pool, which runs the inverse DCT, the chroma
// upsampling and the pixel output for it. Lanes write disjoint slices of the
// strip buffers and disjoint columns of the caller's planes.
//
// The strip width depends on the image only, never on the number of lanes,
// so that the interpolating upsamplers, which treat a strip edge like an
// image edge, give the same bytes on every machine.
#include <algorithm>
#include <cstring>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGInverseDCT.h"
#include "jpeg/include/JPEGThreadParams.h"
#include "jpeg/include/JPEGThreadPool.h"

namespace VXJPEG::Impl {

namespace {

// Shares a stripe is cut into, whatever the lane count.
constexpr uint32_t kStripShares = 8;
constexpr uint32_t kMaxStripWidth = 1536;
constexpr uint32_t kMixedStripUnit = 192;
constexpr uint32_t kInlineWidth = 192;

enum : int { kBufCoefficients = 0, kBufExtents = 1, kBufIDCT = 2, kBufUpsampled = 3, kBufDC = 4 };

uint32_t RoundUp(uint32_t value, uint32_t unit) { return unit ? (value + unit - 1) / unit * unit : value; }

// A buffer of count elements of size bytes from the codec allocator, with
// 64 bytes more so that its aligned start lies inside it; never of size 0.
void* AllocateSlices(uint64_t count, uint64_t size) {
    uint64_t bytes = 0;
    if (!SizeProduct(count ? count : 1, size, MemoryLimit(), &bytes) || bytes + 64 > MemoryLimit())
        throw std::bad_alloc();
    void* block = Allocate(size_t(bytes + 64), kAllocBuffer);
    std::memset(block, 0, size_t(bytes + 64));
    return block;
}

}  // namespace

template <class T>
int64_t JPEGThreadParams<T>::RunWork(void* item, uint32_t) noexcept {
    if (!item) return 1;
    JPEGThreadParams<T> local;
    const auto& given = *static_cast<const JPEGThreadParams<T>*>(item);
    local.fDecoder = given.fDecoder;
    for (int k = 0; k < 4; ++k) {
        local.fExtents[k] = given.fExtents[k];
        local.fCoefficients[k] = given.fCoefficients[k];
        local.fIDCT[k] = given.fIDCT[k];
        local.fUpsampled[k] = given.fUpsampled[k];
        local.fDC[k] = given.fDC[k];
    }
    local.fMode = given.fMode;
    local.fX = given.fX;
    local.fFirstRow = given.fFirstRow;
    local.fRowOffset = given.fRowOffset;
    local.fMCUCount = given.fMCUCount;
    local.fStripWidth = given.fStripWidth;
    local.fBlockSize = given.fBlockSize;
    try {
        local.Process();
    } catch (...) {
        if (local.fDecoder) local.fDecoder->fLaneFailed.store(1);
    }
    return 1;
}

template <class T>
void JPEGThreadParams<T>::Process() {
    JPEGDecoder<T>* d = fDecoder;
    if (!d || fMCUCount <= 0) return;
    const uint32_t mode = uint32_t(fMode);
    if (mode & kModeBlocks) return;  // the blocks went to the content handler
    if (mode & kModeFull) {
        d->InverseDCTStrip(fCoefficients, fExtents, fIDCT, uint32_t(fMCUCount), uint32_t(fStripWidth),
                           uint32_t(fBlockSize));
        d->UpsampleStrip(fIDCT, fUpsampled, fMCUCount, fStripWidth);
        d->WriteStrip(fUpsampled, fX, fFirstRow, fRowOffset, fMCUCount, fStripWidth);
    } else if (mode & kModeReduced) {
        d->ExtractDCStrip(fCoefficients, fDC, fMCUCount, fStripWidth);
        d->WriteReducedStrip(fDC, fX / 8, fRowOffset / 8, fMCUCount, fStripWidth);
    }
}

template <class T>
JPEGStripeGeometry JPEGDecoder<T>::ComputeStripeGeometry(uint32_t* rows) const noexcept {
    uint32_t first = 0, count = 0, width = 0, advance = 0;
    if (fStripeMode) {
        const uint32_t band = 8u * fMaxV;
        advance = fRowsDone < fHeight ? std::min<uint32_t>(band, uint32_t(fHeight) - fRowsDone) : 0;
        if (fReduced) {
            first = fRowsDone / 8u;
            count = first < fBlocksHigh ? std::min<uint32_t>(fMaxV, uint32_t(fBlocksHigh) - first) : 0;
            width = fBlocksWide;
        } else {
            first = fRowsDone;
            count = advance;
            width = fWidth;
        }
    } else {
        advance = fHeight;
        first = fReduced ? 0 : fRowsDone;
        count = fReduced ? fBlocksHigh : fHeight;
        width = fReduced ? fBlocksWide : fWidth;
    }
    if (rows) *rows = advance;
    return JPEGMakeGeometry(uint16_t(first), 0, uint16_t(count), uint16_t(width));
}

template <class T>
uint32_t JPEGDecoder<T>::StripWidth() const noexcept {
    const uint32_t mcuWidth = 8u * fMaxH;
    const uint32_t share = (uint32_t(fWidth) + kStripShares - 1) / kStripShares;
    uint32_t m = std::max(RoundUp(share, mcuWidth), mcuWidth);
    m = std::min(m, kMaxStripWidth);
    bool mixed = false;
    for (int i = 1; i < fScan.count && i < 4; ++i) {
        const JPEGFrameComponent& a = fComponents[fScan.comps[0].frameIndex & 3];
        const JPEGFrameComponent& b = fComponents[fScan.comps[i].frameIndex & 3];
        if (a.h != b.h || a.v != b.v) mixed = true;
    }
    if (mixed) m = RoundUp(m, kMixedStripUnit);
    return m;
}

template <class T>
void JPEGDecoder<T>::InverseDCTBlock(JPEGInt16* dst, const JPEGInt16* coefficients, int component, uint32_t stride,
                                     int32_t extent) {
    const int32_t* multipliers = fQuant[fComponents[component & 3].tq & 3].fixed;
    const int32_t rowStride = int32_t(stride);
    if (extent < 2)
        InverseDCT8x8DCOnly(dst, coefficients, rowStride, multipliers);
    else if (extent <= 3)
        InverseDCT8x8Top2x2(dst, coefficients, rowStride, multipliers);
    else if (extent <= 10)
        InverseDCT8x8Top4x4(dst, coefficients, rowStride, multipliers);
    else
        InverseDCT8x8(dst, coefficients, rowStride, multipliers);
}

template <class T>
void JPEGDecoder<T>::InverseDCTStrip(JPEGInt16* const* coefficients, int32_t* const* extents,
                                     JPEGInt16* const* idct, uint32_t mcuCount, uint32_t stripWidth,
                                     uint32_t blockSize) {
    for (int s = 0; s < fScan.count && s < 4; ++s) {
        const int t = fScan.comps[s].frameIndex & 3;
        const uint32_t h = fComponents[t].h, v = fComponents[t].v;
        const uint32_t rowLength = stripWidth / (fMaxH / h);
        const JPEGInt16* block = coefficients[t];
        const int32_t* extent = extents ? extents[t] : nullptr;
        JPEGInt16* out = idct[t];
        if (!block || !out) continue;
        for (uint32_t j = 0; j < mcuCount; ++j)
            for (uint32_t k = 0; k < v; ++k)
                for (uint32_t i = 0; i < h; ++i) {
                    JPEGInt16* dst = out + j * 8 * h + k * 8 * rowLength + i * 8;
                    InverseDCTBlock(dst, block, t, rowLength, extent ? *extent++ : 64);
                    block += blockSize;
                }
    }
}

template <class T>
bool JPEGDecoder<T>::DecodeStripeInStrips(uint32_t mode, JPEGInt16* const* coefficients, JPEGInt16* const* idct,
                                          JPEGInt16* const* upsampled, JPEGInt16* const* dc, uint32_t stripWidth) {
    const uint32_t lanes = std::max<uint32_t>(1, fActiveWorkOps.start(fActiveWorkOps.context));
    const uint32_t m = stripWidth;
    const uint32_t n = (m / 8) / fMaxH;
    const uint32_t band = uint32_t(fMaxV) * 64 * (m / 8);
    const uint32_t dcBand = uint32_t(fMaxV) * (m / 8);
    JPEGWorkItems<T> items(lanes);
    for (int s = 0; s < fScan.count && s < 4; ++s) {
        const int t = fScan.comps[s].frameIndex & 3;
        if (fWorkBuffers[kBufExtents][t])
            std::memset(fWorkBuffers[kBufExtents][t], 0, sizeof(int32_t) * (uint64_t(lanes) * fWorkSizes[t] / 64));
    }
    auto point = [&](uint32_t c) {
        JPEGThreadParams<T>& item = items[c];
        item.fDecoder = this;
        item.fMode = int32_t(mode);
        item.fStripWidth = int32_t(m);
        item.fBlockSize = 64;
        item.fFirstRow = fRowsDone;
        item.fRowOffset = 0;
        for (int s = 0; s < fScan.count && s < 4; ++s) {
            const int t = fScan.comps[s].frameIndex & 3;
            const uint64_t slice = fWorkSizes[t];
            item.fCoefficients[t] = coefficients[t] ? coefficients[t] + c * slice : nullptr;
            item.fExtents[t] =
                fWorkBuffers[kBufExtents][t] ? static_cast<int32_t*>(fWorkBuffers[kBufExtents][t]) + c * (slice / 64)
                                             : nullptr;
            item.fIDCT[t] = idct[t] ? idct[t] + c * slice : nullptr;
            // A component at full resolution is upsampled in place.
            item.fUpsampled[t] = upsampled[t] ? upsampled[t] + uint64_t(c) * band : item.fIDCT[t];
            item.fDC[t] = dc[t] ? dc[t] + uint64_t(c) * dcBand : nullptr;
        }
    };
    uint32_t c = 0;
    auto waitIfBusy = [&] {
        if (c > 0) fActiveWorkOps.waitAll(fActiveWorkOps.context);
    };
    try {
        point(0);
        const uint32_t fullEnd = m * (uint32_t(fWidth) / m);
        uint32_t x = 0;
        for (; x < fullEnd; x += m) {
            if (!DecodeMCURow(items[c].fCoefficients, items[c].fExtents, int32_t(n))) {
                waitIfBusy();
                return false;
            }
            items[c].fX = int32_t(x);
            items[c].fMCUCount = int32_t(n);
            fActiveWorkOps.submit(fActiveWorkOps.context, items.items[c], JPEGThreadParams<T>::RunWork);
            if (++c == lanes) {
                fActiveWorkOps.waitAll(fActiveWorkOps.context);
                c = 0;
            }
            point(c);
        }
        const uint32_t mcuWidth = 8u * fMaxH;
        const uint32_t rest = (uint32_t(fWidth) - x + mcuWidth - 1) / mcuWidth;
        if (rest > 0) {
            if (!DecodeMCURow(items[c].fCoefficients, items[c].fExtents, int32_t(rest))) {
                waitIfBusy();
                return false;
            }
            items[c].fX = int32_t(x);
            items[c].fMCUCount = int32_t(rest);
            fActiveWorkOps.submit(fActiveWorkOps.context, items.items[c], JPEGThreadParams<T>::RunWork);
            ++c;
        }
        waitIfBusy();
    } catch (...) {
        waitIfBusy();
        throw;
    }
    return fLaneFailed.exchange(0) == 0;
}

template <class T>
int64_t JPEGDecoder<T>::DecodeStripes(uint32_t mode, int32_t pull) {
    try {
        if (fWidth <= kInlineWidth) fActiveWorkOps = kVXJPEGInlineWorkOps;
        const uint32_t lanes = std::max<uint32_t>(1, fActiveWorkOps.start(fActiveWorkOps.context));
        const uint32_t m = StripWidth();
        if (!fStripLanes) {
            const uint32_t blocksWide = m / 8;
            const uint64_t full = uint64_t(fMaxV) * 64 * blocksWide;
            for (int s = 0; s < fScan.count && s < 4; ++s) {
                const int t = fScan.comps[s].frameIndex & 3;
                const uint64_t slice = uint64_t(fComponents[t].v) * 64 * (blocksWide / (fMaxH / fComponents[t].h));
                fWorkSizes[t] = slice;
                fWorkBuffers[kBufCoefficients][t] = AllocateSlices(lanes * slice, sizeof(JPEGInt16));
                fWorkBuffers[kBufExtents][t] = AllocateSlices(lanes * slice / 64, sizeof(int32_t));
                if (mode & kModeFull) {
                    fWorkBuffers[kBufIDCT][t] = AllocateSlices(lanes * slice, sizeof(JPEGInt16));
                    if (slice != full) fWorkBuffers[kBufUpsampled][t] = AllocateSlices(lanes * full, sizeof(JPEGInt16));
                }
                if (mode & kModeReduced)
                    fWorkBuffers[kBufDC][t] = AllocateSlices(uint64_t(lanes) * fMaxV * blocksWide, sizeof(JPEGInt16));
            }
            fStripLanes = lanes;
            fStripBufferWidth = m;
        }
        JPEGInt16* coefficients[4] = {};
        JPEGInt16* idct[4] = {};
        JPEGInt16* upsampled[4] = {};
        JPEGInt16* dc[4] = {};
        for (int t = 0; t < 4; ++t) {
            if (fWorkBuffers[kBufCoefficients][t]) coefficients[t] = JPEGAlignedStart(fWorkBuffers[kBufCoefficients][t]);
            if (fWorkBuffers[kBufIDCT][t]) idct[t] = JPEGAlignedStart(fWorkBuffers[kBufIDCT][t]);
            if (fWorkBuffers[kBufUpsampled][t]) upsampled[t] = JPEGAlignedStart(fWorkBuffers[kBufUpsampled][t]);
            if (fWorkBuffers[kBufDC][t]) dc[t] = JPEGAlignedStart(fWorkBuffers[kBufDC][t]);
        }
        if (fRowsDone == 0) {
            // Zero predictors and a full restart interval; no restart marker
            // is looked for after the scan's last MCU.
            const uint64_t mcuCols = (uint64_t(fWidth) + 8u * fMaxH - 1) / (8u * fMaxH);
            const uint64_t mcuRows = (uint64_t(fHeight) + 8u * fMaxV - 1) / (8u * fMaxV);
            BeginScanDecoding(mcuCols * mcuRows);
        }
        bool ok = true;
        const uint16_t beginRows = fReduced ? fMaxV : uint16_t(8u * fMaxV);
        const uint16_t beginWidth = fReduced ? fBlocksWide : fWidth;
        if (!CallBeginImage(beginRows, beginWidth, pull)) {
            fLastError = kVXJPEGErrCallback;
            ok = false;
        } else if (fHeight != 0) {
            // The lanes the buffers were sized for bound the lanes used.
            if (lanes > fStripLanes) fActiveWorkOps = kVXJPEGInlineWorkOps;
            for (;;) {
                uint32_t rows = 0;
                const JPEGStripeGeometry geometry = ComputeStripeGeometry(&rows);
                if (rows == 0) break;
                if (!CallBeginStripe(geometry, pull)) {
                    fLastError = kVXJPEGErrCallback;
                    ok = false;
                    break;
                }
                if (!DecodeStripeInStrips(mode, coefficients, idct, upsampled, dc, fStripBufferWidth & ~7u)) {
                    fLastError = kVXJPEGErrStripe;
                    ok = false;
                    break;
                }
                // A damaged stream is never handed out as if it decoded.
                if (fLastError != 0) {
                    ok = false;
                    break;
                }
                fRowsDone = uint16_t(fRowsDone + rows);
                if (!CallEndStripe(geometry, pull)) {
                    fLastError = kVXJPEGErrCallback;
                    ok = false;
                    break;
                }
                if (pull || fRowsDone >= fHeight) break;
            }
        }
        CallEndImage(pull);
        fScanState = 0x48;
        return ok ? 1 : 0;
    } catch (const Exception& e) {
        fLastError = e.Code();
        return 0;
    }
}

#define VXJPEG_STRIPE_MEMBERS(R)                                                                                   \
    template struct JPEGThreadParams<R>;                                                                          \
    template JPEGStripeGeometry JPEGDecoder<R>::ComputeStripeGeometry(uint32_t*) const noexcept;                  \
    template uint32_t JPEGDecoder<R>::StripWidth() const noexcept;                                                \
    template void JPEGDecoder<R>::InverseDCTBlock(JPEGInt16*, const JPEGInt16*, int, uint32_t, int32_t);          \
    template void JPEGDecoder<R>::InverseDCTStrip(JPEGInt16* const*, int32_t* const*, JPEGInt16* const*, uint32_t, \
                                                  uint32_t, uint32_t);                                            \
    template bool JPEGDecoder<R>::DecodeStripeInStrips(uint32_t, JPEGInt16* const*, JPEGInt16* const*,            \
                                                       JPEGInt16* const*, JPEGInt16* const*, uint32_t);           \
    template int64_t JPEGDecoder<R>::DecodeStripes(uint32_t, int32_t);

VXJPEG_STRIPE_MEMBERS(JPEGStreamReaderCache)
VXJPEG_STRIPE_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
