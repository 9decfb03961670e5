// Sequential entropy coding of the encoder: the bit accumulator with its
// 0xFF stuffing, symbol statistics, and the three block coders (quantised
// blocks, quantised blocks with trace, blocks packed by the statistics pass).
#include <algorithm>

#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

namespace {

// Largest DC difference a symbol can carry (category 11).
constexpr int32_t kLargestDCDiff = 2047;

// Trace hook of the coders; does nothing.
inline void Trace(const char*, int32_t) noexcept {}

}  // namespace

void JPEGEncoder::EmitBits(uint32_t value, uint32_t count) {
    if (count == 0) return;
    const uint32_t bits = value & ((uint32_t(1) << count) - 1);
    if (fBitCount + count <= 31) {
        fBitBuffer |= (bits << (32 - count)) >> fBitCount;
        fBitCount += count;
        return;
    }
    const uint32_t n = fBitCount + count - 32;
    fBitBuffer |= bits >> n;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = uint8_t(fBitBuffer >> shift);
        fStream->PutByte(byte);
        if (byte == 0xFF) fStream->PutByte(0);
    }
    fBitBuffer = n ? bits << (32 - n) : 0;
    fBitCount = n;
}

// DC part shared by the coders: the difference to the predictor, clamped
// to what a DC symbol can carry; the predictor follows the coded value.
static inline void CodeDC(JPEGEncoder* e, JPEGEncodeScanComponent& sc, int32_t dc) {
    int32_t diff = dc - sc.fPredictor;
    if (diff > kLargestDCDiff) diff = kLargestDCDiff;
    if (diff < -kLargestDCDiff) diff = -kLargestDCDiff;
    sc.fPredictor = int16_t(sc.fPredictor + diff);
    const uint32_t cat = JPEGCategory(diff);
    const JPEGHuffmanTable& d = *sc.fDCTable;
    e->EmitBits(d.fEHufCo[cat], d.fEHufSi[cat]);
    e->EmitBits(uint32_t(diff < 0 ? diff - 1 : diff), cat);
}

void JPEGEncoder::EncodeBlock(JPEGInt16* block, uint32_t scanComponent) {
    if (fStream->FreeSpace() <= 1023) fStream->Flush();
    JPEGEncodeScanComponent& sc = fScan[scanComponent & 3];
    CodeDC(this, sc, block[0]);
    const JPEGHuffmanTable& a = *sc.fACTable;
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int32_t v = block[k];
        if (v == 0) {
            ++run;
            continue;
        }
        uint32_t cat;
        const uint16_t word = JPEGPackAC(v, &cat);
        block[k] = JPEGInt16(word);
        for (; run > 15; run -= 16) EmitBits(a.fEHufCo[0xF0], a.fEHufSi[0xF0]);
        const uint32_t sym = (run << 4) | cat;
        EmitBits((uint32_t(a.fEHufCo[sym]) << cat) | (word & ((1u << cat) - 1)), a.fEHufSi[sym] + cat);
        run = 0;
    }
    if (run > 0) EmitBits(a.fEHufCo[0], a.fEHufSi[0]);
}

void JPEGEncoder::EncodeBlockStandard(JPEGInt16* block, uint32_t scanComponent) {
    if (fStream->FreeSpace() <= 1023) fStream->Flush();
    JPEGEncodeScanComponent& sc = fScan[scanComponent & 3];
    Trace("DC %d, ", block[0]);
    Trace("DC diff %d, ", block[0] - sc.fPredictor);
    CodeDC(this, sc, block[0]);
    const JPEGHuffmanTable& a = *sc.fACTable;
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        int32_t v = block[k];
        if (v == 0) {
            ++run;
            continue;
        }
        v = std::clamp(v, -kJPEGLargestAC, kJPEGLargestAC);
        const uint32_t cat = JPEGCategory(v);
        if (v < 0) --v;
        block[k] = JPEGInt16(v);
        for (; run > 15; run -= 16) EmitBits(a.fEHufCo[0xF0], a.fEHufSi[0xF0]);
        const uint32_t sym = (run << 4) | cat;
        Trace(" AC R %d,", int32_t(run));
        Trace(" AC RS %d,", int32_t(sym));
        Trace(" AC diff %d,", v);
        EmitBits(a.fEHufCo[sym], a.fEHufSi[sym]);
        EmitBits(uint32_t(v), cat);
        run = 0;
    }
    if (run > 0) {
        Trace(" AC EOB %d,", 0);
        EmitBits(a.fEHufCo[0], a.fEHufSi[0]);
    }
    Trace("%d\n", 0);
}

