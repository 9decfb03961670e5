// Progressive coding, second half: taking in the whole image, the scan
// script, and the AC coders of first and refinement scans with their EOB
// runs and correction bits.
#include <algorithm>
#include <new>

#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

namespace {

// The correction bits waiting in the store belong to the blocks of one EOB
// run (shorter than the longest run) and to the block being coded, each
// with at most 63 bits.
constexpr uint32_t kMostPendingBits = kJPEGLongestEOBRun * 63;

// A coefficient word holds its size class in the top four bits and its value in the low twelve;
// with size 0 the low bits give the length of a zero run instead. Negative values are kept in
// ones' complement form, so bit 11 is the sign: -5 is 0x3FFA, size 3.
inline uint32_t SizeOf(JPEGInt16 code) noexcept { return uint16_t(code) >> 12; }

}  // namespace

// Scans go over the coefficients of the whole image, so all rows are taken in before the first
// scan is written. A non-zero result of FetchRows goes back to the caller before fRowsDone moves,
// so a later call asks for the same rows again.
int64_t JPEGEncoder::EncodeProgressive(JPEGRowSource source) {
    if (fRowsDone == 0) {
        WriteFrameHeader(0xC2, 8);
        int32_t kind = 0;
        // The order of the tests matters when several flags are set: 0x40000 wins over 0x80000,
        // and both win over 0x20000.
        if (fOptions & 0x40000)
            kind = 1;
        else if (fOptions & 0x80000)
            kind = 3;
        else if (fOptions & 0x20000)
            kind = 2;
        SetUpScanPlan(kind);
    }
    const uint32_t rowsAtStart = fRowsDone;
    while (fRowsDone < fHeight) {
        const uint32_t y = fRowsDone;
        JPEGStripeDestination rows;
        const int64_t fetched = FetchRows(source, y, &rows);
        if (fetched != 0) return fetched;
        uint32_t offset = fComponentStride[0] * y;
        fConverter->ConvertStrip(MCURowHeight(), y, 0, 8, fConverter->planes, rows, &offset, 0, 1);
        TransformMCURowProgressive(y, y - rowsAtStart);
        fRowsDone += MCURowHeight();
    }
    if (!Codes()) return 0;

    // EOB runs still open at the end of the image.
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        ScanPlan& plan = fPlans[c];
        for (uint32_t b = 0; b < plan.fBandCount; ++b)
            if (plan.fBandEOBRun[b] != 0) {
                // The symbol of a run depends on its final length, so it is counted when the run
                // ends. This must come before BuildHuffmanTables, or the coder could meet a symbol
                // without a code. A run of 5 is class 2, symbol 0x20.
                plan.fBandTable[b]->fFreq[JPEGRunClass(plan.fBandEOBRun[b]) << 4] += 1;
                plan.fBandEOBRun[b] = 0;
            }
        for (uint32_t p = 0; p < fSADepth; ++p)
            if (plan.fRefineEOBRun[p] != 0) {
                plan.fRefineTable[p]->fFreq[JPEGRunClass(plan.fRefineEOBRun[p]) << 4] += 1;
                plan.fRefineEOBRun[p] = 0;
            }
    }
    BuildHuffmanTables();
    WriteProgressiveScans();
    return 0;
}

void JPEGEncoder::WriteProgressiveScans() {
    fAh = 0;
    fAl = fDCPointTransform;
    WriteDHT();
    WriteDCScan();
    // First AC scans, one per band, at the depth of the plan.
    fAh = 0;
    fAl = fSADepth;
    // The bands of component 0 serve for all components, and EncodeACScans throws if another plan
    // has no band with the same start. The start after the last band must be set too: starts 1, 6,
    // 64 give the bands 1-5 and 6-63.
    const ScanPlan& plan = fPlans[0];
    for (uint32_t b = 0; b < plan.fBandCount; ++b)
        EncodeACScans(plan.fBandStart[b], uint8_t(plan.fBandStart[b + 1] - 1));
    // Refinement scans, one bit position at a time; the DC refinement goes
    // just before the last one.
    for (uint32_t n = fSADepth; n >= 1; --n) {
        // With a depth of 2 the AC scans run at 2, then 2 to 1, then 1 to 0, and the DC bit goes
        // out ahead of that last step.
        if (n == 1 && fDCPointTransform != 0) {
            fAh = 1;
            fAl = 0;
            WriteDCScan();
        }
        fAh = uint8_t(n);
        fAl = uint8_t(n - 1);
        EncodeACScans(1, 63);
    }
}

