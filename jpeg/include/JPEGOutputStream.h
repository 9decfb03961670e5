// Where the encoder's bytes go: a 64 KiB buffer handed to the caller's write
// procedure whenever it fills, and a variant that only counts the bytes.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

class JPEGOutputStream : public JPEGAllocator {
public:
    static constexpr uint32_t kDefaultCapacity = 65536;

    // A new buffer over the caller's output record.
    explicit JPEGOutputStream(const JPEGWriter& writer);
    // Takes over an allocator-owned buffer of size bytes, or makes one of
    // 64 KiB when size is 0; no callbacks.
    JPEGOutputStream(uint8_t* buffer, uint32_t size);
    // A new buffer of the same capacity; contents and callbacks not copied.
    JPEGOutputStream(const JPEGOutputStream& other);
    JPEGOutputStream& operator=(const JPEGOutputStream&) = delete;
    // Flushes (errors dropped) when a write procedure is set, frees the buffer.
    ~JPEGOutputStream() override;

    // Hands the pending bytes to the write procedure; a refusal throws -105
    // and keeps them.
    virtual void Flush();
    // Hands a caller block over without buffering it; a refusal throws -105.
    virtual void WriteThrough(const uint8_t* data, uint32_t length);

    void WriteBytes(const uint8_t* data, uint32_t length) {
        Flush();
        WriteThrough(data, length);
    }
    void PutByte(uint8_t byte) {
        if (fLength == fCapacity) Flush();
        fBuffer[fLength++] = byte;
    }
    void PutMarker(uint8_t code) {
        PutByte(0xFF);
        PutByte(code);
    }
    void PutU16(uint16_t value) {
        PutByte(uint8_t(value >> 8));
        PutByte(uint8_t(value));
    }
    uint32_t FreeSpace() const noexcept { return fCapacity - fLength; }

    void* fUser = nullptr;
    bool (*fWrite)(void* context, const uint8_t* data, uint32_t length, int32_t zero) = nullptr;
    void (*fFinish)(void* context) = nullptr;
    uint32_t fCapacity = 0;
    uint8_t* fBuffer = nullptr;
    uint32_t fLength = 0;
    uint8_t fOwnsBuffer = 0;
};

// Counts instead of writing; its total is the size the output would have.
class JPEGSizeEstimator : public JPEGOutputStream {
public:
    JPEGSizeEstimator();
    ~JPEGSizeEstimator() override;

    void Flush() override;
    void WriteThrough(const uint8_t* data, uint32_t length) override;
    // Drops pending bytes and the count.
    void Reset() noexcept {
        fLength = 0;
        fTotal = 0;
    }

    uint64_t fTotal = 0;
};

}  // namespace VXJPEG::Impl
