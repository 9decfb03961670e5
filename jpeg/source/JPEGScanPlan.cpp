// Progressive coding, first half: the per-component plan of bands and
// tables, the DC and AC statistics gathered while the image is taken in
// (they also pack every block for the AC coders), the DC scans and the
// whole-image step that transforms an MCU row.
#include <algorithm>

#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

namespace {

// Counts one more block ending in EOB; a run at the longest length is
// counted as its symbol and starts over.
inline void CountEOB(uint16_t& run, JPEGHuffmanTable* table) noexcept {
    // The run grows before the test, so the block that fills it is counted at once and the stored
    // run stays below the limit between calls. 0xE0 is the symbol of run class 14, the highest EOB
    // run class.
    if (++run == kJPEGLongestEOBRun) {
        table->fFreq[0xE0] += 1;
        run = 0;
    }
}

// Counts the pending EOB run before a coded coefficient.
inline void FlushEOB(uint16_t& run, JPEGHuffmanTable* table) noexcept {
    // A run is coded under its power of two: a run of 5 lies in 4 to 7, which is class 2 and
    // symbol 0x20. An empty run counts nothing.
    if (run != 0) {
        table->fFreq[JPEGRunClass(run) << 4] += 1;
        run = 0;
    }
}

}  // namespace

// Kind 1 splits AC into four bands without refinement; the other kinds use two bands. Kind 2 holds
// back one low bit of AC for a refinement pass, kind 3 holds back two, and one bit of DC as well.
// This must run before statistics are gathered, since it clears the predictors and EOB runs they
// build on.
void JPEGEncoder::SetUpScanPlan(int32_t kind) noexcept {
    fPlanKind = kind;
    fSADepth = 0;
    fDCPointTransform = 0;
    // Band b covers fBandStart[b] up to but not including fBandStart[b + 1], so kTwoBands gives 1
    // to 5 and 6 to 63; its last entries are padding.
    static const uint8_t kFourBands[5] = {1, 3, 6, 15, 64};
    static const uint8_t kTwoBands[5] = {1, 6, 64, 64, 64};
    const bool four = kind == 1;
    if (kind == 2) fSADepth = 1;
    if (kind == 3) {
        fSADepth = 2;
        fDCPointTransform = 1;
    }
    const bool refined = fSADepth != 0;

    fACTables[0].fInUse = 1;
    fACTables[1].fInUse = 1;
    if (fComponentCount > 1) {
        fACTables[2].fInUse = 1;
        fACTables[3].fInUse = 1;
    }
    // The refinement passes share AC table 2, so a single-component image needs it as well once
    // there are passes to refine.
    if (refined) fACTables[2].fInUse = 1;
    fDCTables[0].fInUse = 1;
    if (fComponentCount > 1) fDCTables[1].fInUse = 1;

    for (uint32_t c = 0; c < 4; ++c) {
        ScanPlan& plan = fPlans[c];
        plan = ScanPlan{};
        // Component 3 shares the tables of component 0; components 1 and 2 share the others.
        const bool luma = c == 0 || c == 3;
        plan.fDCSlot = luma ? 0 : 1;
        plan.fDCTable = &fDCTables[plan.fDCSlot];
        plan.fBandCount = four ? 4 : 2;
        std::copy(four ? kFourBands : kTwoBands, (four ? kFourBands : kTwoBands) + 5, plan.fBandStart);
        static const uint8_t kSlots[4][2][4] = {
            {{0, 1}, {2, 3}},              // kind 0
            {{0, 0, 1, 1}, {2, 2, 3, 3}},  // kind 1
            {{0, 1}, {3, 3}},              // kind 2
            {{0, 1}, {3, 3}},              // kind 3
        };
        // An unknown kind falls back to row 0, in step with the two-band default above.
        const uint32_t k = (kind >= 1 && kind <= 3) ? uint32_t(kind) : 0;
        for (uint32_t b = 0; b < plan.fBandCount; ++b) plan.fBandTable[b] = &fACTables[kSlots[k][luma ? 0 : 1][b]];
        for (uint32_t p = 0; p < fSADepth; ++p) plan.fRefineTable[p] = &fACTables[2];
    }
}

// Blocks must arrive in the order in which WriteDCScan codes them, because each difference depends
// on the block before it. The shift rounds towards minus infinity: with a point transform of 1, a
// DC of -3 counts as -2.
void JPEGEncoder::GatherDCStatistics(const JPEGInt16* block, uint32_t component) noexcept {
    ScanPlan& plan = fPlans[component];
    const int32_t value = block[0] >> fDCPointTransform;
    const int16_t diff = int16_t(uint16_t(value - plan.fDCPredictor));
    plan.fDCTable->fFreq[JPEGCategory(diff)] += 1;
    plan.fDCPredictor = int16_t(value);
}

