/*
 * Moves finished bytes from the code register to the output buffer, staying one byte behind so
 * that a carry can still be added. Encode calls ByteOut when its counter reaches 0; ByteOut
 * settles the carry, then Emit writes the pending byte and takes the next from code. A failed
 * write stays in status_ until Flush returns it.
 */
#include "jbig2/JBIG2ArithEncoder.h"

#include <new>

JBIG2ArithEncoder::~JBIG2ArithEncoder() { delete contexts_; }

JBIG2DecodeStatus JBIG2ArithEncoder::AllocContexts(uint32_t bits) {
    if (!contexts_) {
        contexts_ = new (std::nothrow) JBIG2ContextSet;
        if (!contexts_) return kJBIG2NoMemory;
    }
    return contexts_->Alloc(bits);
}

void JBIG2ArithEncoder::Start(JBIG2EncBuffer* out) {
    out_ = out;
    status_ = out ? kJBIG2Ok : kJBIG2NoMemory;
    interval = 0x8000;
    code = 0;
    phantom_ = !out || out->length == 0;
    pending = phantom_ ? 0 : JBIG2EncBufferTakeLast(out);
    counter = pending == 0xFF ? 13 : 12;
}

// Writes the pending byte, which can no longer change, and takes the next
// 8 bits of code (7 after a 0xFF, whose successor must stay below 0x90).
void JBIG2ArithEncoder::Emit(uint32_t shift) {
    if (phantom_)
        phantom_ = false;
    else if (status_ == kJBIG2Ok && out_)
        status_ = JBIG2EncBufferPutByte(out_, pending);
    pending = uint8_t(code >> shift);
    code &= (uint32_t(1) << shift) - 1;
    counter = shift == 20 ? 7 : 8;
}

void JBIG2ArithEncoder::ByteOut() {
    if (pending == 0xFF) {
        Emit(20);
    } else if (code < 0x8000000) {
        Emit(19);
    } else {
        ++pending;  // the carry
        if (pending == 0xFF) {
            // Emit(20) would take the spent carry, bit 27, as the top bit of the new byte.
            // Emit(19) needs no mask: its cast to 8 bits drops that bit.
            code &= 0x7FFFFFF;
            Emit(20);
        } else {
            Emit(19);
        }
    }
}

JBIG2DecodeStatus JBIG2ArithEncoder::Flush() {
    const uint32_t top = code + interval;
    // Picks a value with many low 1-bits that is still below the top of the interval.
    code |= 0xFFFF;
    if (code >= top) code -= 0x8000;
    code <<= counter;
    ByteOut();
    code <<= counter;
    ByteOut();
    if (status_ == kJBIG2Ok && !phantom_) status_ = JBIG2EncBufferPutByte(out_, pending);
    if (status_ == kJBIG2Ok && pending != 0xFF) status_ = JBIG2EncBufferPutByte(out_, 0xFF);
    if (status_ == kJBIG2Ok) status_ = JBIG2EncBufferPutByte(out_, 0xAC);
    phantom_ = false;
    return status_;
}
