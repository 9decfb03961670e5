// Sequential entropy coding of the encoder: the bit accumulator with its
// 0xFF stuffing, symbol statistics, and the three block coders (quantised
// blocks, quantised blocks with trace, blocks packed by the statistics pass).
#include <algorithm>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGNonZeroMask.h"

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

namespace {

// Bits of |v|, 0 for 0.
inline uint32_t BitLength(uint32_t a) noexcept { return a ? 32u - uint32_t(__builtin_clz(a)) : 0u; }

// The bit accumulator while one block is coded: the encoder's pending bits
// taken into a 64-bit register (right-aligned), whole 32-bit words written
// as soon as they are complete, stuffing checked once per word. A block
// starts with more than 1023 bytes free, more than any block can take, so
// the words go straight into the stream's buffer.
class BlockBits {
public:
    BlockBits(JPEGOutputStream* stream, uint32_t& bitBuffer, uint32_t& bitCount) noexcept
        : fStream(stream), fBuffer(bitBuffer), fPending(bitCount), fCount(bitCount) {
        fBits = fCount ? uint64_t(bitBuffer >> (32 - fCount)) : 0;
    }
    // Hands the pending bits (fewer than 32) back to the accumulator.
    void Finish() noexcept {
        fPending = fCount;
        fBuffer = fCount ? uint32_t(fBits << (32 - fCount)) : 0;
    }
    // value < 2^count, count <= 32.
    void Put(uint32_t value, uint32_t count) {
        fBits = (fBits << count) | value;
        fCount += count;
        if (fCount >= 32) {
            fCount -= 32;
            Word(uint32_t(fBits >> fCount));
        }
    }

private:
    void Word(uint32_t w) {
        const bool hasFF = ((~w - 0x01010101u) & w & 0x80808080u) != 0;
        if (!hasFF && fStream->FreeSpace() >= 4) {
            uint8_t* at = fStream->fBuffer + fStream->fLength;
            at[0] = uint8_t(w >> 24);
            at[1] = uint8_t(w >> 16);
            at[2] = uint8_t(w >> 8);
            at[3] = uint8_t(w);
            fStream->fLength += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            const uint8_t byte = uint8_t(w >> shift);
            fStream->PutByte(byte);
            if (byte == 0xFF) fStream->PutByte(0);
        }
    }

    JPEGOutputStream* fStream;
    uint32_t& fBuffer;
    uint32_t& fPending;
    uint32_t fCount;
    uint64_t fBits;
};

// Bit k set for each non-zero coefficient k of 1..63.
inline uint64_t NonZeroAC(const JPEGInt16* block) noexcept { return JPEGNonZeroMask(block) & ~uint64_t(1); }

// One block: DC difference, then each non-zero AC coefficient after its
// run of zeros (ZRL per 16), EOB when the block ends in zeros. Packed
// leaves each coded AC coefficient's packed word in the block, otherwise
// its clamped value bits.
template <bool Packed>
void CodeBlock(JPEGOutputStream* stream, uint32_t& bitBuffer, uint32_t& bitCount, JPEGInt16* block,
               JPEGEncodeScanComponent& sc) {
    BlockBits out(stream, bitBuffer, bitCount);
    int32_t diff = block[0] - sc.fPredictor;
    if (diff > kLargestDCDiff) diff = kLargestDCDiff;
    if (diff < -kLargestDCDiff) diff = -kLargestDCDiff;
    sc.fPredictor = int16_t(sc.fPredictor + diff);
    {
        const uint32_t cat = BitLength(uint32_t(diff < 0 ? -diff : diff));
        const JPEGHuffmanTable& d = *sc.fDCTable;
        const uint32_t bits = uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1);
        out.Put((uint32_t(d.fEHufCo[cat]) << cat) | bits, d.fEHufSi[cat] + cat);
    }
    const JPEGHuffmanTable& a = *sc.fACTable;
    uint64_t nonZero = NonZeroAC(block);
    uint32_t last = 0;
    while (nonZero) {
        const uint32_t k = uint32_t(__builtin_ctzll(nonZero));
        nonZero &= nonZero - 1;
        uint32_t run = k - last - 1;
        last = k;
        for (; run > 15; run -= 16) out.Put(a.fEHufCo[0xF0], a.fEHufSi[0xF0]);
        int32_t v = block[k];
        v = v > kJPEGLargestAC ? kJPEGLargestAC : (v < -kJPEGLargestAC ? -kJPEGLargestAC : v);
        const uint32_t cat = BitLength(uint32_t(v < 0 ? -v : v));
        const uint32_t ones = uint32_t(v < 0 ? v - 1 : v);
        block[k] = Packed ? JPEGInt16((cat << 12) | (ones & 0xFFF)) : JPEGInt16(v < 0 ? v - 1 : v);
        const uint32_t sym = (run << 4) | cat;
        out.Put((uint32_t(a.fEHufCo[sym]) << cat) | (ones & ((1u << cat) - 1)), a.fEHufSi[sym] + cat);
    }
    if (last != 63) out.Put(a.fEHufCo[0], a.fEHufSi[0]);
    out.Finish();
}

}  // namespace

void JPEGEncoder::EncodeBlock(JPEGInt16* block, uint32_t scanComponent) {
    if (fStream->FreeSpace() <= 1023) fStream->Flush();
    CodeBlock<true>(fStream, fBitBuffer, fBitCount, block, fScan[scanComponent & 3]);
}

