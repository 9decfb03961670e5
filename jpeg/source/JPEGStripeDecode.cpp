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
#include "jpeg/include/JPEGKeptBuffers.h"
#include "jpeg/include/JPEGStripeRing.h"
#include "jpeg/include/JPEGThreadParams.h"
#include "jpeg/include/JPEGThreadPool.h"

namespace VXJPEG::Impl {

namespace {

// Shares a stripe is cut into, whatever the lane count.
constexpr uint32_t kStripShares = 8;
constexpr uint32_t kMaxStripWidth = 1536;
constexpr uint32_t kMixedStripUnit = 192;
constexpr uint32_t kInlineWidth = 192;

uint32_t RoundUp(uint32_t value, uint32_t unit) { return unit ? (value + unit - 1) / unit * unit : value; }

// A buffer of count elements of size bytes from the codec allocator, with
// 64 bytes more so that its aligned start lies inside it; never of size 0.
// Buffers whose every byte is written before it is read need no zeroing;
// buffers of samples or coefficients are always cleared, since the strip
// slices must start clear (fSlicesClear).
// A block kept from an earlier decoder is taken when one fits; it is
// cleared whole unless known clear, so that it can be kept clear again.
void* AllocateSlices(JPEGKeptBuffers* kept, uint64_t count, uint64_t size, bool zero = true) {
    uint64_t bytes = 0;
    if (!SizeProduct(count ? count : 1, size, MemoryLimit(), &bytes) || bytes + 64 > MemoryLimit())
        throw std::bad_alloc();
    bool clear = false;
    void* block = kept ? kept->Take(bytes + 64, &clear) : nullptr;
    if (!block) block = Allocate(size_t(bytes + 64), kAllocBuffer);
    if ((zero || size == sizeof(JPEGInt16)) && !clear) std::memset(block, 0, size_t(BlockBytes(block)));
    return block;
}

// Clears the coefficients an extent allows (see InverseDCTForExtent).
inline void ClearBlock(JPEGInt16* block, int32_t extent) {
    if (extent < 2) {
        block[0] = 0;
    } else if (extent <= 3) {
        block[0] = block[1] = block[8] = block[9] = 0;
    } else if (extent <= 10) {
        for (int r = 0; r < 4; ++r) std::memset(block + 8 * r, 0, 4 * sizeof(JPEGInt16));
    } else {
        std::memset(block, 0, 64 * sizeof(JPEGInt16));
    }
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
    local.fOutput = given.fOutput;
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
    // Only the full transform clears the slices it reads.
    if ((mode & kModeBlocks) || !(mode & kModeFull)) d->fSlicesClear.store(0, std::memory_order_relaxed);
    if (mode & kModeBlocks) return;  // the blocks went to the content handler
    if (mode & kModeFull) {
        d->InverseDCTStrip(fCoefficients, fExtents, fIDCT, uint32_t(fMCUCount), uint32_t(fStripWidth),
                           uint32_t(fBlockSize));
        const JPEGStripeDestination& output = fOutput ? *fOutput : d->Destination();
        const int32_t pixels = std::min<int32_t>(int32_t(d->fWidth) - fX, fMCUCount * d->fMaxH * 8);
        const int32_t rows = std::min<int32_t>(int32_t(d->fHeight) - fFirstRow, d->fMaxV * 8);
        if (!d->WriteHalfChromaStrip(output, fIDCT, pixels, rows, fStripWidth, fX, fRowOffset)) {
            d->UpsampleStrip(fIDCT, fUpsampled, fMCUCount, fStripWidth);
            d->WritePixelsTo(output, fUpsampled, pixels, rows, fStripWidth, fX, fRowOffset);
        }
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
        JPEGInt16* block = coefficients[t];
        const int32_t* extent = extents ? extents[t] : nullptr;
        JPEGInt16* out = idct[t];
        if (!block || !out) continue;
        // Blocks with extents are strip slices: what the block decoder set
        // lies inside the region its extent selects, and is cleared here
        // for the next strip. Blocks without (the whole-image stores) stay.
        for (uint32_t j = 0; j < mcuCount; ++j)
            for (uint32_t k = 0; k < v; ++k)
                for (uint32_t i = 0; i < h; ++i) {
                    JPEGInt16* dst = out + j * 8 * h + k * 8 * rowLength + i * 8;
                    if (extent) {
                        const int32_t e = *extent++;
                        InverseDCTBlock(dst, block, t, rowLength, e);
                        ClearBlock(block, e);
                    } else {
                        InverseDCTBlock(dst, block, t, rowLength, InverseDCTExtentOf(block));
                    }
                    block += blockSize;
                }
    }
}

namespace {
constexpr uint32_t kBatchClosed = 1u << 31;
// Stripes the ring holds beyond one per lane: slack for lanes that wake late.
constexpr uint32_t kRingSlack = 4;
}  // namespace

template <class T>
int64_t JPEGThreadParams<T>::RunBatch(void* lane, uint32_t) noexcept {
    auto* item = static_cast<JPEGThreadParams<T>*>(lane);
    if (item && item->fDecoder) item->fDecoder->RunBatchItems(*item, true);
    return 1;
}

template <class T>
void JPEGDecoder<T>::RunBatchItems(JPEGThreadParams<T>& lane, bool wait) {
    // A lane takes a whole stripe once all its strips are decoded (or, at
    // the batch's end, what was decoded of it): items of some hundred
    // microseconds and one wake-up per stripe.
    const StripBatch& batch = *fBatch;
    const uint32_t S = batch.strips;
    for (;;) {
        const uint32_t state = fBatchReady.load(std::memory_order_acquire);
        const uint32_t ready = state & ~kBatchClosed;
        uint32_t stripe = fBatchNext.load(std::memory_order_relaxed);
        const uint32_t first = stripe * S;
        if (ready >= first + S || ((state & kBatchClosed) && first < ready)) {
            if (!fBatchNext.compare_exchange_weak(stripe, stripe + 1, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed))
                continue;
            const uint32_t end = std::min(first + S, ready);
            for (uint32_t item = first; item < end; ++item) {
                const uint32_t strip = item - first;
                batch.ItemSlices(item, lane.fCoefficients, lane.fExtents, false);
                lane.fX = int32_t(strip * batch.stripWidth);
                lane.fMCUCount = int32_t(batch.MCUsOf(strip));
                lane.fFirstRow = int32_t(batch.firstRow + stripe * batch.stripeRows);
                lane.fRowOffset = int32_t(stripe * batch.stripeRows);
                try {
                    lane.Process();
                } catch (...) {
                    fSlicesClear.store(0, std::memory_order_relaxed);
                    uint32_t failed = fBatchFailedItem.load();
                    while (item < failed && !fBatchFailedItem.compare_exchange_weak(failed, item)) {
                    }
                }
            }
            continue;
        }
        if ((state & kBatchClosed) || !wait) return;
        fBatchReady.wait(state, std::memory_order_acquire);
    }
}

template <class T>
void JPEGDecoder<T>::DecodeBatch(uint32_t mode, uint32_t stripes, StripBatch& batch) {
    const uint32_t S = batch.strips;
    batch.mode = mode;
    batch.goodStripes = 0;
    batch.failColumns = -1;
    batch.stripeFailed = false;
    fBatch = &batch;
    fBatchNext.store(0);
    fBatchReady.store(0);
    fBatchFailedItem.store(UINT32_MAX);
    JPEGWorkItems<T>& lanes = *batch.lanes;
    uint32_t submitted = 0;
    uint32_t decoded = 0;
    auto close = [&] {
        fBatchReady.store(decoded | kBatchClosed, std::memory_order_release);
        fBatchReady.notify_all();
    };
    try {
        // The other lanes wait for strips while this one decodes them.
        for (uint32_t l = 1; l < batch.laneCount; ++l, ++submitted)
            fActiveWorkOps.submit(fActiveWorkOps.context, lanes.items[l], JPEGThreadParams<T>::RunBatch);
        for (uint32_t b = 0; b < stripes && batch.failColumns < 0; ++b) {
            for (uint32_t s = 0; s < S; ++s) {
                const uint32_t i = b * S + s;
                JPEGInt16* coefficients[4];
                int32_t* extents[4];
                batch.ItemSlices(i, coefficients, extents, true);
                if (!DecodeMCURow(coefficients, extents, int32_t(batch.MCUsOf(s)))) {
                    batch.failColumns = int32_t(s * batch.stripWidth);
                    batch.stripeFailed = true;
                    break;
                }
                decoded = i + 1;
                fBatchReady.store(decoded, std::memory_order_release);
            }
            if (batch.failColumns >= 0) break;
            // A whole stripe for one lane.
            if (submitted)
                fBatchReady.notify_one();
            else
                RunBatchItems(lanes[0], false);
            // A damaged stream is never handed out as if it decoded.
            if (fLastError != 0) {
                batch.failColumns = int32_t(fWidth);
                break;
            }
            ++batch.goodStripes;
        }
    } catch (...) {
        close();
        RunBatchItems(lanes[0], true);
        if (submitted) fActiveWorkOps.waitAll(fActiveWorkOps.context);
        fBatch = nullptr;
        throw;
    }
    close();
    RunBatchItems(lanes[0], true);
    if (submitted) fActiveWorkOps.waitAll(fActiveWorkOps.context);
    fBatch = nullptr;
    const uint32_t failed = fBatchFailedItem.load();
    if (failed != UINT32_MAX && failed / S <= batch.goodStripes) {
        batch.goodStripes = failed / S;
        batch.failColumns = int32_t((failed % S) * batch.stripWidth);
        batch.stripeFailed = true;
    }
}

template <class T>
void JPEGDecoder<T>::PrepareStripWork(uint32_t mode, uint32_t laneCount, StripBatch& batch, JPEGWorkItems<T>& lanes) {
    const uint32_t stripWidth = fStripBufferWidth & ~7u;
    const uint32_t blocksWide = stripWidth / 8;
    const uint32_t band = uint32_t(fMaxV) * 64 * blocksWide;
    const uint32_t dcBand = uint32_t(fMaxV) * blocksWide;
    batch.strips = (uint32_t(fWidth) + stripWidth - 1) / stripWidth;
    batch.fullStrips = uint32_t(fWidth) / stripWidth;
    batch.stripWidth = stripWidth;
    batch.mcusPerStrip = (stripWidth / 8) / fMaxH;
    {
        const uint32_t mcuWidth = 8u * fMaxH;
        batch.restMCUs = (uint32_t(fWidth) - batch.fullStrips * stripWidth + mcuWidth - 1) / mcuWidth;
    }
    batch.stripeRows = 8u * fMaxV;
    batch.lanes = &lanes;
    batch.laneCount = laneCount;
    for (uint32_t l = 0; l < laneCount; ++l) {
        JPEGThreadParams<T>& lane = lanes[l];
        lane.fDecoder = this;
        lane.fMode = int32_t(mode);
        lane.fStripWidth = int32_t(stripWidth);
        lane.fBlockSize = 64;
    }
    for (int s = 0; s < fScan.count && s < 4; ++s) {
        const int t = fScan.comps[s].frameIndex & 3;
        const uint64_t slice = fWorkSizes[t];
        batch.slice[t] = slice;
        if (fWorkBuffers[kBufCoefficients][t])
            batch.coefficients[t] = JPEGAlignedStart(fWorkBuffers[kBufCoefficients][t]);
        if (fWorkBuffers[kBufExtents][t])
            batch.extents[t] = reinterpret_cast<int32_t*>(JPEGAlignedStart(fWorkBuffers[kBufExtents][t]));
        JPEGInt16* idct = fWorkBuffers[kBufIDCT][t] ? JPEGAlignedStart(fWorkBuffers[kBufIDCT][t]) : nullptr;
        JPEGInt16* upsampled =
            fWorkBuffers[kBufUpsampled][t] ? JPEGAlignedStart(fWorkBuffers[kBufUpsampled][t]) : nullptr;
        JPEGInt16* dc = fWorkBuffers[kBufDC][t] ? JPEGAlignedStart(fWorkBuffers[kBufDC][t]) : nullptr;
        for (uint32_t l = 0; l < laneCount; ++l) {
            JPEGThreadParams<T>& lane = lanes[l];
            lane.fIDCT[t] = idct ? idct + l * slice : nullptr;
            // A component at full resolution is upsampled in place.
            lane.fUpsampled[t] = upsampled ? upsampled + uint64_t(l) * band : lane.fIDCT[t];
            lane.fDC[t] = dc ? dc + uint64_t(l) * dcBand : nullptr;
        }
    }
}

template <class T>
int64_t JPEGDecoder<T>::DecodeStripes(uint32_t mode, int32_t pull) {
    try {
        if (fWidth <= kInlineWidth) fActiveWorkOps = kVXJPEGInlineWorkOps;
        const uint32_t lanes = std::max<uint32_t>(1, fActiveWorkOps.start(fActiveWorkOps.context));
        const uint32_t m = StripWidth();
        const uint32_t stripeRows = 8u * fMaxV;
        const uint32_t strips = (uint32_t(fWidth) + m - 1) / m;
        if (!fStripLanes) {
            const uint32_t blocksWide = m / 8;
            const uint64_t full = uint64_t(fMaxV) * 64 * blocksWide;
            // Several lanes work through a ring of stripes decoded ahead of
            // the caller: a stripe per lane and some slack, as the memory
            // cap comfortably allows.
            uint32_t slots = 1;
            const uint32_t P = RingPixelBytes();
            if (lanes > 1 && (mode & kModeFull) && !(mode & kModeBlocks) && fStripeMode) {
                const uint64_t stripePixels = uint64_t(fWidth) * stripeRows;
                const uint32_t total = (uint32_t(fHeight) + stripeRows - 1) / stripeRows;
                slots = std::min<uint32_t>({lanes + kRingSlack, total, StripeRing::kMaxSlots});
                uint64_t perStripe = stripePixels * P;
                for (int s = 0; s < fScan.count && s < 4; ++s) {
                    const int t = fScan.comps[s].frameIndex & 3;
                    const uint64_t slice = uint64_t(fComponents[t].v) * 64 * (blocksWide / (fMaxH / fComponents[t].h));
                    perStripe += uint64_t(strips) * (slice * sizeof(JPEGInt16) + slice / 64 * sizeof(int32_t));
                }
                while (slots > 1 && perStripe * slots > MemoryLimit() / 4) --slots;
                if (slots < 2) slots = 1;
            }
            const uint64_t items = uint64_t(strips) * slots;
            JPEGKeptBuffers* kept = KeptBuffersOf(fWorkOps);
            for (int s = 0; s < fScan.count && s < 4; ++s) {
                const int t = fScan.comps[s].frameIndex & 3;
                const uint64_t slice = uint64_t(fComponents[t].v) * 64 * (blocksWide / (fMaxH / fComponents[t].h));
                fWorkSizes[t] = slice;
                // Each item's blocks are cleared as its strip is decoded.
                fWorkBuffers[kBufCoefficients][t] = AllocateSlices(kept, items * slice, sizeof(JPEGInt16), false);
                fWorkBuffers[kBufExtents][t] = AllocateSlices(kept, items * slice / 64, sizeof(int32_t));
                if (mode & kModeFull) {
                    fWorkBuffers[kBufIDCT][t] = AllocateSlices(kept, lanes * slice, sizeof(JPEGInt16));
                    if (slice != full) fWorkBuffers[kBufUpsampled][t] = AllocateSlices(kept, lanes * full, sizeof(JPEGInt16));
                }
                if (mode & kModeReduced)
                    fWorkBuffers[kBufDC][t] = AllocateSlices(kept, uint64_t(lanes) * fMaxV * blocksWide, sizeof(JPEGInt16));
            }
            if (slots > 1)
                fWorkBuffers[kBufPixels][0] =
                    AllocateSlices(kept, uint64_t(slots) * stripeRows * fWidth * P, sizeof(uint8_t), false);
            fStripLanes = lanes;
            fStripBufferWidth = m;
            fRingSlots = slots;
        }
        // The lanes the buffers were sized for bound the lanes used.
        if (lanes > fStripLanes) fActiveWorkOps = kVXJPEGInlineWorkOps;
        const uint32_t laneCount = std::max<uint32_t>(1, fActiveWorkOps.start(fActiveWorkOps.context));
        const bool ring = fRingSlots > 1;
        JPEGWorkItems<T> lanesItems(ring ? 1 : laneCount);
        StripBatch batch;
        if (!ring) PrepareStripWork(mode, laneCount, batch, lanesItems);
        if (fRowsDone == 0) {
            // Zero predictors and a full restart interval; no restart marker
            // is looked for after the scan's last MCU.
            StopRing();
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
            for (;;) {
                uint32_t rows = 0;
                const JPEGStripeGeometry geometry = ComputeStripeGeometry(&rows);
                if (rows == 0) break;
                if (!CallBeginStripe(geometry, pull)) {
                    fLastError = kVXJPEGErrCallback;
                    ok = false;
                    break;
                }
                bool decoded = true;
                if (ring) {
                    decoded = DecodeRingStripe(mode, rows, laneCount);
                } else {
                    batch.firstRow = fRowsDone;
                    DecodeBatch(mode, 1, batch);
                    decoded = !batch.stripeFailed;
                }
                if (!decoded) {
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
        // Lanes run on between the caller's stripe calls, never past a
        // failed one or the image's end.
        if (!ok || fRowsDone >= fHeight) StopRing();
        CallEndImage(pull);
        fScanState = 0x48;
        return ok ? 1 : 0;
    } catch (const Exception& e) {
        StopRing();
        fBatch = nullptr;
        fLastError = e.Code();
        return 0;
    } catch (...) {
        StopRing();
        fBatch = nullptr;
        throw;
    }
}

template <class T>
void JPEGDecoder<T>::KeepWorkBuffers() noexcept {
    JPEGKeptBuffers* kept = KeptBuffersOf(fWorkOps);
    if (!kept) return;
    // The transform clears each slice it reads; a fault, a stripe left
    // unreconstructed or output without the transform leaves blocks behind.
    const bool clear = fSlicesClear.load(std::memory_order_relaxed) != 0 && !fRing;
    for (int row = 0; row < 6; ++row)
        for (auto*& buffer : fWorkBuffers[row]) {
            kept->Keep(buffer, row == kBufCoefficients && clear);
            buffer = nullptr;
        }
}

#define VXJPEG_STRIPE_MEMBERS(R)                                                                                   \
    template struct JPEGThreadParams<R>;                                                                          \
    template JPEGStripeGeometry JPEGDecoder<R>::ComputeStripeGeometry(uint32_t*) const noexcept;                  \
    template uint32_t JPEGDecoder<R>::StripWidth() const noexcept;                                                \
    template void JPEGDecoder<R>::InverseDCTBlock(JPEGInt16*, const JPEGInt16*, int, uint32_t, int32_t);          \
    template void JPEGDecoder<R>::InverseDCTStrip(JPEGInt16* const*, int32_t* const*, JPEGInt16* const*, uint32_t, \
                                                  uint32_t, uint32_t);                                            \
    template void JPEGDecoder<R>::RunBatchItems(JPEGThreadParams<R>&, bool);                                     \
    template void JPEGDecoder<R>::DecodeBatch(uint32_t, uint32_t, StripBatch&);                                   \
    template void JPEGDecoder<R>::PrepareStripWork(uint32_t, uint32_t, StripBatch&, JPEGWorkItems<R>&);          \
    template int64_t JPEGDecoder<R>::DecodeStripes(uint32_t, int32_t);                                         \
    template void JPEGDecoder<R>::KeepWorkBuffers() noexcept;

VXJPEG_STRIPE_MEMBERS(JPEGStreamReaderCache)
VXJPEG_STRIPE_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
