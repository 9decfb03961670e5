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

    // Unsigned numbers in base-128 groups, the lowest first, each byte but
    // the last with its high bit set: small numbers take one byte.
    static uint32_t VarintSize(uint64_t value) noexcept {
        uint32_t bytes = 1;
        while (value >= 0x80) value >>= 7, ++bytes;
        return bytes;
    }
    // Writes value's groups at out (room for VarintSize bytes); returns
    // the end.
    static uint8_t* EncodeVarint(uint8_t* out, uint64_t value) noexcept {
        while (value >= 0x80) *out++ = uint8_t(value | 0x80), value >>= 7;
        *out++ = uint8_t(value);
        return out;
    }
    void PutVarint(uint64_t value) {
        // With room for the longest number, the groups go straight in.
        if (size_ - cursor_ >= kLongestVarint) [[likely]] {
            cursor_ = uint32_t(EncodeVarint(data_ + cursor_, value) - data_);
            return;
        }
        uint8_t bytes[10];
        const uint32_t count = uint32_t(EncodeVarint(bytes, value) - bytes);
        Check(count);
        memcpy(data_ + cursor_, bytes, count);
        cursor_ += count;
    }
    // Raises 0x4000000C past the end, as every read does, and for a number
    // that is not written the way PutVarint writes it (more than 64 bits, or
    // a needless last zero group).
    uint64_t GetVarint() {
        // Most numbers take one or two bytes: those cases stay inline.
        if (size_ - cursor_ >= 2) [[likely]] {
            const uint8_t low = data_[cursor_];
            if (low < 0x80) {
                ++cursor_;
                return low;
            }
            const uint8_t high = data_[cursor_ + 1];
            if (high < 0x80 && high != 0) {
                cursor_ += 2;
                return uint64_t(low & 0x7F) | uint64_t(high) << 7;
            }
        }
        return GetLongVarint();
    }
    // A varint that must fit 32 bits.
    uint32_t GetVarint32() {
        const uint64_t value = GetVarint();
        if (value > 0xFFFFFFFFu) [[unlikely]]
            KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        return uint32_t(value);
    }
    void Seek(uint32_t at) {
        if (at > size_) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        cursor_ = at;
    }

    const uint8_t* Data() const noexcept { return data_; }
    uint8_t* Data() noexcept { return data_; }
    uint32_t Size() const noexcept { return size_; }
    uint32_t Cursor() const noexcept { return cursor_; }
    void Rewind() noexcept { cursor_ = 0; }

private:
    // A number of more than two bytes, or one near the end: its groups are
    // read up to the end or the longest number, whichever comes first.
    [[gnu::noinline]] uint64_t GetLongVarint() {
        const uint32_t room = size_ - cursor_;
        const uint32_t limit = room < kLongestVarint ? room : kLongestVarint;
        const uint8_t* p = data_ + cursor_;
        // Three bytes (handles' slots and stamps) without the loop.
        if (room >= 3 && (p[0] & p[1] & 0x80) && p[2] < 0x80 && p[2] != 0) {
            cursor_ += 3;
            return uint64_t(p[0] & 0x7F) | uint64_t(p[1] & 0x7F) << 7 | uint64_t(p[2]) << 14;
        }
        uint64_t value = 0;
        for (uint32_t i = 0; i < limit; ++i) {
            const uint8_t byte = p[i];
            value |= uint64_t(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) {
                if ((byte == 0 && i != 0) || (i == kLongestVarint - 1 && byte > 1))
                    KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
                cursor_ += i + 1;
                return value;
            }
        }
        // Cut short by the end, or longer than any number.
        KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    }
    void Check(uint32_t count) const {
        if (count > size_ - cursor_) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    }

    static constexpr uint32_t kInline = 240;
    static constexpr uint32_t kLongestVarint = 10;

    KEMemPtr<uint8_t> block_;
    uint8_t* data_ = nullptr;
    uint32_t size_;
    uint32_t cursor_ = 0;
    uint8_t inline_[kInline];
};