// Besides counting symbols, this rewrites the band in place: the first zero of each run receives
// the run's length and each non-zero coefficient its packed form. In band 1 to 5, the values 0, 0,
// 3, 0, 0 put 2 in block[1], count symbol 0x22 for the 3, then put 2 in block[4] and count an EOB.
// block[0] stays as it was for the DC scan.
void JPEGEncoder::GatherACStatistics(JPEGInt16* block, uint32_t component) noexcept {
    ScanPlan& plan = fPlans[component];
    for (uint32_t b = 0; b < plan.fBandCount; ++b) {
        const uint32_t s = plan.fBandStart[b], e = plan.fBandStart[b + 1];
        JPEGHuffmanTable* table = plan.fBandTable[b];
        uint32_t run = 0;
        for (uint32_t k = s; k < e; ++k) {
            const int32_t v = block[k];
            if (v == 0) {
                ++run;
                continue;
            }
            uint32_t size;
            const JPEGInt16 packed = JPEGInt16(JPEGPackAC(v, &size));
            // With no zeros before it, k - run is k itself, so the run has to be stored before the
            // packed value, which then replaces it.
            block[k - run] = JPEGInt16(run);
            FlushEOB(plan.fBandEOBRun[b], table);
            // A symbol holds a run of at most 15. A run of 35 counts two 0xF0 symbols of 16 zeros
            // each, then a symbol with run 3.
            table->fFreq[0xF0] += run / 16;
            table->fFreq[((run % 16) << 4) | size] += 1;
            block[k] = packed;
            run = 0;
        }
        if (run > 0) {
            block[e - run] = JPEGInt16(run);
            // The last slot tells where the trailing zeros begin: ten of them leave 53, the
            // position just before. It is written after the run length because a single trailing
            // zero puts both in block[63].
            if (e == 64) block[63] = JPEGInt16(63 - run);
            CountEOB(plan.fBandEOBRun[b], table);
        }
    }
}

// Gathers the first scans and the refinement passes in one walk. A coefficient with more bits than
// the depth is coded in its band's first scan; a smaller one first appears in pass size - 1. At
// depth 2, a 3 has size 2, so it is still zero in the first scan and is coded in pass 1.
void JPEGEncoder::GatherACStatisticsSA(JPEGInt16* block, uint32_t component) noexcept {
    ScanPlan& plan = fPlans[component];
    const uint32_t depth = fSADepth;
    // z[p]: coefficients still zero at bit position p since the last one
    // coded in that pass; z[depth] serves the first scans.
    uint32_t z[9] = {};
    uint32_t run = 0;
    for (uint32_t b = 0; b < plan.fBandCount; ++b) {
        const uint32_t s = plan.fBandStart[b], e = plan.fBandStart[b + 1];
        JPEGHuffmanTable* table = plan.fBandTable[b];
        run = 0;
        for (uint32_t k = s; k < e; ++k) {
            const int32_t v = block[k];
            if (v == 0) {
                ++run;
                for (uint32_t p = 0; p <= depth; ++p) ++z[p];
                continue;
            }
            uint32_t size;
            const JPEGInt16 packed = JPEGInt16(JPEGPackAC(v, &size));
            block[k - run] = JPEGInt16(run);
            block[k] = packed;
            run = 0;
            if (size > depth) {
                FlushEOB(plan.fBandEOBRun[b], table);
                table->fFreq[0xF0] += z[depth] / 16;
                // Dropping the held-back bits shortens the size by the depth: at depth 2, 13 has
                // size 4 and is coded as 3, of size 2.
                table->fFreq[((z[depth] % 16) << 4) | (size - depth)] += 1;
                z[depth] = 0;
            } else {
                const uint32_t p = size - 1;
                JPEGHuffmanTable* refine = plan.fRefineTable[p];
                FlushEOB(plan.fRefineEOBRun[p], refine);
                refine->fFreq[0xF0] += z[p] / 16;
                refine->fFreq[((z[p] % 16) << 4) | 1] += 1;
                z[p] = 0;
                // The coefficient is still zero in the passes above its own, so it lengthens their
                // runs. Lower passes already see it as non-zero, and it adds nothing to their zero
                // counts.
                for (uint32_t q = size; q <= depth; ++q) ++z[q];
            }
        }
        if (run > 0) block[e - run] = JPEGInt16(run);
        if (z[depth] > 0) {
            CountEOB(plan.fBandEOBRun[b], table);
            // The first-scan run ends with its band, while the refinement runs carry on across
            // bands to position 63.
            z[depth] = 0;
        }
    }
    if (run > 0) block[63] = JPEGInt16(63 - run);
    // Packed values carry their size in the top four bits, and the stored run lengths and
    // positions stay below 0x1000. A pass ends in EOB unless it newly codes coefficient 63 itself.
    const uint16_t last = uint16_t(block[63]);
    const uint32_t lastSize = last >= 0x1000 ? last >> 12 : 0;
    for (uint32_t p = 0; p < depth; ++p)
        if (p + 1 != lastSize) CountEOB(plan.fRefineEOBRun[p], plan.fRefineTable[p]);
}

