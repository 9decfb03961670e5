// Work buffers a stocked pool keeps between the decoders it serves: the
// stripe path's coefficient slices, sample rows and ring slots go back to
// the pool when a decoder ends and are taken by the next one, so that an
// image does not fault in and clear fresh pages. Kept blocks leave the
// count of bytes in use, as idle pools do, and come back into it under the
// cap when taken. The set is bounded and freed with its pool.
#pragma once

#include <cstdint>

namespace VXJPEG::Impl {

class JPEGKeptBuffers {
public:
    static constexpr uint32_t kCapacity = 16;
    static constexpr uint64_t kMaxBytes = uint64_t(32) << 20;

    JPEGKeptBuffers() = default;
    JPEGKeptBuffers(const JPEGKeptBuffers&) = delete;
    JPEGKeptBuffers& operator=(const JPEGKeptBuffers&) = delete;
    ~JPEGKeptBuffers() { ReleaseAll(); }

    // The smallest kept block of at least bytes (and not wastefully larger),
    // counted in use again; null when none fits or the cap forbids it.
    // *clear: whether every byte of it is zero.
    void* Take(uint64_t bytes, bool* clear) noexcept;
    // Keeps a codec block (clear: every byte of it is zero); the oldest
    // kept ones give way to it, and a block beyond the bound is released.
    void Keep(void* block, bool clear) noexcept;
    void ReleaseAll() noexcept;

    uint32_t Count() const noexcept { return fCount; }
    uint64_t Bytes() const noexcept { return fBytes; }

private:
    struct Entry {
        void* block;
        uint64_t bytes;
        bool clear;
    };
    void Drop(uint32_t i, bool release) noexcept;

    Entry fEntries[kCapacity] = {};
    uint32_t fCount = 0;  // entries in order of keeping, oldest first
    uint64_t fBytes = 0;
};

}  // namespace VXJPEG::Impl
