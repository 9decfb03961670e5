// Point doubling, addition and conversion to affine coordinates, and the
// general scalar multiplication (fixed 4-bit windows over the scalar).
#include <cstring>

#include "crypto/lib/CLECPoint.h"
#include "crypto/lib/CLECTable.h"

namespace {

// Computes k * P on prime-field curves and supplies the point and field helpers that the table
// code shares. CLECScalarMultiply checks the lengths, has a CLECWork record prepared, tries the
// fixed-base table and falls back to the window method; either way the result is left in acc and
// is then made affine and written as bytes. Field values stay in Montgomery form from preparation
// until just before output. Choices that depend on coordinates or scalar digits go through masks,
// where all ones takes the second operand and zero the first.
void SelectPoint(CLECJacobian* r, const CLECJacobian* a, const CLECJacobian* b, uint64_t mask, int32_t n) noexcept {
    CLMPSelect(r->x, a->x, b->x, mask, n);
    CLMPSelect(r->y, a->y, b->y, mask, n);
    CLMPSelect(r->z, a->z, b->z, mask, n);
}

// (p - 2) as words, for the inversion by Fermat's little theorem.
void InverseExponent(const CLECWork* w, uint64_t* e) noexcept {
    // Only the lowest word loses 2; the others just pass the borrow on, which matters when the low
    // word of p is below 2.
    uint64_t borrow = 0;
    for (int32_t i = 0; i < w->n; ++i) e[i] = CLMPSubBorrow(w->p[i], i == 0 ? 2 : 0, &borrow);
}

// r = a^-1 in Montgomery form (0 for 0). The exponent is public.
void Invert(const CLECWork* w, uint64_t* r, const uint64_t* a) noexcept {
    uint64_t e[kCLECMaxWords], acc[kCLECMaxWords];
    InverseExponent(w, e);
    memcpy(acc, w->oneR, sizeof acc);
    // Square and multiply from the top bit down. Leading zero bits only square one, which stays
    // one. With p = 7 the exponent is 5 (binary 101), so 3 becomes 3^5 = 243 = 5 mod 7, and 3 * 5
    // = 15 = 1.
    for (int32_t bit = 64 * w->n - 1; bit >= 0; --bit) {
        CLECMontMul(w, acc, acc, acc);
        if ((e[bit / 64] >> (bit % 64)) & 1) CLECMontMul(w, acc, acc, a);
    }
    memcpy(r, acc, sizeof acc);
}

}  // namespace

