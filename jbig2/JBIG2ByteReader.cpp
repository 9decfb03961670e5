/*
 * Each read takes its bytes through ReadByte, which raises before moving position, so the
 * multi-byte and bit reads need no end test of their own.
 */
#include "jbig2/JBIG2ByteReader.h"

#include "support/KEExceptions.h"

uint8_t JBIG2ByteReader::ReadByte() {
    if (position >= end) KERaiseFatal(kJBIG2OutOfData);
    return data[position++];
}

uint32_t JBIG2ByteReader::ReadU32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | ReadByte();
    return value;
}

uint32_t JBIG2ByteReader::ReadBit() {
    if (bitPosition >= 8) {
        last = ReadByte();
        bitPosition = 0;
    }
    // bitPosition 0 selects bit 7, the most significant.
    return (last >> (7 - bitPosition++)) & 1u;
}

uint32_t JBIG2ByteReader::ReadBits(uint32_t n) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) value = value << 1 | ReadBit();
    return value;
}
