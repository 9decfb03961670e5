// Unsigned multi-precision integers for the prime-field elliptic-curve
// arithmetic: 64-bit limbs, least significant first. Every result is
// normalised (no leading zero limbs, zero is one limb 0). Limbs hold key
// material, so they are wiped on every free and every reallocation.
//
// Operations answer the statuses below (not library codes). A result may
// share its record with an operand: results are built in scratch numbers
// and moved into place. Scratch numbers are wiped and freed before return.
#pragma once

#include <cstdint>

struct CLBigNum {
    int32_t alloc;    // limbs allocated (0 when limbs is null)
    int32_t top;      // limbs in use
    uint64_t* limbs;
};

using CLBNStatus = int32_t;

enum : CLBNStatus {
    kCLBNOk = 0,
    kCLBNNoMemory = 256,      // also: a size above the layer's limit
    kCLBNEmptyInput = 258,    // conversion from an empty byte string
    kCLBNNotNormal = 260,     // non-normalised number; negative bit index or count
    kCLBNOutputSmall = 261,
    kCLBNDivideByZero = 262,
    kCLBNEvenModulus = 263,   // Montgomery constant of an even modulus; modulus zero
    kCLBNNotReduced = 264,    // operand not below the modulus
    kCLBNNegative = 265,      // subtraction would be negative
    kCLBNGcdZero = 266,
    kCLBNNoInverse = 267,
    kCLBNPaddedLength = 268,
};

// Largest number the layer holds: 2^20 bits. Larger requests answer 256.
constexpr int32_t kCLBigNumMaxLimbs = 16384;

// Life.
void CLBigNumInit(CLBigNum* a) noexcept;
void CLBigNumFree(CLBigNum* a) noexcept;
// Makes room for the limbs; the old value is lost (top 0).
CLBNStatus CLBigNumReserve(int32_t limbs, CLBigNum* a) noexcept;
// Makes room for the limbs, keeping the value; on failure a becomes empty.
CLBNStatus CLBigNumGrow(int32_t limbs, CLBigNum* a) noexcept;
// Sets top from limb index downwards (keeps at least one limb).
void CLBigNumNormalize(int32_t index, CLBigNum* a) noexcept;
// Moves b's limbs into a (a's old limbs are wiped and freed; b becomes empty).
void CLBigNumMove(CLBigNum* from, CLBigNum* to) noexcept;

// Conversions.
CLBNStatus CLBigNumFromBytes(const uint8_t* bytes, int32_t length, CLBigNum* r) noexcept;
CLBNStatus CLBigNumToBytes(const CLBigNum* a, uint32_t capacity, uint32_t* length, uint8_t* out) noexcept;
CLBNStatus CLBigNumToBytesPadded(const CLBigNum* a, uint32_t wanted, uint32_t capacity, uint32_t* length,
                                 uint8_t* out) noexcept;
CLBNStatus CLBigNumSetWord(uint64_t w, CLBigNum* r) noexcept;
CLBNStatus CLBigNumCopy(const CLBigNum* a, CLBigNum* r) noexcept;

// Queries. Compare answers 1, 0 or -1; Bits counts 1 for zero, 0 without limbs.
int32_t CLBigNumCompare(const CLBigNum* a, const CLBigNum* b) noexcept;
int32_t CLBigNumBits(const CLBigNum* a) noexcept;
CLBNStatus CLBigNumTestBit(int32_t index, const CLBigNum* a, int32_t* bit) noexcept;
int32_t CLBigNumIsEven(const CLBigNum* a) noexcept;
int32_t CLBigNumIsZero(const CLBigNum* a) noexcept;

// Shifts, in place.
CLBNStatus CLBigNumShiftRight(int32_t count, CLBigNum* a) noexcept;
CLBNStatus CLBigNumShiftLeft(int32_t count, CLBigNum* a) noexcept;
CLBNStatus CLBigNumHalve(CLBigNum* a) noexcept;

// Addition and subtraction (265 when the result would be negative).
CLBNStatus CLBigNumAdd(const CLBigNum* a, const CLBigNum* b, CLBigNum* r) noexcept;
CLBNStatus CLBigNumAddTo(const CLBigNum* a, CLBigNum* b) noexcept;  // b += a
CLBNStatus CLBigNumSub(const CLBigNum* a, const CLBigNum* b, CLBigNum* r) noexcept;
CLBNStatus CLBigNumSubFrom(const CLBigNum* a, CLBigNum* b) noexcept;  // b -= a

// Multiplication and division.
CLBNStatus CLBigNumMul(const CLBigNum* a, const CLBigNum* b, CLBigNum* r) noexcept;
// q and r may be null when not wanted; 262 for a zero divisor.
CLBNStatus CLBigNumDivide(const CLBigNum* a, const CLBigNum* d, CLBigNum* q, CLBigNum* r) noexcept;
void CLDivide128By64(uint64_t d, uint64_t high, uint64_t low, uint64_t* quotient, uint64_t* remainder) noexcept;

// Modular arithmetic (m non-zero).
CLBNStatus CLBigNumMod(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept;
CLBNStatus CLBigNumModAdd(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, CLBigNum* r) noexcept;
CLBNStatus CLBigNumModSub(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, CLBigNum* r) noexcept;
CLBNStatus CLBigNumModMul(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, CLBigNum* r) noexcept;
// 263 for m zero; 267 when a and m are not coprime (a = 0 included).
CLBNStatus CLBigNumModInverse(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept;
// The same by the extended Euclidean algorithm; 264 unless a < m.
CLBNStatus CLBigNumModInverseEuclid(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept;
// r = a^e mod m for an odd m, in time that depends on the lengths of e and
// m only (the exponent may be secret). 263 for an even or zero m.
CLBNStatus CLBigNumModExp(const CLBigNum* a, const CLBigNum* e, const CLBigNum* m, CLBigNum* r) noexcept;

// Montgomery arithmetic: m odd, R = 2^(64 * top(m)), operands below m
// (264 otherwise).
CLBNStatus CLBigNumMontConstant(const CLBigNum* m, uint64_t* mu) noexcept;
CLBNStatus CLBigNumToMont(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept;
CLBNStatus CLBigNumFromMont(const CLBigNum* a, const CLBigNum* m, uint64_t mu, CLBigNum* r) noexcept;
CLBNStatus CLBigNumMontSquare(const CLBigNum* a, const CLBigNum* m, uint64_t mu, CLBigNum* r) noexcept;
CLBNStatus CLBigNumMontMul(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, uint64_t mu,
                           CLBigNum* r) noexcept;

// Word primitives.
uint64_t CLWordMul(uint64_t* high, uint64_t a, uint64_t b) noexcept;
// r[i] += a[i] * w + carry over count words; returns the last carry.
uint64_t CLWordsMulAdd(uint64_t* r, const uint64_t* a, int32_t count, uint64_t w) noexcept;
