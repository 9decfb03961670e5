// The MQ arithmetic encoder of the JBIG2 encoder, the counterpart of
// JBIG2ArithDecoder: it shares the probability table and the context sets,
// and appends its bytes to the segment writer's output buffer.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ArithDecoder.h"
#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2EncBitmap.h"
#include "jbig2/JBIG2EncBuffer.h"

// A bitmap prepared for context modelling: two zero rows above row 0 and a
// zero right margin of at least 4 bytes, so the coder reads the rows above
// and a few bytes past a row's end without tests. The decoder's region
// bitmap has exactly this layout.
using JBIG2PaddedBitmap = JBIG2Bitmap;

class JBIG2ArithEncoder {
public:
    JBIG2ArithEncoder() = default;
    ~JBIG2ArithEncoder();
    JBIG2ArithEncoder(const JBIG2ArithEncoder&) = delete;
    JBIG2ArithEncoder& operator=(const JBIG2ArithEncoder&) = delete;

    // Starts coding at the end of out. The byte already there (the last
    // header byte) is taken back and becomes the pending byte, so that it
    // is written again by the first byte out; no carry can reach it. With
    // an empty buffer nothing precedes the coded data.
    void Start(JBIG2EncBuffer* out);

    // Makes the encoder's own context set of 2^bits contexts, all in state
    // 0 (kept across Start calls, freed with the encoder): 0, or 3.
    JBIG2DecodeStatus AllocContexts(uint32_t bits);
    JBIG2ContextSet* Contexts() { return contexts_; }

    // Codes decision d (0 or 1) in context cx of the set; the caller keeps
    // cx inside the set.
    void Encode(JBIG2ContextSet* set, uint32_t cx, int d) {
        uint8_t& index = set->state[cx];
        uint8_t& mps = set->mps[cx];
        const JBIG2QeRow& row = kJBIG2QeTable[index];
        const uint32_t q = row.qe;
        interval -= q;
        if (d == mps) {
            if (interval & 0x8000) {
                code += q;
                return;
            }
            if (interval < q)
                interval = q;
            else
                code += q;
            index = row.nmps;
        } else {
            if (interval < q)
                code += q;
            else
                interval = q;
            if (row.switchMps) mps = uint8_t(1 - mps);
            index = row.nlps;
        }
        do {
            interval <<= 1;
            code <<= 1;
            if (--counter == 0) ByteOut();
        } while (!(interval & 0x8000));
    }

    // Ends the coded data; it always ends with the marker 0xFF 0xAC.
    // Returns 0, or 3 when the output could not take a byte at some point
    // since Start (the data is then incomplete and must be discarded).
    JBIG2DecodeStatus Flush();

    // Codes the rows with template 0 and its nominal AT pixels in the
    // encoder's own contexts (AllocContexts(16) first); the contexts carry
    // over from earlier calls. Returns 0, 3, or 10 without contexts.
    JBIG2DecodeStatus EncodeGenericTemplate0(const JBIG2PaddedBitmap* bitmap);
    // The same for a plain packed bitmap, copying it into a padded one.
    JBIG2DecodeStatus EncodeGenericTemplate0(const JBIG2EncBitmap* bitmap);
    // Template 0 with four AT pixels given as (x, y) byte pairs, reading
    // the packed bitmap with a bounds test per pixel.
    JBIG2DecodeStatus EncodeGenericAT(const JBIG2EncBitmap* bitmap, const int8_t at[8]);

    // The registers: code, interval, the pending byte (the last byte of the
    // output, which may still take a carry) and the bits left before the
    // next byte goes out.
    uint32_t code = 0;
    uint32_t interval = 0;
    uint8_t pending = 0;
    int32_t counter = 0;

private:
    void ByteOut();
    void Emit(uint32_t shift);

    JBIG2EncBuffer* out_ = nullptr;
    JBIG2ContextSet* contexts_ = nullptr;
    bool phantom_ = false;     // the pending byte stands before the start: never written
    JBIG2DecodeStatus status_ = kJBIG2Ok;
};
