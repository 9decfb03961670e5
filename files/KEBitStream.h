// Bit reader and writer over a procedure-table stream, in either bit order.
// The owner (a filter) keeps the record in its private part, sets the
// stream and the order, and starts the counts at 0.
#pragma once

#include <cstdint>

#include "include/KEStm.h"

struct KEBitStream {
    KEStm stm;
    uint32_t bits;      // the bit buffer
    int32_t count;      // valid bits in it
    int32_t handBack;   // bytes read from the stream's current buffer that can be handed back by moving its cursor
    int32_t lsbFirst;   // 0: most significant bit first; else least significant bit first
};

// The next n bits (n at most 24), or -1 when the stream ends before n bits
// are buffered (the bits gathered so far stay).
int32_t KEBitReaderGetBits(int32_t n, KEBitStream* bs);
// Gathers bytes until n bits (at most 24) are valid, stopping early when
// the stream's buffer is empty and its available slot answers 0, or when
// the data ends. 1 when fewer than n bits are valid at the end, else 0.
int32_t KEBitReaderEnsureBits(KEBitStream* bs, int32_t n);
// Hands whole unread bytes of the bit buffer back to the stream: by moving
// its cursor while the hand-back count allows, then one more through its
// unget slot. 0, or -1 when the stream refuses the byte.
int32_t KEBitStreamUngetBytes(KEBitStream* bs);

// Appending n bits of value (no bits above n may be set): the writer form
// writes out whole buffered bytes first, the stream form afterwards.
void KEBitWriterPutBits(uint32_t value, int32_t n, KEBitStream* bs);
void KEBitStreamPutBits(uint32_t value, int32_t n, KEBitStream* bs);
// Writes every whole byte of the bit buffer to the stream.
void KEBitWriterFlushBytes(KEBitStream* bs);
