/*
 * Keeps the encoder's output in one heap block, with length counting the bytes in use. Appends go
 * through a shared reservation step when space may be short, and length advances only after that
 * succeeds. Growth may move the block, so positions, not pointers, stay valid across appends.
 */
#include "jbig2/JBIG2EncBuffer.h"

#include <cstring>

#include "support/KEMem.h"

JBIG2EncBuffer::~JBIG2EncBuffer() { JBIG2EncBufferFree(this); }

void JBIG2EncBufferFree(JBIG2EncBuffer* buffer) noexcept {
    KEMemFree(buffer->bytes);
    buffer->bytes = nullptr;
    buffer->length = buffer->capacity = 0;
}

JBIG2DecodeStatus JBIG2EncBufferCreate(JBIG2EncBuffer* buffer, uint32_t capacity) {
    JBIG2EncBufferFree(buffer);
    // Stored before the checks, so the step is set even when creation fails.
    buffer->growth = capacity;
    if (capacity == 0) return kJBIG2Ok;
    if (capacity > kJBIG2MaxEncodedBytes) return kJBIG2NoMemory;
    buffer->bytes = static_cast<uint8_t*>(KEMemAlloc(capacity));
    if (!buffer->bytes) return kJBIG2NoMemory;
    buffer->capacity = capacity;
    return kJBIG2Ok;
}

// Makes room for `count` more bytes, in whole growth steps.
static JBIG2DecodeStatus Reserve(JBIG2EncBuffer* buffer, uint32_t count) {
    const uint64_t needed = uint64_t(buffer->length) + count;
    if (needed <= buffer->capacity) return kJBIG2Ok;
    // The zero test also protects the division below.
    if (buffer->growth == 0 || needed > kJBIG2MaxEncodedBytes) return kJBIG2NoMemory;
    // Rounds the shortfall up: with capacity and length 100, growth 64 and 70 more bytes, (70 +
    // 63) / 64 = 2 steps give 228.
    const uint64_t steps = (needed - buffer->capacity + buffer->growth - 1) / buffer->growth;
    uint64_t capacity = buffer->capacity + steps * buffer->growth;
    if (capacity > kJBIG2MaxEncodedBytes) capacity = kJBIG2MaxEncodedBytes;
    // The old pointer is kept until the result is known, so a failure leaves the buffer's fields
    // unchanged.
    uint8_t* grown = static_cast<uint8_t*>(KEMemRealloc(buffer->bytes, size_t(capacity)));
    if (!grown) return kJBIG2NoMemory;
    buffer->bytes = grown;
    buffer->capacity = uint32_t(capacity);
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2EncBufferPutByte(JBIG2EncBuffer* buffer, uint8_t byte) {
    if (buffer->length >= buffer->capacity) {
        const JBIG2DecodeStatus status = Reserve(buffer, 1);
        if (status != kJBIG2Ok) return status;
    }
    buffer->bytes[buffer->length++] = byte;
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2EncBufferPutBytes(JBIG2EncBuffer* buffer, const uint8_t* bytes, uint32_t count) {
    if (count == 0) return kJBIG2Ok;
    const JBIG2DecodeStatus status = Reserve(buffer, count);
    if (status != kJBIG2Ok) return status;
    // The source must not lie in this buffer, since reserving may have moved the block.
    std::memcpy(buffer->bytes + buffer->length, bytes, count);
    buffer->length += count;
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2EncBufferPutU32(JBIG2EncBuffer* buffer, uint32_t value, uint32_t count) {
    if (count == 0 || count > 4) return kJBIG2BadParams;
    uint8_t bytes[4];
    // For value 0x1234 and count 2, the shifts 8 and 0 give 0x12, 0x34.
    for (uint32_t i = 0; i < count; ++i) bytes[i] = uint8_t(value >> (8 * (count - 1 - i)));
    return JBIG2EncBufferPutBytes(buffer, bytes, count);
}

void JBIG2EncBufferPatchU32(JBIG2EncBuffer* buffer, uint32_t position, uint32_t value) {
    // A field not wholly within the written bytes is silently left alone; the 64-bit sum cannot
    // wrap.
    if (uint64_t(position) + 4 > buffer->length) return;
    for (uint32_t i = 0; i < 4; ++i) buffer->bytes[position + i] = uint8_t(value >> (24 - 8 * i));
}

uint8_t JBIG2EncBufferTakeLast(JBIG2EncBuffer* buffer) {
    // An empty buffer yields 0, which looks the same as a stored zero byte.
    if (buffer->length == 0) return 0;
    return buffer->bytes[--buffer->length];
}
