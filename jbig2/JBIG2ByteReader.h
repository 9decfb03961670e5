// A reader over the bytes of one segment's data: whole bytes, and bits most
// significant first. Reading past the end raises kJBIG2OutOfData.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"

struct JBIG2ByteReader {
    const uint8_t* data = nullptr;
    uint32_t position = 0;  // next byte to read
    uint32_t end = 0;       // one past the last byte this reader may read
    uint8_t last = 0;       // byte the bit reads are taking bits from
    uint32_t bitPosition = 8;  // bits of `last` already used; 8 = take a new byte

    JBIG2ByteReader() = default;
    JBIG2ByteReader(const uint8_t* bytes, uint32_t length) : data(bytes), end(length) {}

    bool AtEnd() const { return position >= end; }
    uint32_t BytesLeft() const { return position >= end ? 0 : end - position; }
    // The next byte, without taking it; only valid when !AtEnd().
    uint8_t Peek() const { return data[position]; }

    uint8_t ReadByte();
    uint32_t ReadU32();
    uint32_t ReadBit();
    // n bits (0 to 32), first bit most significant.
    uint32_t ReadBits(uint32_t n);
    // Drops the rest of a partly read byte: the next bit read starts a byte.
    void Align() { bitPosition = 8; }
};
