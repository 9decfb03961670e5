// A block of bytes with a cursor, into which bodies write their packed form
// and from which they read it back. Every read and write checks that it
// stays inside the block and raises 0x4000000C otherwise.
#pragma once

#include <cstdint>
#include <cstring>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

class StructuredDataBuffer {
public:
    // A zero-filled block of size bytes.
    explicit StructuredDataBuffer(uint32_t size)
        : block_(static_cast<uint8_t*>(KEMemCallocOrRaise(1, size ? size : 1))), size_(size) {}
    StructuredDataBuffer(const StructuredDataBuffer&) = delete;
    StructuredDataBuffer& operator=(const StructuredDataBuffer&) = delete;
    StructuredDataBuffer(StructuredDataBuffer&&) noexcept = default;

    void Write(const void* bytes, uint32_t count) {
        Check(count);
        if (count) {
            if (bytes)
                memcpy(block_.get() + cursor_, bytes, count);
            else
                memset(block_.get() + cursor_, 0, count);
        }
        cursor_ += count;
    }
    void Read(void* bytes, uint32_t count) {
        Check(count);
        if (count) memcpy(bytes, block_.get() + cursor_, count);
        cursor_ += count;
    }
    template <class T>
    void Put(T value) {
        Write(&value, sizeof value);
    }
    template <class T>
    T Get() {
        T value;
        Read(&value, sizeof value);
        return value;
    }

    const uint8_t* Data() const noexcept { return block_.get(); }
    uint8_t* Data() noexcept { return block_.get(); }
    uint32_t Size() const noexcept { return size_; }
    uint32_t Cursor() const noexcept { return cursor_; }
    void Rewind() noexcept { cursor_ = 0; }

private:
    void Check(uint32_t count) const {
        if (count > size_ - cursor_) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    }

    KEMemPtr<uint8_t> block_;
    uint32_t size_;
    uint32_t cursor_ = 0;
};