// Writes one scan per component, since a progressive AC scan may not interleave components.
void JPEGEncoder::EncodeACScans(uint8_t ss, uint8_t se) {
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        const ScanPlan& plan = fPlans[c];
        JPEGHuffmanTable* table = nullptr;
        if (fAh > 0) {
            table = plan.fRefineTable[fAl];
        } else {
            for (uint32_t b = 0; b < plan.fBandCount; ++b)
                if (plan.fBandStart[b] == ss) table = plan.fBandTable[b];
        }
        if (!table) Throw(kVXJPEGErrBadArgument);
        fScanCount = 1;
        // The table number is the distance from fACTables, so the plan's tables must be elements
        // of that array.
        fScan[0] = JPEGEncodeScanComponent{uint8_t(c), 0, 0, uint8_t(table - fACTables), nullptr, table};
        fSs = ss;
        fSe = se;
        fEOBRun = 0;
        FlushBits();
        WriteSOS();

        const JPEGSampling& s = fSampling[c];
        // Image pixels covered by one block of this component. The scan leaves out blocks that
        // only pad the MCU: at width 100, Hmax 2 and h 1, a block spans 16 pixels and there are 7
        // columns. The buffer rows still advance by the full stride.
        const uint32_t across = 8u * (fHmax / s.h), down = 8u * (fVmax / s.v);
        const uint32_t columns = (uint32_t(fWidth) + across - 1) / across;
        const uint32_t rows = (uint32_t(fHeight) + down - 1) / down;
        if (fSADepth != 0) {
            // A store for the bits of the longest EOB run at most; it grows
            // while coding when it turns out too small.
            uint64_t want = std::min<uint64_t>(uint64_t(columns) * rows * 64, kMostPendingBits + 64);
            if (fCorrectionBits.Capacity() < want) {
                for (;;) {
                    try {
                        fCorrectionBits.Resize(uint32_t(want), false);
                        break;
                    } catch (const std::bad_alloc&) {
                        want /= 2;
                        if (want == 0) throw;
                    }
                }
            }
            fCorrectionBits.Reset();
        }
        fRefineGroup = 1;
        fRefineGroupEnds[1] = 0;

        for (uint32_t y = 0; y < rows; ++y) {
            const JPEGInt16* block = fBuffers[1][c] + uint64_t(y) * 8 * fComponentStride[c];
            for (uint32_t x = 0; x < columns; ++x, block += 64) {
                if (fAh > 0)
                    EncodeACRefineBlock(block);
                else
                    EncodeACFirstBlock(block);
            }
        }
        if (fEOBRun != 0) {
            if (fStream->FreeSpace() < 1024) fStream->Flush();
            AnnounceEOBRun();
            EmitCorrectionBits(fCorrectionBits, 0, -1);
            fCorrectionBits.Reset();
        }
    }
}

// The code gives the class and the extra bits give the rest of the length, the leading one being
// implied: a run of 5 is symbol 0x20 followed by the bits 01.
void JPEGEncoder::AnnounceEOBRun() {
    const JPEGHuffmanTable& table = *fScan[0].fACTable;
    const uint32_t r = JPEGRunClass(fEOBRun);
    EmitBits(table.fEHufCo[r << 4], table.fEHufSi[r << 4]);
    EmitBits(fEOBRun, r);
    fEOBRun = 0;
}

void JPEGEncoder::EncodeACFirstBlock(const JPEGInt16* block) {
    if (fStream->FreeSpace() < 1024) fStream->Flush();
    const JPEGHuffmanTable& table = *fScan[0].fACTable;
    const uint32_t al = fAl, se = fSe;
    uint32_t r = 0;
    auto code = [&](JPEGInt16 value, uint32_t size) {
        if (fEOBRun != 0) AnnounceEOBRun();
        for (uint32_t i = 0; i < r >> 4; ++i) EmitBits(table.fEHufCo[0xF0], table.fEHufSi[0xF0]);
        // With a run of 18, size 5 and al 2, one 0xF0 takes 16 zeros and the symbol is 0x23,
        // followed by three value bits.
        const uint32_t symbol = ((r & 15) << 4) | (size - al);
        EmitBits(table.fEHufCo[symbol], table.fEHufSi[symbol]);
        EmitBits(uint32_t(uint16_t(value)) >> al, size - al);
        r = 0;
    };
    uint32_t k = fSs;
    while (k < se) {
        const JPEGInt16 value = block[k];
        const uint32_t size = SizeOf(value);
        if (size == 0) {
            // A zero run skipped in one step (never less than one position).
            const uint32_t n = std::max<uint32_t>(1, uint16_t(value));
            r += n;
            k += n;
        } else if (size <= al) {
            ++r;
            ++k;
        } else {
            code(value, size);
            ++k;
        }
    }
    // The band's last position is looked at apart because it decides the ending: a non-zero value
    // here leaves no EOB to code, otherwise the trailing zeros are dropped and the block joins the
    // EOB run.
    const JPEGInt16 last = block[se];
    const uint32_t size = SizeOf(last);
    if (size > al) {
        code(last, size);
        return;
    }
    if (++fEOBRun == kJPEGLongestEOBRun) {
        EmitBits(table.fEHufCo[0xE0], table.fEHufSi[0xE0]);
        EmitBits(0x3FFF, 14);
        fEOBRun = 0;
    }
}

