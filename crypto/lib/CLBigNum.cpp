// Big numbers: storage, conversions, comparison, shifts, addition and
// subtraction.
#include "crypto/lib/CLBigNum.h"

#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLMP.h"

namespace {

// explicit_bzero is used because a plain memset just before a free may be optimised away.
void Wipe(uint64_t* limbs, int32_t count) noexcept {
    if (limbs && count > 0) explicit_bzero(limbs, size_t(count) * sizeof(uint64_t));
}

// Allows four limbs above the maximum as working room. The contents are not assumed to be zero, so
// callers write limbs before reading them.
uint64_t* AllocLimbs(int32_t count) noexcept {
    if (count <= 0 || count > kCLBigNumMaxLimbs + 4) return nullptr;
    return static_cast<uint64_t*>(CryptoGlueAlloc(uint32_t(count) * sizeof(uint64_t)));
}

// Zero is handled apart because __builtin_clzll is undefined for it.
int32_t WordBits(uint64_t w) noexcept { return w ? 64 - __builtin_clzll(w) : 0; }

}  // namespace

void CLBigNumInit(CLBigNum* a) noexcept { *a = {0, 0, nullptr}; }

// Wipes the whole allocation, not just top limbs, since higher limbs may still hold older, longer
// values. The number ends up as after CLBigNumInit and can be used again.
void CLBigNumFree(CLBigNum* a) noexcept {
    Wipe(a->limbs, a->alloc);
    CryptoGlueFree(a->limbs);
    *a = {0, 0, nullptr};
}

// Makes room for a result, not for a value still needed: if the buffer is too small the old value
// is wiped and top becomes 0, otherwise limbs and top stay as they were.
CLBNStatus CLBigNumReserve(int32_t limbs, CLBigNum* a) noexcept {
    if (limbs > kCLBigNumMaxLimbs + 4) return kCLBNNoMemory;
    if (a->alloc >= limbs) return kCLBNOk;
    CLBigNumFree(a);
    a->limbs = AllocLimbs(limbs);
    if (!a->limbs) return kCLBNNoMemory;
    a->alloc = limbs;
    return kCLBNOk;
}

// Makes room and keeps the value. On failure the number is freed, so the value is lost.
CLBNStatus CLBigNumGrow(int32_t limbs, CLBigNum* a) noexcept {
    if (a->alloc >= limbs) return kCLBNOk;
    uint64_t* grown = AllocLimbs(limbs);
    if (!grown) {
        CLBigNumFree(a);
        return kCLBNNoMemory;
    }
    if (a->top > 0) memcpy(grown, a->limbs, size_t(a->top) * sizeof(uint64_t));
    // Saved first, because CLBigNumFree resets top.
    const int32_t top = a->top;
    CLBigNumFree(a);
    *a = {limbs, top, grown};
    return kCLBNOk;
}

// index is the highest limb that may be nonzero. Limbs {5, 0, 0} with index 2 give top 1. The walk
// stops at limb 0, so zero is held as one zero limb, not as top 0.
void CLBigNumNormalize(int32_t index, CLBigNum* a) noexcept {
    while (index > 0 && a->limbs[index] == 0) --index;
    a->top = index + 1;
}

// Hands the buffer over without copying and leaves from empty. Without the test for the same
// object, the value would be freed before it was taken.
void CLBigNumMove(CLBigNum* from, CLBigNum* to) noexcept {
    if (from == to) return;
    CLBigNumFree(to);
    *to = *from;
    *from = {0, 0, nullptr};
}

CLBNStatus CLBigNumSetWord(uint64_t w, CLBigNum* r) noexcept {
    if (CLBNStatus s = CLBigNumReserve(2, r)) return s;
    r->limbs[0] = w;
    r->top = 1;
    return kCLBNOk;
}

// Reads a big-endian string. Nine bytes need two limbs: bytes[0] has position 8 and lands in the
// low byte of limb 1, bytes[8] in the low byte of limb 0.
CLBNStatus CLBigNumFromBytes(const uint8_t* bytes, int32_t length, CLBigNum* r) noexcept {
    if (length <= 0 || !bytes) return kCLBNEmptyInput;
    // Computed in 64 bits so that a length near the int32_t maximum cannot overflow; the 32-bit
    // sum below relies on this check.
    if ((int64_t(length) + 7) / 8 > kCLBigNumMaxLimbs) return kCLBNNoMemory;
    const int32_t limbs = (length + 7) / 8;
    if (CLBNStatus s = CLBigNumReserve(limbs + 1, r)) return s;
    memset(r->limbs, 0, size_t(limbs) * sizeof(uint64_t));
    for (int32_t i = 0; i < length; ++i) {
        const int32_t position = length - 1 - i;  // from the end of the string
        r->limbs[position / 8] |= uint64_t(bytes[i]) << (8 * (position % 8));
    }
    CLBigNumNormalize(limbs - 1, r);
    return kCLBNOk;
}

