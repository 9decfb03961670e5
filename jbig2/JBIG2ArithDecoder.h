// The MQ arithmetic decoder of the JBIG2 codec and its adaptive context
// table. The region procedures take pixels from it, the integer decoders
// (JBIG2IntDecoders.h) take values from it.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ByteReader.h"
#include "jbig2/JBIG2Common.h"
#include "support/KEExceptions.h"

struct JBIG2Bitmap;
struct JBIG2GenericRegionParams;
struct JBIG2RefinementRegionParams;

// The adaptive state of 2^bits contexts: a probability-state index (0 to
// 46) and the more probable symbol per context. Zero-filled is the reset
// state. Owns its two arrays.
struct JBIG2ContextSet {
    uint8_t* state = nullptr;
    uint8_t* mps = nullptr;
    uint8_t bits = 0;

    JBIG2ContextSet() = default;
    ~JBIG2ContextSet() { Free(); }
    JBIG2ContextSet(const JBIG2ContextSet&) = delete;
    JBIG2ContextSet& operator=(const JBIG2ContextSet&) = delete;

    // Allocates both arrays zero-filled: 0, or 3 when memory fails (what
    // was allocated stays, for Free or the destructor).
    JBIG2DecodeStatus Alloc(uint32_t contextBits);
    void Free() noexcept;
    uint32_t Size() const { return state ? uint32_t(1) << bits : 0; }
};

// Probability estimation table of the MQ coder (47 states).
struct JBIG2QeRow {
    uint16_t qe;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t switchMps;
};
extern const JBIG2QeRow kJBIG2QeTable[47];

// One decision of the MQ decoder on registers the caller holds: updates the
// context's state index and more probable symbol, A and C, and renormalises,
// calling refill (which takes the next byte into C and sets the counter) when
// the counter runs out. Decode uses it on the decoder's own registers; hot
// loops use it on copies kept in locals.
template <class Refill>
inline uint32_t JBIG2MQDecide(uint8_t& index, uint8_t& mps, uint32_t& A, uint32_t& C, int32_t& counter,
                              Refill&& refill) {
    const JBIG2QeRow& row = kJBIG2QeTable[index];
    const uint32_t q = row.qe;
    uint32_t d;
    A -= q;
    if ((C >> 16) < q) {
        if (A < q) {
            d = mps;
            index = row.nmps;
        } else {
            d = 1u - mps;
            if (row.switchMps) mps = uint8_t(d);
            index = row.nlps;
        }
        A = q;
    } else {
        C -= q << 16;
        if (A & 0x8000) return mps;
        if (A < q) {
            d = 1u - mps;
            if (row.switchMps) mps = uint8_t(d);
            index = row.nlps;
        } else {
            d = mps;
            index = row.nmps;
        }
    }
    do {
        if (counter == 0) refill();
        A <<= 1;
        C <<= 1;
        --counter;
    } while (!(A & 0x8000));
    return d;
}

class JBIG2ArithDecoder {
public:
    JBIG2ArithDecoder() = default;
    virtual ~JBIG2ArithDecoder();
    JBIG2ArithDecoder(const JBIG2ArithDecoder&) = delete;
    JBIG2ArithDecoder& operator=(const JBIG2ArithDecoder&) = delete;

    // Makes the decoder's own pixel context table (freed with the decoder):
    // 0, or 3 when memory fails.
    JBIG2DecodeStatus NewContexts(uint32_t bits);
    // Starts decoding at the reader's current position; raises
    // kJBIG2OutOfData when there is no byte.
    void InitDec();

    // One decision in context cx of the given table.
    int Decode(JBIG2ContextSet* table, uint32_t cx) {
        if (!table || !table->state || !table->mps || cx >= table->Size()) KERaiseFatal(kJBIG2Malformed);
        if (table->state[cx] > 46) KERaiseFatal(kJBIG2Malformed);
        return JBIG2MQDecide(table->state[cx], table->mps[cx], A, C, counter, [this] { ByteIn(); });
    }
    // Region procedures (JBIG2GenericRegion.cpp, JBIG2RefinementRegion.cpp):
    // decode into a bitmap the caller created with the region's size. The
    // decoder must be started and own a 16-bit context table.
    JBIG2DecodeStatus DecodeGenericRegion(const JBIG2GenericRegionParams& params, JBIG2Bitmap* bitmap);
    JBIG2DecodeStatus DecodeRefinementT0(const JBIG2RefinementRegionParams& params, JBIG2Bitmap* bitmap);

    // A decision in the decoder's own pixel table.
    int DecodePixel(uint32_t cx) { return Decode(contexts, cx); }

    uint32_t C = 0;
    uint32_t A = 0;
    uint8_t B = 0;
    int32_t counter = 0;
    JBIG2ByteReader* reader = nullptr;
    JBIG2ContextSet* contexts = nullptr;
    // Times 0xFF00 was fed instead of data (at a marker or past the end).
    uint32_t fills = 0;
    // Fills allowed before decoding stops with kJBIG2OutOfData.
    uint32_t maxFills = kMaxFills;

    // A well-formed data part needs only a couple of fills at its end;
    // more than this many means the data was cut short. Procedures whose
    // loops only a decoded value can end (text regions, symbol
    // dictionaries) keep this bound, so that data cut short cannot keep them
    // going for ever.
    static constexpr uint32_t kMaxFills = 16;
    // The bound of a region procedure, which makes a fixed number of
    // decisions: a region whose data ends early (or a header that promises
    // more rows than were coded) is decoded to its last row from 1-bits, as
    // other decoders do, instead of being refused.
    static constexpr uint32_t kRegionFills = UINT32_MAX;

    // Takes the next byte into C (for decoding loops that keep A, C and the
    // counter in registers and store them back around this call).
    void ByteIn();

private:

    JBIG2ContextSet* owned_ = nullptr;
};
