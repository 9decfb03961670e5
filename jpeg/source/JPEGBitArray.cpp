/*
 * Stores bits in 32-bit words, bit 0 in the top bit of the first word, and keeps a cursor,
 * fPosition, on the bit last touched. Test, Set and Clear move the cursor to their index, and
 * Append writes just after it, so a Test between two Appends changes where the second one lands.
 * Append does not grow the store: Room has to make space first, through Resize.
 */
#include "jpeg/include/JPEGBitArray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jpeg/include/JPEGAllocator.h"

namespace VXJPEG::Impl {

const uint16_t kJPEGBitArrayWordBits = 32;

namespace {

// Words for n bits, at least one, all clear.
uint32_t* NewWords(uint32_t bits) {
    const size_t words = std::max<size_t>(1, (size_t(bits) + kJPEGBitArrayWordBits - 1) / kJPEGBitArrayWordBits);
    auto* store = static_cast<uint32_t*>(Allocate(words * sizeof(uint32_t), kAllocBuffer));
    std::memset(store, 0, words * sizeof(uint32_t));
    return store;
}

}  // namespace

JPEGBitArray::JPEGBitArray(uint32_t bits) {
    if (bits > kMaxBits) throw std::bad_alloc();
    fWords = NewWords(bits);
    fSize = bits;
}

JPEGBitArray::JPEGBitArray(const JPEGBitArray& other) {
    if (other.fWords) {
        fWords = NewWords(other.fSize);
        std::memcpy(fWords, other.fWords, size_t(WordCount(other.fSize)) * sizeof(uint32_t));
    }
    fSize = other.fSize;
    fPosition = other.fPosition;
}

JPEGBitArray& JPEGBitArray::operator=(const JPEGBitArray& other) {
    if (this != &other) {
        // The copy is made before anything changes, so a failed allocation leaves this object as
        // it was; the old words go with the temporary.
        JPEGBitArray copy(other);
        std::swap(fSize, copy.fSize);
        std::swap(fPosition, copy.fPosition);
        std::swap(fWords, copy.fWords);
    }
    return *this;
}

JPEGBitArray::~JPEGBitArray() { Release(fWords, kAllocBuffer); }

bool JPEGBitArray::Test(int32_t i) noexcept {
    if (!Inside(i)) return false;
    fPosition = i;
    return Bit(i);
}

void JPEGBitArray::Set(int32_t i) noexcept {
    if (!Inside(i)) return;
    fPosition = i;
    // Bit 35 is in word 35 >> 5 = 1, under the mask 0x80000000 >> 3 = 0x10000000.
    fWords[uint32_t(i) >> 5] |= 0x80000000u >> (uint32_t(i) & 31);
}

void JPEGBitArray::Clear(int32_t i) noexcept {
    if (!Inside(i)) return;
    fPosition = i;
    fWords[uint32_t(i) >> 5] &= ~(0x80000000u >> (uint32_t(i) & 31));
}

bool JPEGBitArray::Append(bool bit) noexcept {
    const int32_t next = fPosition + 1;
    if (!Inside(next)) return false;
    // A zero must be written too, since SetCount can move the cursor back over bits that are still
    // set.
    if (bit)
        Set(next);
    else
        Clear(next);
    return true;
}

void JPEGBitArray::SetCount(int32_t n) noexcept {
    if (n < 0) n = 0;
    if (uint32_t(n) > fSize) n = int32_t(fSize);
    // A count of 0 puts the cursor at -1, so the next Append writes bit 0.
    fPosition = n - 1;
}

void JPEGBitArray::Resize(uint32_t bits, bool keep) {
    if (bits == fSize) return;
    if (bits > kMaxBits) throw std::bad_alloc();
    uint32_t* words = NewWords(bits);  // throws with the store untouched
    if (keep && fWords) {
        const uint32_t kept = std::min(bits, fSize);
        // Whole words: a byte count would take the wrong end of a partly
        // kept word on a little-endian machine.
        std::memcpy(words, fWords, size_t(WordCount(kept)) * sizeof(uint32_t));
        // Bits of a partly kept word beyond the kept ones are cleared.
        if (kept % 32) words[kept / 32] &= ~(0xFFFFFFFFu >> (kept % 32));
    }
    if (fPosition >= 0 && uint32_t(fPosition) >= bits) fPosition = int32_t(bits) - 1;
    Release(fWords, kAllocBuffer);
    fWords = words;
    fSize = bits;
}

void JPEGBitArray::Room(uint32_t more) {
    const uint64_t need = uint64_t(Count()) + more;
    if (need <= fSize) return;
    if (need > kMaxBits) throw std::bad_alloc();
    // Doubling spares repeated small requests a copy each time: size 100 with need 101 grows to
    // 200, with need 250 to 250.
    const uint64_t grown = std::max<uint64_t>(need, std::min<uint64_t>(uint64_t(fSize) * 2, kMaxBits));
    Resize(uint32_t(grown), true);
}

}  // namespace VXJPEG::Impl
