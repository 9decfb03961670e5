// Frame, table and scan records of the JPEG decoder.
#pragma once

#include <cstdint>

namespace VXJPEG::Impl {

using JPEGInt16 = int16_t;
using JPEGUint8 = uint8_t;

struct JPEGFrameComponent {
    uint8_t id;
    uint8_t h;
    uint8_t v;
    uint8_t tq;
};

struct JPEGQuantTable {
    float scaled[64];
    int32_t fixed[64];
    uint8_t present;
};

// Entry p (natural order) of a quantisation record from its table value:
// the value scaled by the inverse DCT's row and column factors, in single
// precision and as 16.16 fixed point (saturated).
void JPEGScaleQuantEntry(JPEGQuantTable* quant, int p, uint16_t value) noexcept;

// Codes of one length: left-aligned to 16 bits, in increasing order.
struct JPEGHuffLength {
    uint16_t codes[256];
    uint8_t symbols[256];
    uint16_t endCode;
    uint8_t count;
};

struct JPEGHuffTable {
    // Indexed by the next 8 bits: plain entries {symbol, length}, combined
    // AC entries {run, -(total length), extended value}, or byte 1 = 127 when
    // no code of at most 8 bits starts there.
    uint8_t fLookahead[256][4];
    JPEGHuffLength fHuffTable[16];
    uint8_t fFirstLength;
    uint8_t fLastLength;
    // The 10-bit look-ahead of the block decoders, built from the records
    // above on first use (JPEGEntropy.cpp); fFastKind is 0 until then, and
    // zeroed again whenever the table is defined anew.
    uint8_t fFastKind;
    uint32_t fFast[1024];
};

// Entries of JPEGHuffTable::fFast, indexed by the next ten bits: bits 0-4
// the bits used, bit 5 clear (so that the low six bits of an entry are a
// shift count by themselves), bits 6-7 the kind, bits 8-15 the symbol, bits
// 16-19 the code's length, bits 20-31 the value (signed). A combined entry
// holds a code and the extra bits after it: the run (AC) and the extended
// value; a plain entry a code alone; an end-of-block entry the AC symbol 0;
// kind 0 means the code is longer than ten bits or absent.
enum : uint32_t { kFastNone = 0, kFastCombined = 1, kFastPlain = 2, kFastEnd = 3 };
constexpr uint32_t kFastKindShift = 6;
constexpr uint32_t kFastKindMask = 3u << kFastKindShift;

inline uint32_t FastUsed(uint32_t e) { return e & 31; }
inline uint32_t FastKind(uint32_t e) { return (e >> kFastKindShift) & 3; }
inline uint8_t FastSymbol(uint32_t e) { return uint8_t(e >> 8); }
inline uint32_t FastCodeLength(uint32_t e) { return (e >> 16) & 15; }
inline int16_t FastValue(uint32_t e) { return int16_t(int32_t(e) >> 20); }

struct JPEGScanComponent {
    uint8_t frameIndex;
    uint8_t h;
    uint8_t v;
    int16_t dcPredictor;
    JPEGHuffTable* dcTable;
    JPEGHuffTable* acTable;
};

struct JPEGScanInfo {
    uint8_t count;
    JPEGScanComponent comps[4];
    uint8_t ss;
    uint8_t se;
    uint8_t ah;
    uint8_t al;
};

// Row-major index of the i-th coefficient in zig-zag order.
extern const uint8_t kJPEGZigzag[64];

}  // namespace VXJPEG::Impl