void JPEGEncoder::EncodeBlockStandard(JPEGInt16* block, uint32_t scanComponent) {
    if (fStream->FreeSpace() <= 1023) fStream->Flush();
    CodeBlock<false>(fStream, fBitBuffer, fBitCount, block, fScan[scanComponent & 3]);
}

void JPEGCodeBlockInto(JPEGOutputStream* stream, uint32_t& bitBuffer, uint32_t& bitCount, JPEGInt16* block,
                       JPEGEncodeScanComponent& sc) {
    if (stream->FreeSpace() <= 1023) stream->Flush();
    CodeBlock<true>(stream, bitBuffer, bitCount, block, sc);
}

void JPEGFlushBitsInto(JPEGOutputStream* stream, uint32_t& bitBuffer, uint32_t& bitCount) {
    while (bitCount >= 8) {
        const uint8_t byte = uint8_t(bitBuffer >> 24);
        stream->PutByte(byte);
        if (byte == 0xFF) stream->PutByte(0);
        bitBuffer <<= 8;
        bitCount -= 8;
    }
    if (bitCount > 0) {
        const uint8_t byte = uint8_t(bitBuffer >> 24);
        stream->PutByte(byte);
        if (byte == 0xFF) stream->PutByte(0);
    }
    bitBuffer = 0;
    bitCount = 0;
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

void JPEGGatherBlockStatistics(JPEGInt16* block, int16_t& predictor, uint32_t* dcFreq, uint32_t* acFreq) noexcept {
    int32_t diff = block[0] - predictor;
    if (diff > kLargestDCDiff) diff = kLargestDCDiff;
    if (diff < -kLargestDCDiff) diff = -kLargestDCDiff;
    predictor = int16_t(predictor + diff);
    // The packed coder recomputes the same difference from block[0].
    block[0] = predictor;
    ++dcFreq[JPEGCategory(diff)];
    uint32_t run = 0;
    for (int k = 1; k < 63; ++k) {
        const int32_t v = block[k];
        if (v == 0) {
            ++run;
            continue;
        }
        block[k - run] = JPEGInt16(run);
        acFreq[0xF0] += run / 16;
        uint32_t cat;
        block[k] = JPEGInt16(JPEGPackAC(v, &cat));
        ++acFreq[((run & 15) << 4) | cat];
        run = 0;
    }
    if (run > 0) block[63 - run] = JPEGInt16(run);
    const int32_t v = block[63];
    if (v != 0) {
        acFreq[0xF0] += run / 16;
        uint32_t cat;
        block[63] = JPEGInt16(JPEGPackAC(v, &cat));
        ++acFreq[((run & 15) << 4) | cat];
    } else {
        ++acFreq[0x00];
        block[63] = JPEGInt16(63 - run);
    }
}

void JPEGEncoder::GatherBlockStatistics(JPEGInt16* block, uint32_t scanComponent) noexcept {
    JPEGEncodeScanComponent& sc = fScan[scanComponent & 3];
    JPEGGatherBlockStatistics(block, sc.fPredictor, fDCTables[sc.fDCTableNumber & 3].fFreq,
                              fACTables[sc.fACTableNumber & 7].fFreq);
}

uint32_t JPEGEncoder::GatherSampledRow(uint32_t firstColumn, uint32_t step, uint32_t position,
                                       JPEGSampledStatistics* into) const noexcept {
    const uint32_t perMCU0 = uint32_t(fSampling[0].h) * fSampling[0].v;
    JPEGInt16* at[4] = {};
    for (uint32_t c = 0; c < fComponentCount; ++c) {
        // Each component's packed blocks lie in proportion to its blocks per
        // MCU (a 2x2 fourth component sits where component 0's blocks do).
        const uint32_t perMCU = uint32_t(fSampling[c].h) * fSampling[c].v;
        at[c] = fBuffers[1][c] + uint64_t(position) / perMCU0 * perMCU;
    }
    // Predictors start from zero in each row.
    int16_t predictor[4] = {};
    uint32_t columns = 0;
    if (step == 0) step = 1;
    for (uint64_t m = firstColumn; m < fMCUsPerRow; m += step) {
        ++columns;
        for (uint32_t c = 0; c < fComponentCount; ++c) {
            const JPEGEncodeScanComponent& sc = fScan[c];
            const uint32_t blocks = uint32_t(fSampling[c].h) * fSampling[c].v;
            for (uint32_t b = 0; b < blocks; ++b) {
                if (!(fOptions & kEncDCTInput)) ForwardDCTQuantize(at[c], c);
                JPEGGatherBlockStatistics(at[c], predictor[c], into->fDC[sc.fDCTableNumber & 3],
                                          into->fAC[sc.fACTableNumber & 7]);
                at[c] += 64;
            }
        }
    }
    return perMCU0 * 64 * columns;
}

void JPEGEncoder::GatherSampledStatistics(uint32_t firstColumn, uint32_t step, uint32_t* position) noexcept {
    JPEGSampledStatistics tables;
    for (uint32_t j = 0; j < 4; ++j) tables.fDC[j] = fDCTables[j].fFreq;
    for (uint32_t j = 0; j < 8; ++j) tables.fAC[j] = fACTables[j].fFreq;
    *position += GatherSampledRow(firstColumn, step, *position, &tables);
    ClearPredictors();
}

void JPEGEncoder::ClearPredictors() noexcept {
    for (auto& sc : fScan) sc.fPredictor = 0;
}

}  // namespace VXJPEG::Impl
