// Progressive scans: DC and AC bands, first passes and refinements, decoded
// into the whole-image coefficient stores.
#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGProgressiveBits.h"

namespace VXJPEG::Impl {

namespace {

// Shifts an unsigned copy, because left-shifting a negative value is not defined in older C++.
// With al 1, -3 becomes -6.
inline JPEGInt16 Shifted(JPEGInt16 value, uint8_t al) { return JPEGInt16(uint32_t(uint16_t(value)) << al); }

// Adds the correction bit to a coefficient that already has history.
inline JPEGInt16 Corrected(JPEGInt16 x, uint32_t bit, uint8_t al) {
    // The magnitude grows whichever the sign: with al 1 and bit 1, 6 becomes 8 and -6 becomes -8.
    // A bit of 0 leaves the value alone.
    const int32_t step = int32_t(bit << al);
    return JPEGInt16(x < 0 ? int32_t(x) - step : int32_t(x) + step);
}

}  // namespace

// The first pass decodes a difference to the predictor, while a refinement reads one plain bit and
// touches neither Huffman table nor predictor.
template <class T>
void JPEGDecoder<T>::DecodeDCProgressive(JPEGInt16* block, int k) {
    JPEGScanComponent& c = fScan.comps[k & 3];
    if (fScan.ah != 0) {
        // Earlier passes left bit al of the stored value clear, so adding sets it. This holds for
        // negative values in two's complement too: -8 with al 1 becomes -6.
        block[0] = JPEGInt16(uint16_t(block[0]) + (QuickBits(1) << fScan.al));
        return;
    }
    const uint8_t size = DecodeSymbol(c.dcTable);
    c.dcPredictor = JPEGInt16(uint16_t(c.dcPredictor) + uint16_t(QuickReceiveExtend(size & 15)));
    // The predictor is kept unshifted, since the differences are coded at that scale. Predictor 5
    // with difference -2 gives 3, stored as 6 when al is 1.
    block[0] = Shifted(c.dcPredictor, fScan.al);
}

// Decodes one block of an AC band. The run passed in is the number of blocks, this one included,
// that an earlier end-of-band code still covers; the result is the number left after this block
// and must be passed in with the next.
template <class T>
uint16_t JPEGDecoder<T>::DecodeACProgressive(JPEGInt16* block, uint16_t run) {
    JPEGHuffTable* table = fScan.comps[0].acTable;
    // Capped at 63 so that the band stays inside the 64 entries of a block.
    const uint8_t ss = fScan.ss, se = fScan.se > 63 ? 63 : fScan.se, al = fScan.al;
    // An end-of-band code covers 2^r blocks plus the value of r extra bits, and the current block
    // is one of them: r 2 with bits 01 covers 5 blocks and returns 4.
    auto endOfBand = [this](uint8_t r) { return uint16_t((1u << r) + QuickBits(r) - 1u); };
    if (fScan.ah == 0) {
        if (run > 0) return uint16_t(run - 1);
        if (ss > se) return 0;
        uint32_t k = ss;
        for (;;) {
            const uint8_t symbol = QuickSymbol(table);
            if (symbol == 0) return 0;
            const uint8_t r = symbol >> 4, s = symbol & 15;
            // A symbol with r 15 and s 0 comes through here as well: k moves over 15 positions and
            // the store and increment below use up one more, 16 in all.
            if (r == 15 || s != 0) {
                // A run past the band's end ends the block (it never wraps
                // back into the band: that could loop for ever).
                k += r;
                if (k > se) return 0;
                block[kJPEGZigzag[k]] = Shifted(QuickReceiveExtend(s), al);
                if (++k > se) return 0;
            } else {
                return endOfBand(r);
            }
        }
    }
    if (run > 0) {
        for (uint32_t i = ss; i <= se; ++i) {
            JPEGInt16& x = block[kJPEGZigzag[i]];
            // Blocks inside a run gain no new coefficients, but those already non-zero still have
            // a correction bit in the data. Skipping them would put the bit reader out of step.
            if (x != 0) x = Corrected(x, QuickBits(1), al);
        }
        return uint16_t(run - 1);
    }
    // Refinement: z counts the zero-history positions to pass before the
    // next new coefficient; 255 means none follows in this block.
    uint16_t result = 0;
    uint32_t z = 0;
    JPEGInt16 value = 0;
    bool zrl = false;
    auto setUp = [&](uint8_t symbol) {
        const uint8_t r = symbol >> 4, s = symbol & 15;
        if (s != 0) {
            // The sign bit follows the symbol directly, ahead of the correction bits of the
            // coefficients passed on the way, so it is read now and the value kept until its place
            // is found.
            value = QuickBits(1) ? JPEGInt16(1 << al) : JPEGInt16(-(1 << al));
            z = r;
            zrl = false;
        } else if (r == 15) {
            zrl = true;
            // Fifteen zero positions are counted off and the sixteenth is reached with z at 0,
            // where the zrl flag keeps it zero.
            z = 15;
        } else if (r != 0) {
            result = endOfBand(r);
            // A band has at most 64 positions, so this count cannot run out, and the rest of the
            // block gets corrections only.
            z = 255;
        } else {
            result = 0;
            z = 255;
        }
    };
    setUp(QuickSymbol(table));
    if (se < ss) return result;
    for (uint32_t i = ss; i <= se; ++i) {
        JPEGInt16& x = block[kJPEGZigzag[i]];
        if (x != 0) {
            // Coefficients with history do not count towards the zero run; each takes its
            // correction bit as it is passed.
            x = Corrected(x, QuickBits(1), al);
        } else if (z > 0) {
            --z;
        } else {
            if (!zrl) x = value;
            zrl = false;
            // At the last position no symbol is read, since it would belong to the next block.
            if (i != se) setUp(QuickSymbol(table));
        }
    }
    return result;
}

template <class T>
int64_t JPEGDecoder<T>::DecodeProgressiveScan(JPEGInt16* const* blocks) {
    if (fRestartInterval != 0) return DecodeRestartProgressiveScan(blocks);
    try {
        fScanHeaderRead = 0;
        ResetRestartState();
        const JPEGCoefficientStoreLayout layout = StoreLayout();
        ProgressiveBits bits(*this);
        uint16_t run = 0;
        const uint8_t ss = fScan.ss, se = fScan.se > 63 ? 63 : fScan.se, al = fScan.al;
        const bool refine = fScan.ah != 0;
        // A scan with AC terms, or with one component of several, covers just the blocks the
        // component's own size needs. The MCU path also covers the blocks that pad the image to
        // whole MCUs, so choosing wrongly would misplace what follows.
        const bool componentGrid = ss != 0 || (fScan.count == 1 && fNumComponents > 1);
        if (componentGrid) {
            // One component alone: its own block grid, mapped into MCU order.
            const uint8_t c = fScan.comps[0].frameIndex & 3;
            JPEGScanComponent& component = fScan.comps[0];
            JPEGHuffTable* const table = component.acTable;
            const uint32_t columns = JPEGCoefficientStoreLayout::GridColumns(fWidth, fMaxH, layout.h[c]);
            const uint32_t rows = JPEGCoefficientStoreLayout::GridRows(fHeight, fMaxV, layout.v[c]);
            const uint32_t hc = layout.h[c], vc = layout.v[c];
            // Blocks of one MCU of the component, and of one row of MCUs.
            const uint64_t perMCU = uint64_t(hc) * vc, perRow = perMCU * layout.mcuColumns;
            for (uint32_t l = 0; l < rows; ++l) {
                // The store keeps the blocks of an MCU together. With hc 2, vc 2 and 10 MCU
                // columns, row 3 is the second row of the second MCU row and starts at block 2 +
                // 40 = 42.
                JPEGInt16* const rowStart = blocks[c] + (hc * (l % vc) + perRow * (l / vc)) * 64;
                uint32_t inMCU = 0;
                JPEGInt16* mcu = rowStart;
                for (uint32_t j = 0; j < columns; ++j) {
                    JPEGInt16* const block = mcu + inMCU * 64;
                    // After hc blocks the row goes on in the next MCU: with hc 2 and vc 2, row 0
                    // visits blocks 0, 1, 4, 5.
                    if (++inMCU == hc) {
                        inMCU = 0;
                        mcu += perMCU * 64;
                    }
                    if (ss == 0) {
                        if (refine)
                            bits.DCRefine(block, al);
                        else
                            bits.DCFirst(block, component, al);
                    } else if (run > 0) {
                        // Corrections are needed within a run too; a first pass leaves such blocks
                        // as they are.
                        if (refine) bits.ACCorrect(block, ss, se, al);
                        --run;
                    } else if (refine) {
                        run = bits.ACRefine(block, table, ss, se, al);
                    } else if (ss <= se) {
                        run = bits.ACFirst(block, table, ss, se, al);
                    }
                }
            }
        } else {
            const uint64_t total = uint64_t(layout.mcuColumns) * layout.mcuRows;
            uint64_t perMCU[4] = {};
            JPEGInt16* at[4] = {};
            const int count = fScan.count < 4 ? fScan.count : 4;
            for (int k = 0; k < count; ++k) {
                const uint8_t c = fScan.comps[k].frameIndex & 3;
                perMCU[k] = uint64_t(layout.h[c]) * layout.v[c];
                // Blocks are stored in the order in which the scan codes them, so one pointer per
                // component simply moves on by 64 coefficients.
                at[k] = blocks[c];
            }
            for (uint64_t mcu = 0; mcu < total; ++mcu) {
                for (int k = 0; k < count; ++k) {
                    JPEGScanComponent& component = fScan.comps[k];
                    for (uint64_t b = 0; b < perMCU[k]; ++b, at[k] += 64) {
                        if (refine)
                            bits.DCRefine(at[k], al);
                        else
                            bits.DCFirst(at[k], component, al);
                    }
                }
            }
        }
        // Comes before the checks below, which look at the decoder's members and not at this local
        // reader.
        bits.Store();
        if (fLastError != 0) return fLastError;
        // A negative difference means that decoding used more bits than the data held. The answer
        // of ReportWarning decides whether the scan is accepted all the same.
        if (int32_t(fBitCount) - fBitsPastEnd < 0 && !ReportWarning(kVXJPEGErrDataEnded)) return kVXJPEGErrDataEnded;
        fScanState = 72;
        return 0;
    } catch (const Exception& e) {
        SetError(e.Code());
        return e.Code();
    }
}

// Scans with restart intervals through the members' bit reader: where a
// restart marker is looked for depends on the bits held at the interval's
// end, which damaged data would otherwise make differ.
template <class T>
int64_t JPEGDecoder<T>::DecodeRestartProgressiveScan(JPEGInt16* const* blocks) {
    try {
        fScanHeaderRead = 0;
        ResetRestartState();
        const JPEGCoefficientStoreLayout layout = StoreLayout();
        uint32_t counter = fRestartInterval;
        uint16_t run = 0;
        uint64_t total = 0, done = 0;
        // After each MCU: a restart marker is looked for only while MCUs of
        // the scan remain. False when the data ended first.
        auto restart = [&]() {
            if (fRestartInterval == 0 || --counter != 0) return true;
            counter = fRestartInterval;
            // No marker is due after the last MCU, so a search there could run into the segments
            // that follow the scan.
            if (done >= total) return true;
            if (FindRestartMarker() < 0) return false;
            // Intervals are coded independently: neither an end-of-band run nor a DC predictor
            // carries over a restart.
            run = 0;
            for (int k = 0; k < fScan.count && k < 4; ++k) fScan.comps[k].dcPredictor = 0;
            return true;
        };
        bool ended = false;
        const bool componentGrid = fScan.ss != 0 || (fScan.count == 1 && fNumComponents > 1);
        if (componentGrid) {
            // One component alone: its own block grid, mapped into MCU order.
            const uint8_t c = fScan.comps[0].frameIndex & 3;
            const uint32_t columns = JPEGCoefficientStoreLayout::GridColumns(fWidth, fMaxH, layout.h[c]);
            const uint32_t rows = JPEGCoefficientStoreLayout::GridRows(fHeight, fMaxV, layout.v[c]);
            // In a scan of one component a single block counts as an MCU, so the restart counter
            // runs in blocks here.
            total = uint64_t(columns) * rows;
            for (uint32_t l = 0; l < rows && !ended; ++l)
                for (uint32_t j = 0; j < columns; ++j) {
                    JPEGInt16* block = blocks[c] + layout.BlockIndex(c, l, j) * 64;
                    if (fScan.ss != 0)
                        run = DecodeACProgressive(block, run);
                    else
                        DecodeDCProgressive(block, 0);
                    ++done;
                    if (!restart()) {
                        ended = true;
                        break;
                    }
                }
        } else {
            total = uint64_t(layout.mcuColumns) * layout.mcuRows;
            for (uint64_t mcu = 0; mcu < total; ++mcu) {
                for (int k = 0; k < fScan.count && k < 4; ++k) {
                    const uint8_t c = fScan.comps[k].frameIndex & 3;
                    const uint64_t hv = uint64_t(layout.h[c]) * layout.v[c];
                    // MCU number mcu starts at block mcu * hv of its component: with hv 4, MCU 3
                    // fills blocks 12 to 15.
                    for (uint64_t b = 0; b < hv; ++b) DecodeDCProgressive(blocks[c] + (mcu * hv + b) * 64, k);
                }
                ++done;
                if (!restart()) {
                    ended = true;
                    break;
                }
            }
        }
        if (ended) {
            // The data ended before the scan did.
            if (done < total || fBitCount < fBitsPastEnd) {
                ReportWarning(kVXJPEGErrBadData);
                return kVXJPEGErrBadData;
            }
            fScanState = 72;
            ResetRestartState();
            return 0;
        }
        if (fLastError != 0) return fLastError;
        if (int32_t(fBitCount) - fBitsPastEnd < 0 && !ReportWarning(kVXJPEGErrDataEnded)) return kVXJPEGErrDataEnded;
        fScanState = 72;
        return 0;
    } catch (const Exception& e) {
        SetError(e.Code());
        return e.Code();
    }
}

#define VXJPEG_PROGRESSIVE_MEMBERS(R)                                         \
    template void JPEGDecoder<R>::DecodeDCProgressive(JPEGInt16*, int);       \
    template uint16_t JPEGDecoder<R>::DecodeACProgressive(JPEGInt16*, uint16_t); \
    template int64_t JPEGDecoder<R>::DecodeProgressiveScan(JPEGInt16* const*); \
    template int64_t JPEGDecoder<R>::DecodeRestartProgressiveScan(JPEGInt16* const*);

VXJPEG_PROGRESSIVE_MEMBERS(JPEGStreamReaderCache)
VXJPEG_PROGRESSIVE_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
