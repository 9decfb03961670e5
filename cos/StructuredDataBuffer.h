// A block of bytes with a cursor, into which bodies write their packed form
// and from which they read it back. Every read and write checks that it
// stays inside the block and raises 0x4000000C otherwise.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

class StructuredDataBuffer {
public:
    // A zero-filled block of size bytes. Most records are short: those that
    // fit are kept in the object itself, the others on the heap.
    explicit StructuredDataBuffer(uint32_t size) : size_(size) {
        if (size <= kInline) {
            memset(inline_, 0, size);
            data_ = inline_;
        } else {
            block_.reset(static_cast<uint8_t*>(KEMemCallocOrRaise(1, size)));
            data_ = block_.get();
        }
    }
    StructuredDataBuffer(const StructuredDataBuffer&) = delete;
    StructuredDataBuffer& operator=(const StructuredDataBuffer&) = delete;
    StructuredDataBuffer(StructuredDataBuffer&& other) noexcept
        : block_(std::move(other.block_)), size_(other.size_), cursor_(other.cursor_) {
        if (block_) {
            data_ = block_.get();
        } else {
            memcpy(inline_, other.inline_, size_);
            data_ = inline_;
        }
    }

    void Write(const void* bytes, uint32_t count) {
        Check(count);
        if (count) {
            if (bytes)
                memcpy(data_ + cursor_, bytes, count);
            else
                memset(data_ + cursor_, 0, count);
        }
        cursor_ += count;
    }
    void Read(void* bytes, uint32_t count) {
        Check(count);
        if (count) memcpy(bytes, data_ + cursor_, count);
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

    const uint8_t* Data() const noexcept { return data_; }
    uint8_t* Data() noexcept { return data_; }
    uint32_t Size() const noexcept { return size_; }
    uint32_t Cursor() const noexcept { return cursor_; }
    void Rewind() noexcept { cursor_ = 0; }

private:
    void Check(uint32_t count) const {
        if (count > size_ - cursor_) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    }

    static constexpr uint32_t kInline = 240;

    KEMemPtr<uint8_t> block_;
    uint8_t* data_ = nullptr;
    uint32_t size_;
    uint32_t cursor_ = 0;
    uint8_t inline_[kInline];
};
