// Points of prime-field elliptic curves y^2 = x^3 + ax + b: Jacobian
// coordinates in Montgomery form over fixed-width field words, and scalar
// multiplication k * P on uncompressed encodings (a prefix byte, then X and
// Y of L bytes each; the point at infinity is X = Y = 0).
//
// Scalar multiplication and its table method run in time that depends on
// the curve and the scalar's length only: every step doubles and adds, and
// table entries are read with constant-time selection.
#pragma once

#include <cstdint>

#include "crypto/lib/CLBigNum.h"
#include "crypto/lib/CLCurve.h"
#include "crypto/lib/CLMP.h"

// Statuses of the point layer (big-number statuses 256 to 268 pass through).
enum : int32_t {
    kCLECOk = 0,
    kCLECTableMismatch = 1,  // a table that does not belong to the point
    kCLECWorkInUse = 2,      // CLECWorkCreate with an out pointer already set
    kCLECBadPoint = 5,       // wrong length, coordinates not below p, not on the curve;
                             // also unusable parameters and scalars longer than L bytes
    kCLECOutputSmall = 10,   // output or table capacity too small
    kCLECNoMemory = 16,
};

constexpr int32_t kCLECMaxWords = kCLMPMaxWords;

struct CLECJacobian {
    uint64_t x[kCLECMaxWords];
    uint64_t y[kCLECMaxWords];
    uint64_t z[kCLECMaxWords];  // zero: the point at infinity
};

struct CLECWork;
// M = 3X^2 + aZ^4, by the variant chosen for the curve's a.
using CLECComputeM = void (*)(const CLECWork* work, uint64_t* m, const CLECJacobian* point);

// Working record of one computation; wiped before it is freed.
struct CLECWork {
    uint32_t elementBytes;  // L
    uint32_t pointBytes;    // 2L
    uint32_t fieldBits;
    int32_t n;              // limbs of p
    uint64_t p[kCLECMaxWords];
    uint64_t mu;            // -p^-1 mod 2^64
    uint64_t oneR[kCLECMaxWords];  // R mod p
    uint64_t rr[kCLECMaxWords];    // R^2 mod p
    uint64_t aR[kCLECMaxWords];
    uint64_t bR[kCLECMaxWords];
    int32_t doublingKind;   // 0, 1, -3, or -1 (general)
    CLECComputeM computeM;
    uint8_t scalar[kCLECMaxWords * 8];
    uint32_t scalarLength;
    CLECJacobian point;     // P
    CLECJacobian acc;
    CLECJacobian acc2;
    CLECJacobian multiples[16];  // 0 .. 15 times P (general method)
};

// The prime-curve operations: big numbers in slots 0 to 23, points in 24 to 30.
struct CLPrimeCurveOps {
    void (*bigNumInit)(CLBigNum*);
    void (*bigNumFree)(CLBigNum*);
    CLBNStatus (*bigNumFromBytes)(const uint8_t*, int32_t, CLBigNum*);
    CLBNStatus (*bigNumToBytes)(const CLBigNum*, uint32_t, uint32_t*, uint8_t*);
    CLBNStatus (*bigNumCopy)(const CLBigNum*, CLBigNum*);
    int32_t (*bigNumCompare)(const CLBigNum*, const CLBigNum*);
    int32_t (*bigNumBits)(const CLBigNum*);
    CLBNStatus (*bigNumTestBit)(int32_t, const CLBigNum*, int32_t*);
    CLBNStatus (*bigNumShiftRight)(int32_t, CLBigNum*);
    CLBNStatus (*bigNumAdd)(const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumAddTo)(const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumSub)(const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumSubFrom)(const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumMontConstant)(const CLBigNum*, uint64_t*);
    CLBNStatus (*bigNumToMont)(const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumFromMont)(const CLBigNum*, const CLBigNum*, uint64_t, CLBigNum*);
    CLBNStatus (*bigNumMontSquare)(const CLBigNum*, const CLBigNum*, uint64_t, CLBigNum*);
    CLBNStatus (*bigNumMontMul)(const CLBigNum*, const CLBigNum*, const CLBigNum*, uint64_t, CLBigNum*);
    CLBNStatus (*bigNumModMul)(const CLBigNum*, const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumModMul2)(const CLBigNum*, const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumModInverse)(const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumMod)(const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumModSub)(const CLBigNum*, const CLBigNum*, const CLBigNum*, CLBigNum*);
    CLBNStatus (*bigNumModAdd)(const CLBigNum*, const CLBigNum*, const CLBigNum*, CLBigNum*);
    int32_t (*workCreate)(CLECWork**, const CLPrimeCurveOps*);
    void (*workDestroy)(CLECWork**, const CLPrimeCurveOps*);
    int32_t (*workPrepare)(CLECWork*, const CLPrimeCurveOps*, const CLECParams*, CLByteString, CLByteString);
    int32_t (*selectDoubling)(const uint8_t*, uint32_t, const uint8_t*, uint32_t, int32_t*, CLECComputeM*);
    void (*pointDouble)(const CLECWork*, CLECJacobian*);
    void (*pointAdd)(const CLECWork*, const CLECJacobian*, CLECJacobian*);
    void (*pointToAffine)(const CLECWork*, const CLECJacobian*, uint64_t*, uint64_t*);
};

extern const CLPrimeCurveOps CLPrimeCurveOpsTable;

// 0, 2 (out already set) or 16.
int32_t CLECWorkCreate(CLECWork** out, const CLPrimeCurveOps* ops) noexcept;
void CLECWorkDestroy(CLECWork** work, const CLPrimeCurveOps* ops) noexcept;
// Loads the field of the parameters and, when given, the scalar and the
// point (checked: below p and on the curve; all zero is infinity).
int32_t CLECWorkPrepare(CLECWork* work, const CLPrimeCurveOps* ops, const CLECParams* params, CLByteString scalar,
                        CLByteString point) noexcept;
// Chooses the doubling variant for a: kind 0, 1, -3 (a = p - 3) or -1.
int32_t CLECSelectDoubling(const uint8_t* a, uint32_t aLength, const uint8_t* p, uint32_t pLength, int32_t* kind,
                           CLECComputeM* computeM) noexcept;
// point = 2 * point.
void CLECPointDouble(const CLECWork* work, CLECJacobian* point) noexcept;
// acc = acc + second, correct for every pair (infinity, equal points,
// opposite points) without branching on the coordinates.
void CLECPointAdd(const CLECWork* work, const CLECJacobian* second, CLECJacobian* acc) noexcept;
// Affine coordinates in Montgomery form (zero for infinity).
void CLECPointToAffine(const CLECWork* work, const CLECJacobian* point, uint64_t* x, uint64_t* y) noexcept;

// k * P. table: a fixed-base table of P starting at its header byte (as
// CLECTableLocate finds it), or empty. out receives 2L + 1 bytes.
int32_t CLECScalarMultiply(CLByteString scalar, CLByteString point, CLByteString table, uint8_t* out,
                           uint32_t* outLength, uint32_t capacity, const CLECParams* params) noexcept;

// Field-word helpers shared with the table code.
void CLECFieldFromBytes(const CLECWork* work, const uint8_t* bytes, uint64_t* out) noexcept;
void CLECFieldToBytes(const CLECWork* work, const uint64_t* words, uint8_t* out) noexcept;
void CLECMontMul(const CLECWork* work, uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
