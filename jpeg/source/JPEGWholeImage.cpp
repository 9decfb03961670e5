// Whole-image output. Progressive images and images whose components come
// in separate scans are decoded into one coefficient store per component,
// blocks in MCU order; once every scan is in, the stores are turned into
// pixels MCU row by MCU row in column strips on the lanes, through the same
// work item as stripe decoding, reading the stores in place.
#include <algorithm>
#include <cstring>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGThreadParams.h"
#include "jpeg/include/JPEGThreadPool.h"

namespace VXJPEG::Impl {

namespace {

constexpr uint32_t kStripShares = 8;
constexpr uint32_t kMaxWholeStripWidth = 384;
constexpr uint32_t kBufferUnit = 192;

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
            for (int c = 0; c < fNumComponents && c < 4; ++c) {
                const uint64_t values =
                    uint64_t(fComponents[c].h) * fComponents[c].v * (mcuCols * 8 * mcuRows * 8 + 16) + 32;
                const size_t bytes = size_t(values * sizeof(JPEGInt16));
                fStores[c] = Allocate(bytes, kAllocBuffer);
                std::memset(fStores[c], 0, bytes);
                fStoreStart[c] = JPEGAlignedStart(fStores[c]);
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
    // Position of each component in its store, advanced by whole MCUs.
    JPEGInt16* position[4] = {};
    for (int k = 0; k < 4; ++k) position[k] = stores[k];
    uint32_t c = 0;
    auto waitAll = [&] {
        if (c > 0) fActiveWorkOps.waitAll(fActiveWorkOps.context);
        c = 0;
    };
    try {
        fRowsDone = 0;
        uint32_t mcuRow = 0;
        for (uint32_t y = 0; y < fHeight; y += 8u * fMaxV, ++mcuRow) {
            const uint32_t rows = std::min<uint32_t>(8u * fMaxV, uint32_t(fHeight) - y);
            for (uint32_t x = 0, mcu = 0; x < fWidth; x += m, mcu += mcusPerStrip) {
                const uint32_t count = std::min(mcusPerStrip, mcuCols - mcu);
                JPEGThreadParams<T>& item = *items.items[c];
                item.fDecoder = this;
                item.fMode = int32_t(mode);
                item.fX = int32_t(x);
                item.fFirstRow = fRowsDone;
                item.fRowOffset = fRowsDone;
                item.fMCUCount = int32_t(count);
                item.fStripWidth = int32_t(M);
                item.fBlockSize = 64;
                // Block delivery hands every block over on this thread, MCU
                // by MCU, components in frame order; progressive images too,
                // whose stores are complete only now.
                if (mode & kModeBlocks)
                    for (uint32_t j = 0; j < count; ++j)
                        for (int k = 0; k < fNumComponents && k < 4; ++k) {
                            const uint32_t perMCU = uint32_t(fComponents[k].h) * fComponents[k].v;
                            for (uint32_t b = 0; b < perMCU; ++b)
                                fContentHandler->Block(position[k] + (uint64_t(j) * perMCU + b) * 64, uint8_t(k), 1);
                        }
                for (int k = 0; k < fNumComponents && k < 4; ++k) {
                    const uint32_t h = fComponents[k].h, v = fComponents[k].v;
                    item.fExtents[k] = nullptr;  // every block takes the full transform
                    item.fCoefficients[k] = position[k];
                    const uint64_t blocks = uint64_t(h) * v * count;
                    position[k] += blocks * 64;
                    item.fIDCT[k] = idct[k] ? idct[k] + c * slice[k] : nullptr;
                    item.fUpsampled[k] = upsampled[k] ? upsampled[k] + c * full : item.fIDCT[k];
                    item.fDC[k] = dc[k] ? dc[k] + uint64_t(c) * fMaxV * blocksWide : nullptr;
                }
                fActiveWorkOps.submit(fActiveWorkOps.context, items.items[c], JPEGThreadParams<T>::RunWork);
                if (++c == lanes) waitAll();
            }
            waitAll();
            fRowsDone = uint16_t(fRowsDone + rows);
        }
    } catch (...) {
        waitAll();
        throw;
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
