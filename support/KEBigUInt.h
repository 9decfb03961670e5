// A small unsigned big integer of fixed capacity for exact decimal
// conversion of doubles: every finite double scaled by a power of ten up to
// 10^330 fits with room to spare. Operations that would exceed the capacity
// clamp instead of writing past the limbs; callers size their numbers so
// that this never happens.
#pragma once

#include <cstdint>

class KEBigUInt {
public:
    static constexpr int kLimbs = 40;  // 1280 bits

    KEBigUInt() noexcept = default;
    explicit KEBigUInt(uint64_t value) noexcept { Set(value); }

    void Set(uint64_t value) noexcept;
    bool IsZero() const noexcept { return used_ == 0; }

    void ShiftLeft(uint32_t bits) noexcept;
    void MulSmall(uint32_t factor) noexcept;
    void MulPow10(uint32_t exponent) noexcept;
    // this -= other; requires this >= other.
    void Sub(const KEBigUInt& other) noexcept;

    // -1, 0 or 1 as this is below, equal to or above other.
    int Compare(const KEBigUInt& other) const noexcept;

    // Whether the last operation had to drop high bits.
    bool Overflowed() const noexcept { return overflow_; }

private:
    void Trim() noexcept;

    uint32_t limb_[kLimbs] = {};
    int used_ = 0;
    bool overflow_ = false;
};