void CLECMontMul(const CLECWork* work, uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept {
    CLMPMontMul(r, a, b, work->p, work->mu, work->n);
}

void CLECFieldFromBytes(const CLECWork* work, const uint8_t* bytes, uint64_t* out) noexcept {
    memset(out, 0, sizeof(uint64_t) * kCLECMaxWords);
    const uint32_t L = work->elementBytes;
    // Bytes are big-endian and words run from the least significant up. With L = 32, bytes[31]
    // fills the low 8 bits of out[0] and bytes[0] the top 8 bits of out[3]. The value is neither
    // reduced nor converted to Montgomery form.
    for (uint32_t i = 0; i < L; ++i) out[i / 8] |= uint64_t(bytes[L - 1 - i]) << (8 * (i % 8));
}

void CLECFieldToBytes(const CLECWork* work, const uint64_t* words, uint8_t* out) noexcept {
    const uint32_t L = work->elementBytes;
    for (uint32_t i = 0; i < L; ++i) out[L - 1 - i] = uint8_t(words[i / 8] >> (8 * (i % 8)));
}

// Infinity needs no special case, as Z = 0 gives Z' = 0. In plain residues on y^2 = x^3 + 2x + 3
// mod 97, (3, 6, 1) gives M = 29, S = 44, T = 86 and the result (74, 14, 12), which is (80, 10) in
// affine form.
void CLECPointDouble(const CLECWork* w, CLECJacobian* q) noexcept {
    const int32_t n = w->n;
    const uint64_t* p = w->p;
    uint64_t m[kCLECMaxWords], y2[kCLECMaxWords], s[kCLECMaxWords], t[kCLECMaxWords], u[kCLECMaxWords];
    // M must come first, because it reads the old Z, which the next step overwrites in place.
    w->computeM(w, m, q);
    // Z' = 2YZ
    CLECMontMul(w, u, q->y, q->z);
    CLMPModAdd(q->z, u, u, p, n);
    // S = 4XY^2, T = 8Y^4
    CLECMontMul(w, y2, q->y, q->y);
    CLECMontMul(w, s, q->x, y2);
    CLMPModAdd(s, s, s, p, n);
    CLMPModAdd(s, s, s, p, n);
    CLECMontMul(w, t, y2, y2);
    CLMPModAdd(t, t, t, p, n);
    CLMPModAdd(t, t, t, p, n);
    CLMPModAdd(t, t, t, p, n);
    // X' = M^2 - 2S, Y' = M(S - X') - T
    CLECMontMul(w, u, m, m);
    CLMPModSub(u, u, s, p, n);
    CLMPModSub(q->x, u, s, p, n);
    CLMPModSub(u, s, q->x, p, n);
    CLECMontMul(w, u, m, u);
    CLMPModSub(q->y, u, t, p, n);
}

void CLECPointAdd(const CLECWork* w, const CLECJacobian* b, CLECJacobian* a) noexcept {
    const int32_t n = w->n;
    const uint64_t* p = w->p;
    uint64_t z1z1[kCLECMaxWords], z2z2[kCLECMaxWords], u1[kCLECMaxWords], u2[kCLECMaxWords];
    uint64_t s1[kCLECMaxWords], s2[kCLECMaxWords], h[kCLECMaxWords], r[kCLECMaxWords];
    uint64_t hh[kCLECMaxWords], hhh[kCLECMaxWords], v[kCLECMaxWords], t[kCLECMaxWords];
    CLECJacobian sum, twice;
    CLECMontMul(w, z1z1, a->z, a->z);
    CLECMontMul(w, z2z2, b->z, b->z);
    CLECMontMul(w, u1, a->x, z2z2);
    CLECMontMul(w, u2, b->x, z1z1);
    CLECMontMul(w, s1, a->y, z2z2);
    CLECMontMul(w, s1, s1, b->z);
    CLECMontMul(w, s2, b->y, z1z1);
    CLECMontMul(w, s2, s2, a->z);
    // H and R compare the two points on a common denominator: H = 0 means equal x, and R = 0 as
    // well means equal y.
    CLMPModSub(h, u2, u1, p, n);
    CLMPModSub(r, s2, s1, p, n);
    // X3 = R^2 - H^3 - 2 U1 H^2, Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z1 Z2 H
    CLECMontMul(w, hh, h, h);
    CLECMontMul(w, hhh, hh, h);
    CLECMontMul(w, v, u1, hh);
    CLECMontMul(w, t, r, r);
    CLMPModSub(t, t, hhh, p, n);
    CLMPModSub(t, t, v, p, n);
    CLMPModSub(sum.x, t, v, p, n);
    CLMPModSub(t, v, sum.x, p, n);
    CLECMontMul(w, t, r, t);
    CLECMontMul(w, s1, s1, hhh);
    CLMPModSub(sum.y, t, s1, p, n);
    CLECMontMul(w, t, a->z, b->z);
    CLECMontMul(w, sum.z, t, h);
    // The exceptional pairs, chosen without branches: equal points double,
    // opposite points give Z3 = 0 by themselves, infinity gives the other.
    const uint64_t inf1 = CLMPIsZero(a->z, n), inf2 = CLMPIsZero(b->z, n);
    const uint64_t same = CLMPIsZero(h, n) & CLMPIsZero(r, n) & ~inf1 & ~inf2;
    // For equal points H = R = 0 turns the sum into all zeros, so the doubling has to supply the
    // result. It is computed on every call, needed or not, to keep the work the same.
    twice = *a;
    CLECPointDouble(w, &twice);
    SelectPoint(&sum, &sum, &twice, same, n);
    SelectPoint(&sum, &sum, a, inf2, n);
    // This selection comes last because it is the first write to a, which the doubling and the
    // selection before it still read. When both points are infinity, b is taken, which is infinity
    // too.
    SelectPoint(a, &sum, b, inf1, n);
    explicit_bzero(&twice, sizeof twice);
}

void CLECPointToAffine(const CLECWork* w, const CLECJacobian* q, uint64_t* x, uint64_t* y) noexcept {
    uint64_t zi[kCLECMaxWords], zi2[kCLECMaxWords];
    Invert(w, zi, q->z);  // 0 for infinity, so both outputs become 0
    CLECMontMul(w, zi2, zi, zi);
    CLECMontMul(w, x, q->x, zi2);
    // The square becomes the inverse cube here, since x = X / Z^2 and y = Y / Z^3.
    CLECMontMul(w, zi2, zi2, zi);
    CLECMontMul(w, y, q->y, zi2);
}

namespace {

// acc = k * P over fixed 4-bit windows; every window doubles four times and
// adds a multiple chosen by a constant-time scan.
void GeneralMultiply(CLECWork* w) noexcept {
    const int32_t n = w->n;
    CLECJacobian* table = w->multiples;
    memset(&table[0], 0, sizeof table[0]);
    table[1] = w->point;
    // Entry i becomes i * P by adding P to the entry before it. At i = 2 both operands are P, so
    // this relies on the equal-points case of CLECPointAdd.
    for (int i = 2; i < 16; ++i) {
        table[i] = table[i - 1];
        CLECPointAdd(w, &w->point, &table[i]);
    }
    CLECJacobian pick;
    memset(&w->acc, 0, sizeof w->acc);
    // Digits are taken from the most significant down, high half of each byte first. For the
    // single byte 0x3A, acc becomes 3P, then 48P after four doublings, then 58P. The number of
    // rounds follows from the scalar's length, not its value.
    for (uint32_t i = 0; i < 2 * w->scalarLength; ++i) {
        const uint64_t digit = (w->scalar[i / 2] >> (i % 2 ? 0 : 4)) & 15;
        for (int d = 0; d < 4; ++d) CLECPointDouble(w, &w->acc);
        memset(&pick, 0, sizeof pick);
        // All 16 entries are read whatever the digit is, so the access pattern doesn't reveal it.
        for (int j = 0; j < 16; ++j) SelectPoint(&pick, &pick, &table[j], CLMPZeroMask(digit ^ uint64_t(j)), n);
        CLECPointAdd(w, &pick, &w->acc);
    }
    explicit_bzero(&pick, sizeof pick);
}

bool AllZero(const uint8_t* bytes, uint32_t length) noexcept {
    uint8_t any = 0;
    // The loop has no early exit, so its time doesn't show where the first nonzero byte is.
    for (uint32_t i = 0; i < length; ++i) any |= bytes[i];
    return any == 0;
}

}  // namespace

int32_t CLECScalarMultiply(CLByteString scalar, CLByteString point, CLByteString table, uint8_t* out,
                           uint32_t* outLength, uint32_t capacity, const CLECParams* params) noexcept {
    if (!params || params->curve.fieldType != kCLFieldPrime || params->curve.fieldBits == 0 ||
        params->curve.fieldBits > kCLECMaxWords * 64)
        return kCLECBadPoint;
    const uint32_t L = (params->curve.fieldBits + 7) / 8;
    if (!point.bytes || point.length != 2 * L + 1) return kCLECBadPoint;
    if (!out || !outLength || capacity < 2 * L + 1) return kCLECOutputSmall;
    if (scalar.length > L || (!scalar.bytes && scalar.length)) return kCLECBadPoint;
    *outLength = 2 * L + 1;
    // The prefix 4 with zero coordinates is already the complete answer for infinity. A later
    // failure leaves these bytes and the length in place, so the caller must go by the status.
    memset(out, 0, 2 * L + 1);
    out[0] = 4;
    if (AllZero(point.bytes + 1, 2 * L) || !scalar.bytes || AllZero(scalar.bytes, scalar.length)) return kCLECOk;

    const CLPrimeCurveOps* ops = &CLPrimeCurveOpsTable;
    CLECWork* work = nullptr;
    if (int32_t s = CLECWorkCreate(&work, ops)) return s;
    int32_t s = CLECWorkPrepare(work, ops, params, scalar, point);
    if (!s) {
        // Only a mismatch leads to the general method. Other statuses, such as 10 for a table
        // shorter than its header implies, are returned to the caller.
        s = table.bytes ? CLECTableMultiply(work, table) : kCLECTableMismatch;
        if (s == kCLECTableMismatch) {
            GeneralMultiply(work);
            s = kCLECOk;
        }
    }
    if (!s) {
        uint64_t x[kCLECMaxWords], y[kCLECMaxWords], one[kCLECMaxWords] = {1};
        CLECPointToAffine(work, &work->acc, x, y);
        // A Montgomery product with plain 1 removes the factor R: (xR * 1) / R = x.
        CLECMontMul(work, x, x, one);
        CLECMontMul(work, y, y, one);
        CLECFieldToBytes(work, x, out + 1);
        CLECFieldToBytes(work, y, out + 1 + L);
        explicit_bzero(x, sizeof x);
        explicit_bzero(y, sizeof y);
    }
    CLECWorkDestroy(&work, ops);
    return s;
}

// The entries are positional and must follow the member order of CLPrimeCurveOps. Many slots share
// a signature, so the compiler would accept two swapped entries. CLBigNumModMul fills two slots in
// a row.
const CLPrimeCurveOps CLPrimeCurveOpsTable = {
    CLBigNumInit,         CLBigNumFree,       CLBigNumFromBytes,  CLBigNumToBytes,    CLBigNumCopy,
    CLBigNumCompare,      CLBigNumBits,       CLBigNumTestBit,    CLBigNumShiftRight, CLBigNumAdd,
    CLBigNumAddTo,        CLBigNumSub,        CLBigNumSubFrom,    CLBigNumMontConstant, CLBigNumToMont,
    CLBigNumFromMont,     CLBigNumMontSquare, CLBigNumMontMul,    CLBigNumModMul,     CLBigNumModMul,
    CLBigNumModInverse,   CLBigNumMod,        CLBigNumModSub,     CLBigNumModAdd,     CLECWorkCreate,
    CLECWorkDestroy,      CLECWorkPrepare,    CLECSelectDoubling, CLECPointDouble,    CLECPointAdd,
    CLECPointToAffine,
};