// Sets length before testing the buffer, so a caller can learn the size from a kCLBNOutputSmall
// answer. Zero takes one byte, because CLBigNumBits counts it as one bit.
CLBNStatus CLBigNumToBytes(const CLBigNum* a, uint32_t capacity, uint32_t* length, uint8_t* out) noexcept {
    // The byte count depends on the top limb being nonzero, so a number with leading zero limbs is
    // refused.
    if (a->top <= 0 || (a->top > 1 && a->limbs[a->top - 1] == 0)) return kCLBNNotNormal;
    const uint32_t bytes = uint32_t((CLBigNumBits(a) + 7) / 8);
    *length = bytes;
    if (capacity < bytes || !out) return kCLBNOutputSmall;
    for (uint32_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = uint8_t(a->limbs[i / 8] >> (8 * (i % 8)));
    return kCLBNOk;
}

// Fills with zeros on the left: 0x0102 with wanted 4 gives 00 00 01 02. Unlike CLBigNumToBytes it
// sets length only on success.
CLBNStatus CLBigNumToBytesPadded(const CLBigNum* a, uint32_t wanted, uint32_t capacity, uint32_t* length,
                                 uint8_t* out) noexcept {
    if (a->top <= 0 || (a->top > 1 && a->limbs[a->top - 1] == 0)) return kCLBNNotNormal;
    const uint32_t bytes = uint32_t((CLBigNumBits(a) + 7) / 8);
    if (capacity < wanted || wanted < bytes || !out) return kCLBNPaddedLength;
    memset(out, 0, wanted);
    for (uint32_t i = 0; i < bytes; ++i) out[wanted - 1 - i] = uint8_t(a->limbs[i / 8] >> (8 * (i % 8)));
    *length = wanted;
    return kCLBNOk;
}

CLBNStatus CLBigNumCopy(const CLBigNum* a, CLBigNum* r) noexcept {
    if (a == r) return kCLBNOk;
    if (CLBNStatus s = CLBigNumReserve(a->top + 1, r)) return s;
    if (a->top > 0) memcpy(r->limbs, a->limbs, size_t(a->top) * sizeof(uint64_t));
    r->top = a->top;
    return kCLBNOk;
}

// Skips leading zero limbs in local counts, so numbers that are not normalised still compare by
// value, and an empty number equals zero.
int32_t CLBigNumCompare(const CLBigNum* a, const CLBigNum* b) noexcept {
    int32_t ta = a->top, tb = b->top;
    while (ta > 0 && a->limbs[ta - 1] == 0) --ta;
    while (tb > 0 && b->limbs[tb - 1] == 0) --tb;
    if (ta != tb) return ta > tb ? 1 : -1;
    for (int32_t i = ta - 1; i >= 0; --i)
        if (a->limbs[i] != b->limbs[i]) return a->limbs[i] > b->limbs[i] ? 1 : -1;
    return 0;
}

// Needs a normalised number. Limbs {0, 5} give 64 + 3 = 67 bits. Zero in one limb counts as 1 bit,
// an empty number as 0.
int32_t CLBigNumBits(const CLBigNum* a) noexcept {
    if (a->top <= 0) return 0;
    const uint64_t high = a->limbs[a->top - 1];
    return 64 * (a->top - 1) + (high <= 1 ? 1 : WordBits(high));
}

// Bits above the top limb read as 0; only a negative index is an error.
CLBNStatus CLBigNumTestBit(int32_t index, const CLBigNum* a, int32_t* bit) noexcept {
    if (index < 0) return kCLBNNotNormal;
    const int32_t limb = index / 64;
    *bit = limb < a->top ? int32_t((a->limbs[limb] >> (index % 64)) & 1) : 0;
    return kCLBNOk;
}

int32_t CLBigNumIsEven(const CLBigNum* a) noexcept { return a->top <= 0 || (a->limbs[0] & 1) == 0; }

int32_t CLBigNumIsZero(const CLBigNum* a) noexcept {
    for (int32_t i = 0; i < a->top; ++i)
        if (a->limbs[i]) return 0;
    return 1;
}

CLBNStatus CLBigNumShiftRight(int32_t count, CLBigNum* a) noexcept {
    if (count < 0) return kCLBNNotNormal;
    if (a->top <= 0) return kCLBNOk;
    const int32_t words = count / 64, bits = count % 64;
    // Every bit is shifted out, so the result is zero in its one-limb form.
    if (words >= a->top) {
        a->limbs[0] = 0;
        a->top = 1;
        return kCLBNOk;
    }
    const int32_t top = a->top - words;
    // Going upwards is safe in place, as each limb is read from its own index or higher. A shift
    // by 70 is one word and 6 bits.
    for (int32_t i = 0; i < top; ++i) {
        uint64_t v = a->limbs[i + words] >> bits;
        // Without the test on bits this would shift by 64, which is undefined.
        if (bits && i + words + 1 < a->top) v |= a->limbs[i + words + 1] << (64 - bits);
        a->limbs[i] = v;
    }
    CLBigNumNormalize(top - 1, a);
    return kCLBNOk;
}

CLBNStatus CLBigNumShiftLeft(int32_t count, CLBigNum* a) noexcept {
    if (count < 0) return kCLBNNotNormal;
    if (a->top <= 0) return kCLBNNotNormal;
    // Zero stays as it is, whatever the count, and so never meets the size limit below.
    if (CLBigNumIsZero(a)) return kCLBNOk;
    const int32_t words = count / 64, bits = count % 64;
    // The limit includes the extra limb for bits pushed over the top, even if that limb turns out
    // to be zero.
    if (words > kCLBigNumMaxLimbs || a->top + words + 1 > kCLBigNumMaxLimbs) return kCLBNNoMemory;
    const int32_t top = a->top + words + 1;
    if (CLBNStatus s = CLBigNumGrow(top + 1, a)) return s;
    a->limbs[top - 1] = 0;
    // Runs from the top down so that no limb is overwritten before it is read. Each step ORs its
    // high bits into a limb that the step before has assigned, or into the one cleared above.
    for (int32_t i = a->top - 1; i >= 0; --i) {
        const uint64_t v = a->limbs[i];
        if (bits) a->limbs[i + words + 1] |= v >> (64 - bits);
        a->limbs[i + words] = v << bits;
    }
    for (int32_t i = 0; i < words; ++i) a->limbs[i] = 0;
    CLBigNumNormalize(top - 1, a);
    return kCLBNOk;
}

CLBNStatus CLBigNumHalve(CLBigNum* a) noexcept { return CLBigNumShiftRight(1, a); }

// Builds the sum in a local number and moves it at the end, so r may be a or b, and r keeps its
// value if an error is returned.
CLBNStatus CLBigNumAdd(const CLBigNum* a, const CLBigNum* b, CLBigNum* r) noexcept {
    if (a->top <= 0 || b->top <= 0) return kCLBNNotNormal;
    const CLBigNum* longer = a->top >= b->top ? a : b;
    const CLBigNum* shorter = longer == a ? b : a;
    CLBigNum sum;
    CLBigNumInit(&sum);
    if (CLBNStatus s = CLBigNumReserve(longer->top + 1, &sum)) return s;
    uint64_t carry = 0;
    for (int32_t i = 0; i < longer->top; ++i) {
        const uint64_t y = i < shorter->top ? shorter->limbs[i] : 0;
        sum.limbs[i] = CLMPAddCarry(longer->limbs[i], y, &carry);
    }
    // The last carry gets a limb of its own; normalising drops it again when it is zero.
    sum.limbs[longer->top] = carry;
    CLBigNumNormalize(longer->top, &sum);
    CLBigNumMove(&sum, r);
    return kCLBNOk;
}

CLBNStatus CLBigNumAddTo(const CLBigNum* a, CLBigNum* b) noexcept { return CLBigNumAdd(a, b, b); }

CLBNStatus CLBigNumSub(const CLBigNum* a, const CLBigNum* b, CLBigNum* r) noexcept {
    if (a->top <= 0 || b->top <= 0) return kCLBNNotNormal;
    // Numbers have no sign, so a smaller a is refused with r unchanged. This also means that no
    // borrow is left after the top limb.
    if (CLBigNumCompare(a, b) < 0) return kCLBNNegative;
    CLBigNum diff;
    CLBigNumInit(&diff);
    if (CLBNStatus s = CLBigNumReserve(a->top + 1, &diff)) return s;
    uint64_t borrow = 0;
    for (int32_t i = 0; i < a->top; ++i) {
        const uint64_t y = i < b->top ? b->limbs[i] : 0;
        diff.limbs[i] = CLMPSubBorrow(a->limbs[i], y, &borrow);
    }
    CLBigNumNormalize(a->top - 1, &diff);
    CLBigNumMove(&diff, r);
    return kCLBNOk;
}

// The order is b minus a, with the result in b.
CLBNStatus CLBigNumSubFrom(const CLBigNum* a, CLBigNum* b) noexcept { return CLBigNumSub(b, a, b); }

uint64_t CLWordMul(uint64_t* high, uint64_t a, uint64_t b) noexcept {
    const unsigned __int128 p = (unsigned __int128)a * b;
    *high = uint64_t(p >> 64);
    return uint64_t(p);
}

// Adds a times w to r in place and returns the carry, which the caller has to add at r[count].
uint64_t CLWordsMulAdd(uint64_t* r, const uint64_t* a, int32_t count, uint64_t w) noexcept {
    uint64_t carry = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Cannot overflow: with all values at 2^64 - 1 the product plus both additions is exactly
        // 2^128 - 1.
        const unsigned __int128 t = (unsigned __int128)a[i] * w + r[i] + carry;
        r[i] = uint64_t(t);
        carry = uint64_t(t >> 64);
    }
    return carry;
}
