// The encoder's growable output: segment headers and coded data are
// appended to one byte sequence, a byte at a time. When a byte does not fit,
// the capacity grows by the growth step.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"

struct JBIG2EncBuffer {
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    uint32_t growth = 0;

    JBIG2EncBuffer() = default;
    ~JBIG2EncBuffer();
    JBIG2EncBuffer(const JBIG2EncBuffer&) = delete;
    JBIG2EncBuffer& operator=(const JBIG2EncBuffer&) = delete;
};

// Largest output the encoder builds: the filters hand lengths around as
// signed 32-bit counts.
constexpr uint32_t kJBIG2MaxEncodedBytes = 0x7FFFFFFF;

// Empties the buffer and sets its growth step (also its first capacity);
// 0, or kJBIG2NoMemory when the first block cannot be had. A step of 0
// leaves the buffer without bytes and makes every append fail.
JBIG2DecodeStatus JBIG2EncBufferCreate(JBIG2EncBuffer* buffer, uint32_t capacity);
void JBIG2EncBufferFree(JBIG2EncBuffer* buffer) noexcept;
// Appends; 0, or kJBIG2NoMemory when the buffer cannot grow (nothing is
// then appended).
JBIG2DecodeStatus JBIG2EncBufferPutByte(JBIG2EncBuffer* buffer, uint8_t byte);
JBIG2DecodeStatus JBIG2EncBufferPutBytes(JBIG2EncBuffer* buffer, const uint8_t* bytes, uint32_t count);
// The low `count` bytes (1 to 4) of value, most significant first.
JBIG2DecodeStatus JBIG2EncBufferPutU32(JBIG2EncBuffer* buffer, uint32_t value, uint32_t count = 4);
// Overwrites 4 bytes at position (a length field written before its data).
void JBIG2EncBufferPatchU32(JBIG2EncBuffer* buffer, uint32_t position, uint32_t value);
// Takes the last byte back out of the buffer (the buffer must not be empty).
uint8_t JBIG2EncBufferTakeLast(JBIG2EncBuffer* buffer);