void JPEGEncoder::EncodePackedBlock(const JPEGInt16* block, uint32_t scanComponent) {
    if (fStream->FreeSpace() <= 1023) fStream->Flush();
    JPEGEncodeScanComponent& sc = fScan[scanComponent & 3];
    Trace("DC %d, ", block[0]);
    CodeDC(this, sc, block[0]);
    const JPEGHuffmanTable& a = *sc.fACTable;
    const uint16_t last = uint16_t(block[63]);
    const uint32_t end = last >= 0x1000 ? 64 : last;
    uint32_t k = 1;
    while (k < end) {
        uint16_t w = uint16_t(block[k]);
        uint32_t run = 0;
        if (w < 0x1000) {
            run = w;
            k += run;
            if (k >= 64) break;  // not a block this coder packed
            w = uint16_t(block[k]);
        }
        const uint32_t cat = w >> 12;
        for (uint32_t r = run; r > 15; r -= 16) EmitBits(a.fEHufCo[0xF0], a.fEHufSi[0xF0]);
        const uint32_t sym = ((run & 15) << 4) | cat;
        Trace(" AC RS %d,", int32_t(sym));
        EmitBits(a.fEHufCo[sym], a.fEHufSi[sym]);
        EmitBits(w, cat);
        ++k;
    }
    if (last < 0x1000) EmitBits(a.fEHufCo[0], a.fEHufSi[0]);
}

void JPEGEncoder::GatherBlockStatistics(JPEGInt16* block, uint32_t scanComponent) noexcept {
    JPEGEncodeScanComponent& sc = fScan[scanComponent & 3];
    JPEGHuffmanTable& d = fDCTables[sc.fDCTableNumber & 3];
    JPEGHuffmanTable& a = fACTables[sc.fACTableNumber & 7];
    int32_t diff = block[0] - sc.fPredictor;
    if (diff > kLargestDCDiff) diff = kLargestDCDiff;
    if (diff < -kLargestDCDiff) diff = -kLargestDCDiff;
    sc.fPredictor = int16_t(sc.fPredictor + diff);
    // The packed coder recomputes the same difference from block[0].
    block[0] = sc.fPredictor;
    ++d.fFreq[JPEGCategory(diff)];
    uint32_t run = 0;
    for (int k = 1; k < 63; ++k) {
        const int32_t v = block[k];
        if (v == 0) {
            ++run;
            continue;
        }
        block[k - run] = JPEGInt16(run);
        a.fFreq[0xF0] += run / 16;
        uint32_t cat;
        block[k] = JPEGInt16(JPEGPackAC(v, &cat));
        ++a.fFreq[((run & 15) << 4) | cat];
        run = 0;
    }
    if (run > 0) block[63 - run] = JPEGInt16(run);
    const int32_t v = block[63];
    if (v != 0) {
        a.fFreq[0xF0] += run / 16;
        uint32_t cat;
        block[63] = JPEGInt16(JPEGPackAC(v, &cat));
        ++a.fFreq[((run & 15) << 4) | cat];
    } else {
        ++a.fFreq[0x00];
        block[63] = JPEGInt16(63 - run);
    }
}

void JPEGEncoder::GatherSampledStatistics(uint32_t firstColumn, uint32_t step, uint32_t* position) noexcept {
    const uint32_t perMCU0 = uint32_t(fSampling[0].h) * fSampling[0].v;
    JPEGInt16* at[4] = {};
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        // Each component's packed blocks lie in proportion to its blocks per
        // MCU (a 2x2 fourth component sits where component 0's blocks do).
        const uint32_t perMCU = uint32_t(fSampling[c].h) * fSampling[c].v;
        at[c] = fBuffers[1][c] + uint64_t(*position) / perMCU0 * perMCU;
    }
    uint32_t columns = 0;
    if (step == 0) step = 1;
    for (uint64_t m = firstColumn; m < fMCUsPerRow; m += step) {
        ++columns;
        for (uint32_t c = 0; c < fComponentCount; ++c) {
            const uint32_t blocks = uint32_t(fSampling[c].h) * fSampling[c].v;
            for (uint32_t b = 0; b < blocks; ++b) {
                if (!(fOptions & kEncDCTInput)) ForwardDCTQuantize(at[c], c);
                GatherBlockStatistics(at[c], c);
                at[c] += 64;
            }
        }
    }
    ClearPredictors();
    *position += perMCU0 * 64 * columns;
}

void JPEGEncoder::ClearPredictors() noexcept {
    for (auto& sc : fScan) sc.fPredictor = 0;
}

}  // namespace VXJPEG::Impl
