// Fixed-size multi-precision routines over plain arrays of 64-bit words,
// least significant first; the size n fixes every length and outputs never
// alias inputs.
//
// - CLMul<n>, CLSqr<n>, CLMontRed<n> for n = 2, 4, 6, 8, 11, 16: product
//   scanning by columns with a three-word accumulator.
// - Constant-time helpers for field elements of any width up to
//   kCLMPMaxWords: the elliptic-curve arithmetic runs on them so that its
//   time does not depend on secret scalars or coordinates.
#pragma once

#include <cstdint>

// Add and subtract with carry, in plain C++ so that the compiler emits the
// carry instructions without branches.
inline uint64_t CLMPAddCarry(uint64_t a, uint64_t b, uint64_t* carry) noexcept {
    const unsigned __int128 t = (unsigned __int128)a + b + *carry;
    *carry = uint64_t(t >> 64);
    return uint64_t(t);
}
inline uint64_t CLMPSubBorrow(uint64_t a, uint64_t b, uint64_t* borrow) noexcept {
    const unsigned __int128 t = (unsigned __int128)a - b - *borrow;
    *borrow = uint64_t(t >> 64) & 1;
    return uint64_t(t);
}

void CLMul2(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void CLMul4(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void CLMul6(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void CLMul8(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void CLMul11(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void CLMul16(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void CLSqr2(uint64_t* r, const uint64_t* a) noexcept;
void CLSqr4(uint64_t* r, const uint64_t* a) noexcept;
void CLSqr6(uint64_t* r, const uint64_t* a) noexcept;
void CLSqr8(uint64_t* r, const uint64_t* a) noexcept;
void CLSqr11(uint64_t* r, const uint64_t* a) noexcept;
void CLSqr16(uint64_t* r, const uint64_t* a) noexcept;
// r[0..n) = t[0..2n) * 2^(-64n) mod m, t is modified. A result equal to m
// is left unreduced. The fourth argument is not read.
void CLMontRed2(uint64_t* r, uint64_t* t, const uint64_t* m, const void* reserved, uint64_t mu) noexcept;
void CLMontRed4(uint64_t* r, uint64_t* t, const uint64_t* m, const void* reserved, uint64_t mu) noexcept;
void CLMontRed6(uint64_t* r, uint64_t* t, const uint64_t* m, const void* reserved, uint64_t mu) noexcept;
void CLMontRed8(uint64_t* r, uint64_t* t, const uint64_t* m, const void* reserved, uint64_t mu) noexcept;
void CLMontRed11(uint64_t* r, uint64_t* t, const uint64_t* m, const void* reserved, uint64_t mu) noexcept;
void CLMontRed16(uint64_t* r, uint64_t* t, const uint64_t* m, const void* reserved, uint64_t mu) noexcept;

// The multiplication routine for n words, or null for another size.
using CLMulProc = void (*)(uint64_t* r, const uint64_t* a, const uint64_t* b);
CLMulProc CLMulForSize(int32_t n) noexcept;

// ---- Constant-time field words (n <= kCLMPMaxWords) ----

constexpr int32_t kCLMPMaxWords = 9;  // 576 bits: enough for a 521-bit prime

// All ones when x is zero, else 0.
inline uint64_t CLMPZeroMask(uint64_t x) noexcept { return ((~x & (x - 1)) >> 63) * ~uint64_t(0); }
// All ones when the n words are zero.
uint64_t CLMPIsZero(const uint64_t* a, int32_t n) noexcept;
// All ones when equal.
uint64_t CLMPEqual(const uint64_t* a, const uint64_t* b, int32_t n) noexcept;
// r = mask ? b : a (word-wise, no branch).
void CLMPSelect(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t mask, int32_t n) noexcept;
// r = a + b mod m, r = a - b mod m for a, b < m.
void CLMPModAdd(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, int32_t n) noexcept;
void CLMPModSub(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, int32_t n) noexcept;
// r = a * b * 2^(-64n) mod m for a, b < m, m odd, mu = -m^-1 mod 2^64.
// r may alias a or b.
void CLMPMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t mu,
                 int32_t n) noexcept;
// The same for any n, with a scratch of 2n + 2 words.
void CLMPMontMulWith(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t mu, int32_t n,
                     uint64_t* scratch) noexcept;
// mu = -m0^-1 mod 2^64 for an odd m0.
uint64_t CLMPMontConstant(uint64_t m0) noexcept;