void JPEGEncoder::WriteDCScan() {
    fScanCount = fComponentCount;
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        fScan[c] = JPEGEncodeScanComponent{uint8_t(c), 0, fPlans[c].fDCSlot, 0, fPlans[c].fDCTable, nullptr};
    }
    fSs = 0;
    fSe = 0;
    // The first DC scan sends Huffman-coded differences; a later one sends bit fAl of each DC
    // value raw, without a table or predictor.
    const bool first = fAl == fDCPointTransform && fAh == 0;
    if (!first) FlushBits();
    WriteSOS();
    for (uint32_t y = 0; y < fHeight; y += MCURowHeight())
        for (uint32_t m = 0; m < fMCUsPerRow; ++m) {
            // Room is checked once per MCU, not per block, so the threshold has to cover the
            // largest MCU.
            if (fStream->FreeSpace() <= 1023) fStream->Flush();
            for (uint32_t c = 0; c < fComponentCount; ++c) {
                JPEGEncodeScanComponent& sc = fScan[c];
                for (uint32_t v = 0; v < fSampling[c].v; ++v)
                    for (uint32_t h = 0; h < fSampling[c].h; ++h) {
                        const int32_t dc = *BlockOfMCURow(c, y, m, v, h);
                        if (!first) {
                            EmitBits(uint32_t(dc >> fAl) & 1, 1);
                            continue;
                        }
                        // The shift and the wrap to 16 bits must match GatherDCStatistics, or a
                        // size could come up that was never counted and has no code.
                        const int32_t value = dc >> fAl;
                        const int16_t diff = int16_t(uint16_t(value - sc.fPredictor));
                        const uint32_t size = JPEGCategory(diff);
                        EmitBits(sc.fDCTable->fEHufCo[size], sc.fDCTable->fEHufSi[size]);
                        // Negative differences are sent as the low bits of diff - 1: -3 has size 2
                        // and becomes -4, whose low two bits are 00.
                        EmitBits(uint32_t(diff < 0 ? diff - 1 : diff), size);
                        sc.fPredictor = int16_t(value);
                    }
            }
        }
}

// DC is counted over whole MCUs, padding blocks included, since the DC scan interleaves
// components. AC is counted after that, one component at a time and without the padding.
void JPEGEncoder::TransformMCURowProgressive(uint32_t firstRow, uint32_t rowsTaken) {
    (void)rowsTaken;
    for (uint32_t m = 0; m < fMCUsPerRow; ++m)
        for (uint32_t c = 0; c < fComponentCount; ++c)
            for (uint32_t v = 0; v < fSampling[c].v; ++v)
                for (uint32_t h = 0; h < fSampling[c].h; ++h) {
                    JPEGInt16* block = BlockOfMCURow(c, firstRow, m, v, h);
                    ForwardDCTQuantize(block, c);
                    GatherDCStatistics(block, c);
                }
    // The preview has to come before the AC statistics, which overwrite the coefficients with runs
    // and packed values.
    if (fOutputMode & kOutputPreview) PreviewMCURow(firstRow, rowsTaken);
    if (!Codes()) return;
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        const JPEGSampling& s = fSampling[c];
        // One block spans this many image pixels across. With width 17 and fHmax 2, a component
        // with h 2 has 3 real columns although its MCUs hold 4, and one with h 1 has 2.
        const uint32_t across = 8u * (fHmax / s.h);
        const uint32_t columns = (uint32_t(fWidth) + across - 1) / across;
        // At the bottom edge an MCU row may hold fewer block rows: with height 17 and firstRow 16,
        // a component with v 2 has one left.
        const uint32_t rows = std::min<uint32_t>(s.v, (uint32_t(fHeight) + 7 - firstRow) / 8);
        for (uint32_t v = 0; v < rows; ++v) {
            JPEGInt16* block = BlockOfMCURow(c, firstRow, 0, v, 0);
            for (uint32_t j = 0; j < columns; ++j, block += 64) {
                if (fSADepth)
                    GatherACStatisticsSA(block, c);
                else
                    GatherACStatistics(block, c);
            }
        }
    }
}

}  // namespace VXJPEG::Impl
