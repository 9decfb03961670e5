// Sequential scans: MCUs decoded into block buffers, restart markers found
// again after damaged data, and whole scans decoded band by band into the
// whole-image coefficient stores.
#include <algorithm>
#include <cstring>

#include "jpeg/include/JPEGDecoder.h"

namespace VXJPEG::Impl {

namespace {

// Extent arrays of one scan decode, given back on every way out.
struct ExtentArrays {
    // Components outside the scan keep a null entry, which Release ignores.
    int32_t* arrays[4] = {};
    ~ExtentArrays() {
        for (int32_t* a : arrays) Release(a, kAllocBuffer);
    }
};

}  // namespace

// Describes how the whole-image stores are laid out, in MCUs that also cover the padded right and
// bottom edges. A 1000 x 600 image with maxH and maxV 2 has 63 columns and 38 rows. A sampling
// factor of 0 is taken as 1.
template <class T>
JPEGCoefficientStoreLayout JPEGDecoder<T>::StoreLayout() const noexcept {
    JPEGCoefficientStoreLayout layout;
    layout.mcuColumns = (uint32_t(fWidth) + 8u * fMaxH - 1) / (8u * fMaxH);
    layout.mcuRows = (uint32_t(fHeight) + 8u * fMaxV - 1) / (8u * fMaxV);
    for (int c = 0; c < fNumComponents && c < 4; ++c) {
        layout.h[c] = fComponents[c].h ? fComponents[c].h : 1;
        layout.v[c] = fComponents[c].v ? fComponents[c].v : 1;
    }
    return layout;
}

// The state at the start of a scan. Taking 7 as the last restart number makes marker 0 the
// expected next one, since the numbers run from 0 to 7 and wrap.
template <class T>
void JPEGDecoder<T>::ResetRestartState() noexcept {
    fMCUsToSkip = 0;
    fLastRestart = 7;
    fRestartsLeft = fRestartInterval;
    for (int i = 0; i < fScan.count && i < 4; ++i) fScan.comps[i].dcPredictor = 0;
}

// The MCU count lets CountScanMCUs recognise the last MCU of the scan, after which no restart
// marker is looked for. It has to match the grid that the caller then decodes.
template <class T>
void JPEGDecoder<T>::BeginScanDecoding(uint64_t mcusInScan) {
    ResetRestartState();
    fScanMCUsLeft = int64_t(mcusInScan);
}

// Moves to the next byte boundary and then searches byte by byte, first through the bits already
// held and then through the reader. Returns the low four bits of the marker byte, or -1 when a
// buffered reader has no byte left.
template <class T>
int JPEGDecoder<T>::FindRestartMarker() {
    // The next bit sits at the top of the buffer. With 13 bits held, 5 belong to a byte already
    // begun: they are shifted out and 8 remain.
    if (const uint8_t partial = fBitCount & 7) {
        fBitBuffer <<= partial;
        fBitCount = uint8_t(fBitCount & ~7);
    }
    auto fromBuffer = [this]() {
        const uint8_t b = uint8_t(fBitBuffer >> 24);
        fBitBuffer <<= 8;
        fBitCount = uint8_t(fBitCount - 8);
        return b;
    };
    int result = -1;
    uint8_t p = 0;
    if (fBitCount >= 8) {
        p = fromBuffer();
    } else if constexpr (kBuffered) {
        if (fReader.Ensure(1)) p = fReader.TakeByte();
    } else {
        p = fReader.GetNextByte();
    }
    for (;;) {
        uint8_t b = 0;
        if (fBitCount >= 8) {
            b = fromBuffer();
        } else if constexpr (kBuffered) {
            if (!fReader.Ensure(1)) break;
            b = fReader.TakeByte();
        } else {
            b = fReader.GetNextByte();
        }
        if (p == 0xFF && (b & 0xF0) == 0xD0) {
            result = b & 15;
            break;
        }
        // The pairs overlap, so fill bytes before a marker do no harm: in FF FF D3 the second pair
        // matches and gives 3.
        p = b;
    }
    // Decoding has to resume with an empty bit buffer. The value 0xFF stands for no marker met,
    // which is what the fast decoder's test asks for.
    fPendingMarker = 0xFF;
    fBitBuffer = 0;
    fBitCount = 0;
    return result;
}

// Decodes the blocks of MCU m, component by component in scan order. A bad block sets failed and
// ends the MCU at once, so its remaining blocks are not written. The return value is 0 in that
// case and 1 otherwise.
template <class T>
int JPEGDecoder<T>::DecodeOneMCU(JPEGInt16* const* blocks, int32_t* const* extents, int32_t m, bool* failed,
                                 bool slices) {
    for (int k = 0; k < fScan.count && k < 4; ++k) {
        const uint8_t c = fScan.comps[k].frameIndex & 3;
        const int64_t hv = int64_t(fScan.comps[k].h) * fScan.comps[k].v;
        for (int64_t b = 0; b < hv; ++b) {
            // A component's blocks lie together per MCU: with 2x2 sampling, block 1 of MCU 3 has
            // index 3 * 4 + 1 = 13 and starts at value 832.
            const int64_t index = int64_t(m) * hv + b;
            JPEGInt16* block = blocks[c] + index * 64;
            bool fast = false;
            // Once a marker is met only the plain decoder's zero bits follow.
            if constexpr (kBuffered) fast = fCached && fPendingMarker == 0xFF && fReader.Ensure(1024);
            // The fast decoder runs only while the reader holds 1024 bytes, more than one block
            // can use. Close to the end of the data the plain one takes over.
            const int result = fast ? BuildOne8x8BlockFast(block, k) : BuildOne8x8Block(block, k);
            if (result < 0 || result > 64) {
                // Its extent stays 0: only the DC value is transformed, so
                // the rest goes now.
                if (slices) std::memset(block + 1, 0, 63 * sizeof(JPEGInt16));
                *failed = true;
                return 0;
            }
            if (extents && extents[c]) extents[c][index] = result;
            fContentHandler->DecodedBlock(block, c, 1);
            if (slices && result == 0) std::memset(block + 1, 0, 63 * sizeof(JPEGInt16));
        }
    }
    return 1;
}

// Decodes n consecutive MCUs, clearing their blocks first unless the slices are known to be clear.
// It also steps over MCUs lost to damage and picks up again at restart markers. Returns 0 when
// decoding can't go on and 1 otherwise, even if some blocks were left empty.
template <class T>
int JPEGDecoder<T>::DecodeMCURow(JPEGInt16* const* blocks, int32_t* const* extents, int32_t n, bool intoStores) {
    // Only lane slices can skip the clearing, because only they are wiped again after use. Blocks
    // bound for the coefficient stores are always cleared here.
    bool slices = extents && !intoStores && fSlicesClear.load(std::memory_order_relaxed);
    // The inverse DCT clears only blocks that have extents.
    for (int k = 0; k < fScan.count && k < 4 && slices; ++k) slices = extents[fScan.comps[k].frameIndex & 3] != nullptr;
    // A strip left unfinished keeps what it decoded: the slices are no
    // longer known to be clear.
    struct Guard {
        std::atomic<uint8_t>& clear;
        bool done = false;
        ~Guard() {
            if (!done) clear.store(0, std::memory_order_relaxed);
        }
    } guard{fSlicesClear};
    auto finish = [&guard](int result) {
        // Only a non-zero result that passes through here keeps the slices marked as clear. A
        // plain return or an exception lets the guard reset the mark.
        if (result != 0) guard.done = true;
        return result;
    };
    // Fewer bits held than were filled in past the end means that filler has already been
    // consumed, so nothing real is left to decode.
    if (fBitCount < fBitsPastEnd) return 0;
    if (n < 0) n = 0;
    if (!slices) {
        for (int k = 0; k < fScan.count && k < 4; ++k) {
            const uint8_t c = fScan.comps[k].frameIndex & 3;
            const size_t values = size_t(fScan.comps[k].h) * fScan.comps[k].v * 64u * size_t(n);
            if (values) std::memset(blocks[c], 0, values * sizeof(JPEGInt16));
        }
    }
    if (n == 0) return finish(1);
    auto counted = [this](int64_t mcus) { return CountScanMCUs(mcus); };
    try {
        for (int32_t m = 0; m < n; ++m) {
            // MCUs lost between two markers keep their cleared blocks. A gap may reach beyond this
            // call: with 25 to skip and 6 MCUs left here, 19 carry over to the next one. Skipped
            // MCUs are still counted, or the end of the scan would be missed.
            if (fMCUsToSkip > 0) {
                if (fMCUsToSkip >= n - m) {
                    fMCUsToSkip -= n - m;
                    counted(n - m);
                    return finish(1);
                }
                m += fMCUsToSkip;
                counted(fMCUsToSkip);
                fMCUsToSkip = 0;
            }
            bool failed = false;
            if (kBuffered && fCached) {
                // MCUs up to the next restart marker in one run; the run
                // counts all of them but the last, which is counted here.
                int32_t limit = n - m;
                // A run must not cross a restart marker, because the marker has to be read before
                // the next MCU's bits.
                if (fRestartInterval != 0 && int32_t(fRestartsLeft) < limit) limit = fRestartsLeft;
                if (limit < 1) limit = 1;
                // The loop adds the last 1 itself: a run of 5 from m = 0 leaves m at 4, and the
                // next pass starts at 5.
                m += DecodeMCURun(blocks, extents, m, limit, &failed, slices) - 1;
            } else {
                DecodeOneMCU(blocks, extents, m, &failed, slices);
            }
            // A warning answered with stop (or a broken code recorded) ends
            // the decoding: the rows after it would only be guesses.
            if (fLastError != 0) return 0;
            const bool lastOfScan = counted(1);
            if (fRestartInterval == 0) {
                // Without restart markers there is no point at which decoding could find its place
                // again.
                if (failed) return 0;
                continue;
            }
            fRestartsLeft = uint16_t(fRestartsLeft - 1);
            // The marker is due when the interval is used up. After a failed MCU the search starts
            // early, with fRestartsLeft telling how much of the interval is lost.
            if (fRestartsLeft != 0 && !failed) continue;
            if (lastOfScan) {
                // No marker follows the last MCU of a scan; what comes next
                // belongs to the marker structure.
                ResetRestartState();
                continue;
            }
            // Taken before the search, because FindRestartMarker sets fBitCount to 0.
            const bool fillUsed = fBitCount < fBitsPastEnd;
            const int r = FindRestartMarker();
            if (r < 0) {
                if (fillUsed) return 0;
                // No marker is left but the data was real up to here, so the scan is closed as
                // finished and the remaining blocks stay empty.
                fScanState = 72;
                ResetRestartState();
                return finish(1);
            }
            // Counts the whole intervals missed plus the rest of the broken one. With interval 10,
            // last marker 2, marker 5 found and 4 MCUs left, it is (5 + 7 - 2) % 8 = 2 intervals,
            // so 20 + 4 = 24. The expected marker 3 gives 0 intervals.
            fMCUsToSkip = ((r + 7 - int(fLastRestart)) % 8) * int32_t(fRestartInterval) + int32_t(fRestartsLeft);
            fLastRestart = uint8_t(r);
            fRestartsLeft = fRestartInterval;
            // DC values are coded as differences, and these start again from 0 after each restart
            // marker.
            for (int k = 0; k < fScan.count && k < 4; ++k) fScan.comps[k].dcPredictor = 0;
        }
    } catch (const Exception& e) {
        // The block the source failed in is left as it was (the slices are
        // no longer known to be clear).
        if (e.Code() == kVXJPEGErrSourceRead && ReportWarning(kVXJPEGErrSourceRead) && fBitCount >= fBitsPastEnd)
            return 1;
        Throw(e.Code());
    }
    return finish(1);
}

// Goes through the image in the same bands as an interleaved scan, so the callbacks see the same
// stripes, but decodes one block at a time. Refused callbacks and undecodable blocks end the scan
// with a code.
template <class T>
int64_t JPEGDecoder<T>::DecodeComponentGridScan(JPEGInt16* const* blocks, int32_t flag, int32_t* extent) {
    // One component alone: one block per MCU, over the component's own
    // block grid, mapped into the store's MCU order.
    const JPEGCoefficientStoreLayout layout = StoreLayout();
    const uint8_t c = fScan.comps[0].frameIndex & 3;
    const uint32_t hc = layout.h[c], vc = layout.v[c];
    const uint32_t columns = JPEGCoefficientStoreLayout::GridColumns(fWidth, fMaxH, hc);
    const uint32_t rows = JPEGCoefficientStoreLayout::GridRows(fHeight, fMaxV, vc);
    BeginScanDecoding(uint64_t(columns) * rows);
    int64_t result = 0;
    const uint32_t band = 8u * fMaxV;
    if (!CallBeginImage(uint16_t(fReduced ? fMaxV : band), fReduced ? fBlocksWide : fWidth, flag)) {
        SetError(kVXJPEGErrCallback);
        result = kVXJPEGErrCallback;
    } else if (fHeight == 0) {
        fRowsDone = 0;
    } else {
        // Every call decodes a single MCU, so the same scratch array is overwritten each time.
        int32_t* extents[4] = {extent, extent, extent, extent};
        JPEGInt16* pointers[4] = {};
        uint32_t row = 0;
        for (uint32_t y = 0; y < fHeight && result == 0; y += band) {
            // A reduced image has one pixel per 8x8 block, so its stripes are measured in blocks.
            // In both cases the last stripe is cut to the rows that remain.
            const JPEGStripeGeometry geometry =
                fReduced ? JPEGMakeGeometry(uint16_t(y / 8), 0, uint16_t(std::min<uint32_t>(fMaxV, fBlocksHigh - y / 8)),
                                            fBlocksWide)
                         : JPEGMakeGeometry(uint16_t(y), 0, uint16_t(std::min<uint32_t>(band, fHeight - y)), fWidth);
            if (!CallBeginStripe(geometry, flag)) {
                SetError(kVXJPEGErrCallback);
                result = kVXJPEGErrCallback;
                break;
            }
            fRowsDone = uint16_t(fRowsDone + std::min<uint32_t>(band, fHeight - y));
            // A band holds vc block rows of this component. The bound matters in the last band,
            // where the component's own grid may end before the padded MCU does.
            for (uint32_t last = std::min(rows, row + vc); row < last && result == 0; ++row) {
                for (uint32_t col = 0; col < columns; ++col) {
                    // Blocks arrive in raster order but are stored by MCU, so each position is
                    // looked up.
                    pointers[c] = blocks[c] + layout.BlockIndex(c, row, col) * 64;
                    if (!DecodeMCURow(pointers, extents, 1, true)) {
                        SetError(kVXJPEGErrStripe);
                        result = kVXJPEGErrStripe;
                        break;
                    }
                }
            }
        }
        if (fRowsDone >= fHeight) fRowsDone = 0;
    }
    if (result != 0 && fRowsDone >= fHeight) fRowsDone = 0;
    return result;
}

// Decodes one sequential scan into the whole-image stores. A lone component of a multi-component
// image takes the block grid path, anything else is read as whole MCUs. Begin, stripe and end
// callbacks surround the work, and the result is 0 or an error code that is also recorded through
// SetError.
template <class T>
int64_t JPEGDecoder<T>::DecodeBaselineScan(JPEGInt16* const* blocks, int32_t flag) {
    ExtentArrays extents;
    try {
        fScanHeaderRead = 0;
        // A strip is 1536 pixels wide whatever the sampling: 192 MCUs of 8 pixels, or 96 of 16.
        const uint32_t strip = 192u / fMaxH;
        JPEGInt16* cursor[4] = {};
        for (int k = 0; k < fScan.count && k < 4; ++k) {
            const uint8_t c = fScan.comps[k].frameIndex & 3;
            cursor[c] = blocks[c];
            // Room for the largest single call: a 2x2 component with strips of 96 MCUs needs 384
            // entries.
            const size_t entries = size_t(fScan.comps[k].h) * fScan.comps[k].v * (strip ? strip : 1);
            extents.arrays[c] = static_cast<int32_t*>(Allocate(entries * sizeof(int32_t), kAllocBuffer));
        }
        int64_t result = 0;
        if (fScan.count == 1 && fNumComponents > 1) {
            result = DecodeComponentGridScan(blocks, flag, extents.arrays[fScan.comps[0].frameIndex & 3]);
        } else {
            const JPEGCoefficientStoreLayout layout = StoreLayout();
            BeginScanDecoding(uint64_t(layout.mcuColumns) * layout.mcuRows);
            const uint32_t band = 8u * fMaxV;
            if (!CallBeginImage(uint16_t(fReduced ? fMaxV : band), fReduced ? fBlocksWide : fWidth, flag)) {
                SetError(kVXJPEGErrCallback);
                result = kVXJPEGErrCallback;
                if (fRowsDone >= fHeight) fRowsDone = 0;
            } else if (fHeight == 0) {
                fRowsDone = 0;
            } else {
                // The stores hold MCUs without gaps, so the cursors run on from one band to the
                // next and must move by exactly the MCUs decoded.
                auto advance = [&](uint32_t mcus) {
                    for (int k = 0; k < fScan.count && k < 4; ++k) {
                        const uint8_t c = fScan.comps[k].frameIndex & 3;
                        cursor[c] += size_t(fScan.comps[k].h) * fScan.comps[k].v * 64u * mcus;
                    }
                };
                // The part of a row covered by full strips; the rest goes MCU by MCU. Width 4000
                // with maxH 2 gives 3072, so two strips of 96 and then 58 single MCUs make up the
                // 250 of the row.
                const uint32_t full = (uint32_t(fWidth) / 1536u) * 1536u;
                for (uint32_t y = 0; y < fHeight; y += band) {
                    const JPEGStripeGeometry geometry =
                        fReduced ? JPEGMakeGeometry(uint16_t(y / 8), 0,
                                                    uint16_t(std::min<uint32_t>(fMaxV, fBlocksHigh - y / 8)),
                                                    fBlocksWide)
                                 : JPEGMakeGeometry(uint16_t(y), 0, uint16_t(std::min<uint32_t>(band, fHeight - y)),
                                                    fWidth);
                    if (!CallBeginStripe(geometry, flag)) {
                        SetError(kVXJPEGErrCallback);
                        result = kVXJPEGErrCallback;
                        break;
                    }
                    fRowsDone = uint16_t(fRowsDone + std::min<uint32_t>(band, fHeight - y));
                    bool ok = true;
                    uint32_t x = 0;
                    for (; ok && x < full; x += 1536) {
                        ok = DecodeMCURow(cursor, extents.arrays, int32_t(strip), true) != 0;
                        advance(strip);
                    }
                    for (; ok && x < fWidth; x += 8u * fMaxH) {
                        ok = DecodeMCURow(cursor, extents.arrays, 1, true) != 0;
                        advance(1);
                    }
                    if (!ok) {
                        SetError(kVXJPEGErrStripe);
                        result = kVXJPEGErrStripe;
                        break;
                    }
                }
                // Back to 0 once the image is complete, so that the next scan counts its rows from
                // the top.
                if (fRowsDone >= fHeight) fRowsDone = 0;
            }
        }
        CallEndImage(flag);
        fScanState = 72;
        return result;
    } catch (const Exception& e) {
        // Codec exceptions become the returned code. A std::bad_alloc from Allocate is not caught
        // here and passes on to the caller, with the extent arrays released on the way.
        SetError(e.Code());
        return e.Code();
    }
}

// The templates are defined in this source file, so other units can link only to what is
// instantiated here. A member added above needs its own entry in the list.
#define VXJPEG_BASELINE_MEMBERS(R)                                                                   \
    template JPEGCoefficientStoreLayout JPEGDecoder<R>::StoreLayout() const noexcept;               \
    template void JPEGDecoder<R>::ResetRestartState() noexcept;                                     \
    template void JPEGDecoder<R>::BeginScanDecoding(uint64_t);                                      \
    template int JPEGDecoder<R>::FindRestartMarker();                                               \
    template int JPEGDecoder<R>::DecodeOneMCU(JPEGInt16* const*, int32_t* const*, int32_t, bool*, bool); \
    template int JPEGDecoder<R>::DecodeMCURow(JPEGInt16* const*, int32_t* const*, int32_t, bool);   \
    template int64_t JPEGDecoder<R>::DecodeComponentGridScan(JPEGInt16* const*, int32_t, int32_t*); \
    template int64_t JPEGDecoder<R>::DecodeBaselineScan(JPEGInt16* const*, int32_t);

VXJPEG_BASELINE_MEMBERS(JPEGStreamReaderCache)
VXJPEG_BASELINE_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
