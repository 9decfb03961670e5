#include "jbig2/JBIG2IntEncoder.h"

#include <initializer_list>

JBIG2DecodeStatus JBIG2IntEncoderCreate(JBIG2IntEncoder* ie, uint32_t codeLength, JBIG2ArithEncoder* encoder) {
    JBIG2IntEncoderFree(ie);
    if (codeLength > kJBIG2MaxSymbolCodeLength) return kJBIG2NoMemory;
    for (uint32_t proc = 0; proc < 7; ++proc) {
        const JBIG2DecodeStatus status = ie->sets[proc].Alloc(proc == kIAID ? codeLength : 9);
        if (status != kJBIG2Ok) {
            JBIG2IntEncoderFree(ie);
            return status;
        }
    }
    ie->SBSYMCODELEN = codeLength;
    ie->PREV = 1;
    ie->encoder = encoder;
    return kJBIG2Ok;
}

void JBIG2IntEncoderFree(JBIG2IntEncoder* ie) noexcept {
    for (JBIG2ContextSet& set : ie->sets) set.Free();
    ie->SBSYMCODELEN = 0;
    ie->PREV = 0;
}

namespace {

// One bit in context PREV; PREV keeps its top bit at 256 once it has nine bits.
inline void IntBit(JBIG2IntEncoder* ie, JBIG2ContextSet* set, uint32_t bit) {
    ie->encoder->Encode(set, ie->PREV, int(bit));
    const uint32_t next = (ie->PREV << 1) | bit;
    ie->PREV = ie->PREV < 256 ? next : ((next & 511) | 256);
}

// The ranges of magnitudes: prefix length (ones before a 0, none after the
// last range) and the value bits after it.
struct IntRange {
    uint32_t ones;
    uint32_t bits;
    uint32_t low;
};
constexpr IntRange kRanges[6] = {{0, 2, 0}, {1, 4, 4}, {2, 6, 20}, {3, 8, 84}, {4, 12, 340}, {5, 32, 4436}};

}  // namespace

JBIG2DecodeStatus JBIG2IntEncoderEncode(JBIG2IntEncoder* ie, uint32_t proc, int32_t value) {
    if (proc > kIAID || !ie->encoder || !ie->sets[proc].state) return kJBIG2BadParams;
    JBIG2ContextSet* set = &ie->sets[proc];
    ie->PREV = 1;
    if (proc == kIAID) {
        for (uint32_t k = ie->SBSYMCODELEN; k-- > 0;) {
            const uint32_t bit = (uint32_t(value) >> k) & 1;
            ie->encoder->Encode(set, ie->PREV, int(bit));
            ie->PREV = (ie->PREV << 1) | bit;
        }
        return kJBIG2Ok;
    }
    if (value == kJBIG2OOB) {  // sign 1 with magnitude 0 in the shortest form
        for (uint32_t bit : {1u, 0u, 0u, 0u}) IntBit(ie, set, bit);
        return kJBIG2Ok;
    }
    // The magnitude in unsigned arithmetic: -INT32_MIN does not fit.
    const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    uint32_t r = 0;
    while (r < 5 && magnitude >= kRanges[r + 1].low) ++r;
    IntBit(ie, set, value < 0 ? 1 : 0);
    for (uint32_t i = 0; i < kRanges[r].ones; ++i) IntBit(ie, set, 1);
    if (r < 5) IntBit(ie, set, 0);
    const uint32_t offset = magnitude - kRanges[r].low;
    for (uint32_t k = kRanges[r].bits; k-- > 0;) IntBit(ie, set, (offset >> k) & 1);
    return kJBIG2Ok;
}
