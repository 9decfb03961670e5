// A growable vector of bits, most significant bit of each 32-bit word first,
// with a position that marks the last bit in use. The progressive encoder
// keeps the correction bits of an AC refinement scan in it until the symbol
// they follow has been written.
#pragma once

#include <cstdint>

namespace VXJPEG::Impl {

// Bits per storage word.
extern const uint16_t kJPEGBitArrayWordBits;

class JPEGBitArray {
public:
    // The largest size in bits, so that the position stays a signed 32-bit index.
    static constexpr uint32_t kMaxBits = 0x80000000u;

    JPEGBitArray() noexcept = default;
    // A store of n bits, all clear, none in use; throws std::bad_alloc.
    explicit JPEGBitArray(uint32_t bits);
    JPEGBitArray(const JPEGBitArray& other);
    JPEGBitArray& operator=(const JPEGBitArray& other);
    ~JPEGBitArray();

    // Move the position to i, then read, set or clear bit i. An index outside
    // the store reads as 0 and writes nothing.
    bool Test(int32_t i) noexcept;
    void Set(int32_t i) noexcept;
    void Clear(int32_t i) noexcept;

    // The same on the bit at the position.
    bool Test() const noexcept { return Inside(fPosition) && Bit(fPosition); }
    void Set() noexcept { Set(fPosition); }
    void Clear() noexcept { Clear(fPosition); }
    // Moves to the next bit and reads it.
    bool AdvanceAndTest() noexcept { return Test(fPosition + 1); }

    // Appends one bit after the position. False, with nothing changed, when
    // the store is full; the caller grows it first (Room).
    bool AppendOne() noexcept { return Append(true); }
    bool AppendZero() noexcept { return Append(false); }
    bool Append(bool bit) noexcept;

    // Bits in use, and how many fit.
    int32_t Count() const noexcept { return fPosition + 1; }
    uint32_t Capacity() const noexcept { return fSize; }
    // Marks the first n bits as in use (at most the capacity).
    void SetCount(int32_t n) noexcept;
    // Nothing in use; the words stay.
    void Reset() noexcept { fPosition = -1; }
    // The k-th storage word (0 beyond the store).
    uint32_t Word(uint32_t k) const noexcept { return k < WordCount(fSize) ? fWords[k] : 0; }

    // Gives the store n bits; with keep the bits below min(n, old size) stay.
    // Throws std::bad_alloc and leaves the store as it was when the words
    // cannot be had.
    void Resize(uint32_t bits, bool keep);
    // Makes room for `more` further bits, at least doubling the store when it
    // grows; throws std::bad_alloc and keeps the store when it cannot grow.
    void Room(uint32_t more);

private:
    static uint32_t WordCount(uint32_t bits) noexcept { return bits == 0 ? 0 : (bits - 1) / 32 + 1; }
    bool Inside(int32_t i) const noexcept { return i >= 0 && uint32_t(i) < fSize; }
    bool Bit(int32_t i) const noexcept { return (fWords[uint32_t(i) >> 5] >> (31 - (uint32_t(i) & 31))) & 1; }

    uint32_t fSize = 0;
    int32_t fPosition = -1;
    uint32_t* fWords = nullptr;
};

}  // namespace VXJPEG::Impl
