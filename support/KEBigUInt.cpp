/*
 * Does unsigned arithmetic on numbers held as 32-bit limbs, least significant first, with used_
 * counting the limbs in play. Limbs at and above used_ stay zero, and ShiftLeft relies on that
 * when it ORs into them. Trim drops zero limbs from the top, so that Compare can judge by limb
 * count first.
 */
#include "support/KEBigUInt.h"

void KEBigUInt::Set(uint64_t value) noexcept {
    for (int i = 0; i < used_; ++i) limb_[i] = 0;
    limb_[0] = uint32_t(value);
    limb_[1] = uint32_t(value >> 32);
    used_ = 2;
    overflow_ = false;
    Trim();
}

void KEBigUInt::Trim() noexcept {
    while (used_ > 0 && limb_[used_ - 1] == 0) --used_;
}

// Works from the top limb down so that no limb is overwritten before it is read. It asks for one
// spare limb even when no bits spill over, so a full number refuses any nonzero shift and stays
// unchanged.
void KEBigUInt::ShiftLeft(uint32_t bits) noexcept {
    if (used_ == 0 || bits == 0) return;
    const int limbShift = int(bits / 32);
    const uint32_t bitShift = bits % 32;
    if (used_ + limbShift + 1 > kLimbs) {
        overflow_ = true;
        return;
    }
    for (int i = used_ - 1; i >= 0; --i) {
        const uint64_t wide = uint64_t(limb_[i]) << bitShift;
        limb_[i + limbShift + 1] |= uint32_t(wide >> 32);
        limb_[i + limbShift] = uint32_t(wide);
    }
    for (int i = 0; i < limbShift; ++i) limb_[i] = 0;
    used_ += limbShift + 1;
    Trim();
}

void KEBigUInt::MulSmall(uint32_t factor) noexcept {
    uint64_t carry = 0;
    for (int i = 0; i < used_; ++i) {
        const uint64_t product = uint64_t(limb_[i]) * factor + carry;
        limb_[i] = uint32_t(product);
        carry = product >> 32;
    }
    if (carry == 0) return;
    if (used_ == kLimbs) {
        overflow_ = true;
        return;
    }
    limb_[used_++] = uint32_t(carry);
}

// Multiplies in steps of 10^9, the largest power of ten that fits a limb: 10^20 takes 10^9, 10^9,
// then 100.
void KEBigUInt::MulPow10(uint32_t exponent) noexcept {
    while (exponent >= 9) {
        MulSmall(1000000000u);
        exponent -= 9;
    }
    static const uint32_t kSmall[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (exponent > 0) MulSmall(kSmall[exponent]);
}

void KEBigUInt::Sub(const KEBigUInt& other) noexcept {
    int64_t borrow = 0;
    for (int i = 0; i < used_; ++i) {
        int64_t difference = int64_t(limb_[i]) - borrow - (i < other.used_ ? int64_t(other.limb_[i]) : 0);
        borrow = difference < 0 ? 1 : 0;
        // Borrows 2^32 from the next limb: 0 - 1 leaves 0xFFFFFFFF here and a borrow of 1.
        if (difference < 0) difference += int64_t(1) << 32;
        limb_[i] = uint32_t(difference);
    }
    Trim();
}

int KEBigUInt::Compare(const KEBigUInt& other) const noexcept {
    if (used_ != other.used_) return used_ < other.used_ ? -1 : 1;
    for (int i = used_ - 1; i >= 0; --i) {
        if (limb_[i] != other.limb_[i]) return limb_[i] < other.limb_[i] ? -1 : 1;
    }
    return 0;
}