void JPEGEncoder::AppendCorrectionBit(bool bit) {
    if (!fCorrectionBits.Append(bit)) {
        fCorrectionBits.Room(1);
        fCorrectionBits.Append(bit);
    }
}

// The store holds the bits of the open EOB run first, then those of this block. The group ends
// count only this block's bits, split at each 16th zero, because a decoder reads the correction
// bits passed on the way right after each 0xF0.
void JPEGEncoder::EncodeACRefineBlock(const JPEGInt16* block) {
    if (fStream->FreeSpace() < 1024) fStream->Flush();
    const JPEGHuffmanTable& table = *fScan[0].fACTable;
    const uint32_t al = fAl, se = fSe;
    uint8_t* ends = fRefineGroupEnds;
    uint32_t r = 0;
    fRefineGroup = 1;
    ends[1] = 0;
    // One more zero-history coefficient; every 16th closes a group.
    auto zeros = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (++r % 16 == 0 && fRefineGroup < 4) {
                ++fRefineGroup;
                ends[fRefineGroup] = ends[fRefineGroup - 1];
            }
    };
    auto correction = [&](JPEGInt16 value) {
        const uint16_t bits = uint16_t(value);
        AppendCorrectionBit((((bits >> al) ^ (bits >> 11)) & 1) != 0);
        ++ends[fRefineGroup];
    };
    // A coefficient that becomes non-zero in this scan.
    auto newly = [&](JPEGInt16 value) {
        const int32_t n = fCorrectionBits.Count();
        // Bits in front of this block's own, which belong to the EOB run.
        const int32_t b = n - ends[fRefineGroup];
        if (fEOBRun != 0) {
            AnnounceEOBRun();
            // The test keeps -1 from being passed as the last index, which would mean the whole
            // store.
            if (b > 0) EmitCorrectionBits(fCorrectionBits, 0, b - 1);
        }
        for (uint32_t i = 1; i <= r >> 4; ++i) {
            EmitBits(table.fEHufCo[0xF0], table.fEHufSi[0xF0]);
            if (ends[i - 1] < ends[i]) EmitCorrectionBits(fCorrectionBits, b + ends[i - 1], b + ends[i] - 1);
        }
        const uint32_t symbol = ((r & 15) << 4) | 1;
        EmitBits(table.fEHufCo[symbol], table.fEHufSi[symbol]);
        // At size al + 1 this is the top value bit, 1 for positive and 0 for negative, so it
        // serves as the sign.
        EmitBits((uint16_t(value) >> al) & 1, 1);
        const uint32_t g = fRefineGroup;
        if (ends[g - 1] < ends[g]) EmitCorrectionBits(fCorrectionBits, b + ends[g - 1], n - 1);
        fCorrectionBits.Reset();
        fRefineGroup = 1;
        ends[1] = 0;
        r = 0;
    };
    uint32_t k = fSs;
    while (k < se) {
        const JPEGInt16 value = block[k];
        // At al 1, magnitude 1 is still zero, 2 and 3 become non-zero now, and from 4 on the
        // coefficient only needs a correction bit.
        const uint32_t size = SizeOf(value);
        if (size == 0) {
            const uint32_t n = std::max<uint32_t>(1, uint16_t(value));
            zeros(n);
            k += n;
        } else if (size <= al) {
            zeros(1);
            ++k;
        } else if (size > al + 1) {
            correction(value);
            ++k;
        } else {
            newly(value);
            ++k;
        }
    }
    const JPEGInt16 last = block[se];
    const uint32_t size = SizeOf(last);
    if (size == al + 1) {
        newly(last);
        return;
    }
    if (size > al + 1) correction(last);
    if (++fEOBRun == kJPEGLongestEOBRun) {
        EmitBits(table.fEHufCo[0xE0], table.fEHufSi[0xE0]);
        EmitBits(0x3FFF, 14);
        EmitCorrectionBits(fCorrectionBits, 0, -1);
        fCorrectionBits.Reset();
        fEOBRun = 0;
    }
    // Only the groups start afresh; the bits stay in the store and now count as the EOB run's.
    fRefineGroup = 1;
    ends[1] = 0;
}

void JPEGEncoder::EmitCorrectionBits(const JPEGBitArray& bits, int32_t first, int32_t last) {
    if (bits.Count() == 0) return;
    if (last < 0) last = bits.Count() - 1;
    last = std::min(last, bits.Count() - 1);
    if (first < 0 || last < first) return;
    uint32_t i = uint32_t(first);
    while (i <= uint32_t(last)) {
        const uint32_t offset = i & 31;
        // A piece never crosses a 32-bit word: bits 28 to 40 go out as 4 and then 9.
        const uint32_t n = std::min<uint32_t>({16, 32 - offset, uint32_t(last) - i + 1});
        EmitBits((bits.Word(i >> 5) << offset) >> (32 - n), n);
        i += n;
    }
}

}  // namespace VXJPEG::Impl
