/*
 * Decodes integers and symbol IDs bit by bit from arithmetic-coded data, using the bits already
 * read for a value as the context of the next. JBIG2IntDecode resets PREV and drives the bit
 * readers, which share PREV through the set. Contexts must be allocated and the decoder pointer
 * set before a bit is read.
 */
#include "jbig2/JBIG2IntDecoders.h"

void JBIG2IntDecodersClear(JBIG2IntDecoders* set) {
    set->codeLength = 0;
    set->PREV = 0;
    set->decoder = nullptr;
}

JBIG2DecodeStatus JBIG2IntDecodersAlloc(JBIG2IntDecoders* set, uint32_t codeLength) {
    if (codeLength >= 32) return kJBIG2BadParams;
    if (codeLength > kJBIG2MaxSymbolCodeLength) return kJBIG2NoMemory;
    for (uint32_t proc = 0; proc < kJBIG2IntProcCount; ++proc) {
        // PREV stays below 512 for the integer procedures, hence 9 bits. For an ID of 3 bits, 101
        // uses contexts 1, 3 and 6, all below 2^3.
        const JBIG2DecodeStatus status = set->tables[proc].Alloc(proc == kIAID ? codeLength : 9);
        if (status != kJBIG2Ok) return status;
    }
    set->codeLength = uint8_t(codeLength);
    return kJBIG2Ok;
}

int JBIG2IntDecodeBit(JBIG2IntDecoders* set, uint32_t proc) {
    if (proc >= kJBIG2IntProcCount || !set->decoder) KERaiseFatal(kJBIG2Malformed);
    const int d = set->decoder->Decode(&set->tables[proc], set->PREV);
    // An ID keeps its whole prefix; other procedures keep the last eight bits under a fixed top
    // bit.
    if (proc == kIAID || set->PREV < 256)
        set->PREV = (set->PREV << 1) | uint32_t(d);
    else
        set->PREV = (((set->PREV << 1) | uint32_t(d)) & 255) | 256;
    return d;
}

uint32_t JBIG2IntDecodeBits(JBIG2IntDecoders* set, uint32_t proc, uint32_t n) {
    n &= 255;
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) value = (value << 1) | uint32_t(JBIG2IntDecodeBit(set, proc));
    return value;
}

int32_t JBIG2IntDecode(JBIG2IntDecoders* set, uint32_t proc, uint16_t* oob) {
    set->PREV = 1;
    if (proc == kIAID) return int32_t(JBIG2IntDecodeBits(set, proc, set->codeLength));
    const int s = JBIG2IntDecodeBit(set, proc);
    // Prefix bits select one of six ranges: (bits of the offset, first value).
    static const struct {
        uint32_t bits;
        uint32_t low;
    } kRanges[6] = {{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}};
    // Each 1 moves to the next range and a 0 stops, except that the sixth range has no closing 0.
    // Sign 1, prefix 110 and offset 000101 give 20 + 5, so -25.
    int range = 0;
    while (range < 5 && JBIG2IntDecodeBit(set, proc)) ++range;
    const uint32_t v = kRanges[range].low + JBIG2IntDecodeBits(set, proc, kRanges[range].bits);
    if (!s) return int32_t(v);
    // Minus zero is no number, so it serves as the out-of-band mark.
    if (v == 0) {
        if (oob) *oob = 1;
        return 0;
    }
    return int32_t(0u - v);
}
