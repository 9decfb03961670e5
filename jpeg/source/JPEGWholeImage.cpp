// Whole-image output. Progressive images and images whose components come
// in separate scans are decoded into one coefficient store per component,
// blocks in MCU order; once every scan is in, the lanes claim MCU rows and
// turn them into pixels column strip by column strip, through the same
// work item as stripe decoding, reading the stores in place.
#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGItemBatch.h"
#include "jpeg/include/JPEGThreadParams.h"
#include "jpeg/include/JPEGThreadPool.h"

namespace VXJPEG::Impl {

namespace {

constexpr uint32_t kStripShares = 8;
constexpr uint32_t kMaxWholeStripWidth = 384;
constexpr uint32_t kBufferUnit = 192;

// Large stores are backed by 2 MiB pages where the system allows it: their
// first touch then faults a few hundred times instead of thousands. Only
// advice; nothing depends on it being taken.
void AdviseLargePages(void* block, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kLarge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

uint32_t RoundUp(uint32_t value, uint32_t unit) { return unit ? (value + unit - 1) / unit * unit : value; }

// Buffers of one output call, released on every way out.
struct OutputBuffers {
    void* blocks[16] = {};
    int used = 0;

    ~OutputBuffers() {
        for (int i = 0; i < used; ++i) Release(blocks[i], kAllocBuffer);
    }
    JPEGInt16* Take(uint64_t samples) {
        uint64_t bytes = 0;
        if (!SizeProduct(samples ? samples : 1, sizeof(JPEGInt16), MemoryLimit(), &bytes)) throw std::bad_alloc();
        void* block = Allocate(size_t(bytes + 64), kAllocBuffer);
        std::memset(block, 0, size_t(bytes + 64));
        blocks[used++] = block;
        return JPEGAlignedStart(block);
    }
};

// The MCU rows of one whole-image output, claimed by the lanes one at a time.
template <class T>
struct WholeImageRows {
    JPEGInt16* stores[4] = {};
    uint32_t width = 0;
    uint32_t rowHeight = 0;  // image rows of an MCU row
    uint32_t m = 0;          // strip width
    uint32_t mcusPerStrip = 0;
    uint32_t mcuCols = 0;
    uint32_t mcuRows = 0;
    uint32_t blocksPerMCU[4] = {};
    std::atomic<uint32_t> next{0};
    std::atomic<uint8_t> failed{0};
};

// One lane: its work item (its own slices) and the shared rows.
template <class T>
struct WholeImageLane : public JPEGAllocator {
    JPEGThreadParams<T>* item = nullptr;
    WholeImageRows<T>* rows = nullptr;

    // Turns claimed rows into pixels until none is left. No exception
    // leaves a lane: a strip that fails is recorded and the others go on,
    // as every strip is independent of the rest.
    static int64_t Run(void* argument, uint32_t) noexcept {
        auto* lane = static_cast<WholeImageLane*>(argument);
        if (!lane || !lane->item || !lane->rows) return 1;
        WholeImageRows<T>& rows = *lane->rows;
        JPEGThreadParams<T>& item = *lane->item;
        for (;;) {
            const uint32_t r = rows.next.fetch_add(1, std::memory_order_relaxed);
            if (r >= rows.mcuRows) break;
            const uint32_t y = r * rows.rowHeight;
            for (uint32_t x = 0, mcu = 0; x < rows.width; x += rows.m, mcu += rows.mcusPerStrip) {
                item.fX = int32_t(x);
                item.fFirstRow = int32_t(y);
                item.fRowOffset = int32_t(y);
                item.fMCUCount = int32_t(std::min(rows.mcusPerStrip, rows.mcuCols - mcu));
                const uint64_t at = uint64_t(r) * rows.mcuCols + mcu;
                for (int k = 0; k < 4; ++k)
                    item.fCoefficients[k] = rows.stores[k] ? rows.stores[k] + at * rows.blocksPerMCU[k] * 64 : nullptr;
                try {
                    item.Process();
                } catch (...) {
                    rows.failed.store(1, std::memory_order_relaxed);
                }
            }
        }
        return 1;
    }
};

// Clearing of the whole-image stores spread over the lanes: the stores
// are one run of bytes, cut into pieces that the lanes claim in turn, so a
// lane that starts late finds less to do instead of holding the caller.
// Clearing is also the stores' first touch: the page faults are spread too.
struct StoreClearing {
    void* const* stores = nullptr;
    const size_t* sizes = nullptr;
    int count = 0;
    uint64_t total = 0;
    std::atomic<uint64_t> next{0};
};

constexpr uint64_t kClearPiece = uint64_t(1) << 20;

struct StoreClearingLane : public JPEGAllocator {
    StoreClearing* shared = nullptr;

    static int64_t Run(void* argument, uint32_t) noexcept {
        StoreClearing& shared = *static_cast<StoreClearingLane*>(argument)->shared;
        for (;;) {
            const uint64_t begin = shared.next.fetch_add(kClearPiece, std::memory_order_relaxed);
            if (begin >= shared.total) break;
            const uint64_t end = std::min(begin + kClearPiece, shared.total);
            uint64_t at = 0;
            for (int c = 0; c < shared.count; ++c) {
                const uint64_t from = std::max(at, begin), to = std::min(at + shared.sizes[c], end);
                if (from < to)
                    std::memset(static_cast<unsigned char*>(shared.stores[c]) + (from - at), 0, size_t(to - from));
                at += shared.sizes[c];
            }
        }
        return 1;
    }
};

// Below this the lanes' hand-over costs more than the clearing.
constexpr uint64_t kLaneClearBytes = 2 * kClearPiece;

}  // namespace

template <class T>
void JPEGDecoder<T>::FreeCoefficientStores() noexcept {
    for (int c = 0; c < 4; ++c) {
        Release(fStores[c], kAllocBuffer);
        fStores[c] = nullptr;
        fStoreStart[c] = nullptr;
    }
    fStoresFilled = 0;
}

template <class T>
int64_t JPEGDecoder<T>::DecodeBufferedScan(uint32_t mode, int32_t pull) {
    try {
        if (!fStoresFilled) {
            FreeCoefficientStores();
            // H x V x (MCU columns x 8 x MCU rows x 8 + 16) + 32 values per
            // component, sized in 64 bits under the codec's cap.
            const uint64_t mcuCols = (uint64_t(fWidth) + 8u * fMaxH - 1) / (8u * fMaxH);
            const uint64_t mcuRows = (uint64_t(fHeight) + 8u * fMaxV - 1) / (8u * fMaxV);
            uint64_t total = 0;
            for (int c = 0; c < fNumComponents && c < 4; ++c) {
                const uint64_t values =
                    uint64_t(fComponents[c].h) * fComponents[c].v * (mcuCols * 8 * mcuRows * 8 + 16) + 32;
                if (values >= (uint64_t(1) << 32)) Throw(kVXJPEGErrNoMemory);
                total += values * sizeof(JPEGInt16);
            }
            if (total > MemoryLimit()) throw std::bad_alloc();
            size_t sizes[4] = {};
            int count = 0;
            for (int c = 0; c < fNumComponents && c < 4; ++c, ++count) {
                const uint64_t values =
                    uint64_t(fComponents[c].h) * fComponents[c].v * (mcuCols * 8 * mcuRows * 8 + 16) + 32;
                sizes[c] = size_t(values * sizeof(JPEGInt16));
                fStores[c] = Allocate(sizes[c], kAllocBuffer);
                AdviseLargePages(fStores[c], sizes[c]);
                fStoreStart[c] = JPEGAlignedStart(fStores[c]);
            }
            // Narrow images are output on the caller alone; so are they cleared.
            const uint32_t lanes = total < kLaneClearBytes || fWidth <= 192
                                       ? 1
                                       : std::max<uint32_t>(1, fActiveWorkOps.start(fActiveWorkOps.context));
            if (lanes == 1) {
                for (int c = 0; c < count; ++c) std::memset(fStores[c], 0, sizes[c]);
            } else {
                StoreClearing clearing;
                clearing.stores = fStores;
                clearing.sizes = sizes;
                clearing.count = count;
                clearing.total = total;
                JPEGItemBatch<StoreClearingLane> shares(lanes);
                for (uint32_t l = 0; l < lanes; ++l) shares[l].shared = &clearing;
                // The last lane runs on the caller once every worker has one.
                for (uint32_t l = 0; l < lanes; ++l)
                    fActiveWorkOps.submit(fActiveWorkOps.context, shares.items[l], StoreClearingLane::Run);
                fActiveWorkOps.waitAll(fActiveWorkOps.context);
            }
            fStoresFilled = 1;
        }
        fBitBuffer = 0;
        fBitCount = 0;
        const int64_t result = fProgressive ? DecodeProgressiveScan(fStoreStart) : DecodeBaselineScan(fStoreStart, pull);
        if (result != 0 && fLastError == 0) fLastError = result;
        (void)mode;
        return result;
    } catch (const Exception& e) {
        fLastError = e.Code();
        return e.Code();
    }
}

template <class T>
int64_t JPEGDecoder<T>::FinishBufferedImage(uint32_t mode, int32_t pull, int64_t result) {
    if (!fStoresFilled) return result;
    try {
        if (fLastError == 0 && fRowsDone < fHeight && (mode & (kModeFull | kModeReduced))) {
            if (fProgressive)
                OutputProgressive(mode, fStoreStart, pull);
            else
                OutputBaseline(mode, fStoreStart, pull);
            result = fLastError;
        } else if (fLastError != 0) {
            result = fLastError;
        }
    } catch (const Exception& e) {
        fLastError = e.Code();
        result = e.Code();
    } catch (...) {
        FreeCoefficientStores();
        throw;
    }
    FreeCoefficientStores();
    return result;
}

template <class T>
bool JPEGDecoder<T>::OutputProgressive(uint32_t mode, JPEGInt16* const* stores, int32_t pull) {
    return OutputWholeImage(mode, stores, pull);
}

template <class T>
bool JPEGDecoder<T>::OutputBaseline(uint32_t mode, JPEGInt16* const* stores, int32_t pull) {
    return OutputWholeImage(mode, stores, pull);
}

template <class T>
bool JPEGDecoder<T>::OutputWholeImage(uint32_t mode, JPEGInt16* const* stores, int32_t pull) {
    // Every frame component, in frame order.
    fScan.count = fNumComponents;
    for (int k = 0; k < fNumComponents && k < 4; ++k) {
        fScan.comps[k].frameIndex = uint8_t(k);
        fScan.comps[k].h = fComponents[k].h;
        fScan.comps[k].v = fComponents[k].v;
    }
    const JPEGStripeGeometry whole = fReduced ? JPEGMakeGeometry(0, 0, fBlocksHigh, fBlocksWide)
                                              : JPEGMakeGeometry(0, 0, fHeight, fWidth);
    if (!CallBeginImage(fReduced ? fBlocksHigh : fHeight, fReduced ? fBlocksWide : fWidth, pull)) {
        fLastError = kVXJPEGErrCallback;
        return false;
    }
    if (fWidth <= 192) fActiveWorkOps = kVXJPEGInlineWorkOps;
    const uint32_t lanes = std::max<uint32_t>(1, fActiveWorkOps.start(fActiveWorkOps.context));
    JPEGWorkItems<T> items(lanes);
    JPEGItemBatch<WholeImageLane<T>> laneRecords(lanes);

    // Strips cut the same way on every machine.
    const uint32_t mcuWidth = 8u * fMaxH;
    const uint32_t m =
        std::min(std::max(RoundUp((uint32_t(fWidth) + kStripShares - 1) / kStripShares, mcuWidth), mcuWidth),
                 kMaxWholeStripWidth);
    const uint32_t M = RoundUp(m, kBufferUnit);
    const uint32_t mcusPerStrip = m / mcuWidth;
    const uint32_t blocksWide = M / 8;
    const uint64_t full = uint64_t(fMaxV) * 64 * blocksWide;
    const uint32_t mcuCols = (uint32_t(fWidth) + mcuWidth - 1) / mcuWidth;

    OutputBuffers buffers;
    JPEGInt16* idct[4] = {};
    JPEGInt16* upsampled[4] = {};
    JPEGInt16* dc[4] = {};
    uint64_t slice[4] = {};
    for (int k = 0; k < fNumComponents && k < 4; ++k) {
        slice[k] = uint64_t(fComponents[k].h) * fComponents[k].v * 64 * (blocksWide / fMaxH);
        if (mode & kModeFull) {
            idct[k] = buffers.Take(lanes * slice[k]);
            if (slice[k] != full) upsampled[k] = buffers.Take(lanes * full);
        }
        if (mode & kModeReduced) dc[k] = buffers.Take(uint64_t(lanes) * fMaxV * blocksWide);
    }

    if (!CallBeginStripe(whole, pull)) {
        fLastError = kVXJPEGErrCallback;
        CallEndImage(pull);
        return false;
    }
    if (mode & kModeBlocks) {
        // Block delivery hands every block over on this thread, MCU by MCU,
        // components in frame order; progressive images too, whose stores
        // are complete only now. No pixels are made.
        JPEGInt16* position[4] = {};
        for (int k = 0; k < 4; ++k) position[k] = stores[k];
        fSlicesClear.store(0, std::memory_order_relaxed);
        fRowsDone = 0;
        for (uint32_t y = 0; y < fHeight; y += 8u * fMaxV) {
            for (uint32_t j = 0; j < mcuCols; ++j)
                for (int k = 0; k < fNumComponents && k < 4; ++k) {
                    const uint32_t perMCU = uint32_t(fComponents[k].h) * fComponents[k].v;
                    for (uint32_t b = 0; b < perMCU; ++b, position[k] += 64)
                        fContentHandler->Block(position[k], uint8_t(k), 1);
                }
            fRowsDone = uint16_t(fRowsDone + std::min<uint32_t>(8u * fMaxV, uint32_t(fHeight) - y));
        }
    } else {
        fRowsDone = 0;
        // Every lane claims whole MCU rows and turns them into pixels strip
        // by strip through its own slices; one wait at the end. Each strip
        // depends only on its own coefficients, so the bytes do not depend
        // on which lane takes which row.
        WholeImageRows<T> rows;
        rows.width = fWidth;
        rows.rowHeight = 8u * fMaxV;
        rows.m = m;
        rows.mcusPerStrip = mcusPerStrip;
        rows.mcuCols = mcuCols;
        rows.mcuRows = (uint32_t(fHeight) + rows.rowHeight - 1) / rows.rowHeight;
        for (int k = 0; k < fNumComponents && k < 4; ++k) {
            rows.stores[k] = stores[k];
            rows.blocksPerMCU[k] = uint32_t(fComponents[k].h) * fComponents[k].v;
        }
        for (uint32_t c = 0; c < lanes; ++c) {
            JPEGThreadParams<T>& item = *items.items[c];
            item.fDecoder = this;
            item.fMode = int32_t(mode);
            item.fStripWidth = int32_t(M);
            item.fBlockSize = 64;
            for (int k = 0; k < fNumComponents && k < 4; ++k) {
                item.fExtents[k] = nullptr;  // every block takes the full transform
                item.fIDCT[k] = idct[k] ? idct[k] + c * slice[k] : nullptr;
                item.fUpsampled[k] = upsampled[k] ? upsampled[k] + c * full : item.fIDCT[k];
                item.fDC[k] = dc[k] ? dc[k] + uint64_t(c) * fMaxV * blocksWide : nullptr;
            }
            laneRecords[c].item = &item;
            laneRecords[c].rows = &rows;
        }
        // The last submission runs on the caller once every worker has one.
        for (uint32_t c = 0; c < lanes; ++c)
            fActiveWorkOps.submit(fActiveWorkOps.context, laneRecords.items[c], WholeImageLane<T>::Run);
        fActiveWorkOps.waitAll(fActiveWorkOps.context);
        if (rows.failed.load()) fLaneFailed.store(1);
        fRowsDone = fHeight;
    }
    if (fLaneFailed.exchange(0) != 0) {
        fLastError = kVXJPEGErrStripe;
        CallEndImage(pull);
        return false;
    }
    if (!CallEndStripe(whole, pull)) {
        fLastError = kVXJPEGErrCallback;
        CallEndImage(pull);
        return false;
    }
    fScanState = 0x48;
    CallEndImage(pull);
    return true;
}

#define VXJPEG_WHOLE_IMAGE_MEMBERS(R)                                                              \
    template void JPEGDecoder<R>::FreeCoefficientStores() noexcept;                               \
    template int64_t JPEGDecoder<R>::DecodeBufferedScan(uint32_t, int32_t);                       \
    template int64_t JPEGDecoder<R>::FinishBufferedImage(uint32_t, int32_t, int64_t);             \
    template bool JPEGDecoder<R>::OutputProgressive(uint32_t, JPEGInt16* const*, int32_t);        \
    template bool JPEGDecoder<R>::OutputBaseline(uint32_t, JPEGInt16* const*, int32_t);           \
    template bool JPEGDecoder<R>::OutputWholeImage(uint32_t, JPEGInt16* const*, int32_t);

VXJPEG_WHOLE_IMAGE_MEMBERS(JPEGStreamReaderCache)
VXJPEG_WHOLE_IMAGE_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
