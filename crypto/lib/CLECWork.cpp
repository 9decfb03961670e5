// Working record of a point computation: the curve's field in Montgomery
// form, the scalar and the checked input point.
#include <cstring>
#include <initializer_list>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLECPoint.h"

namespace {

// Both numbers must have been initialised, since this runs on the failure paths too.
void Release(CLBigNum* a, CLBigNum* b) noexcept {
    CLBigNumFree(a);
    CLBigNumFree(b);
}

// words = (bytes mod p) in n words, through big numbers (public values).
int32_t LoadReduced(const CLECWork* work, CLByteString bytes, const CLBigNum* p, uint64_t* out) noexcept {
    // The whole array is cleared first because the copy below writes only the limbs in use; a
    // short residue needs zero high words.
    memset(out, 0, sizeof(uint64_t) * kCLECMaxWords);
    if (!bytes.bytes || bytes.length == 0) return kCLECOk;  // an empty coefficient is 0
    CLBigNum v, unused;
    CLBigNumInit(&v);
    CLBigNumInit(&unused);
    // The cap keeps the cast to int32_t from turning negative.
    int32_t s = CLBigNumFromBytes(bytes.bytes, int32_t(bytes.length > 0x100000 ? 0x100000 : bytes.length), &v);
    if (!s) s = CLBigNumMod(&v, p, &v);
    if (!s) memcpy(out, v.limbs, sizeof(uint64_t) * size_t(v.top < work->n ? v.top : work->n));
    Release(&v, &unused);
    return s;
}

// Numerator of the tangent slope, M = 3X^2 + aZ^4, for a = 0. The factor 3 is made by two
// additions, which keep the value in Montgomery form.
void ComputeMZero(const CLECWork* w, uint64_t* m, const CLECJacobian* q) noexcept {
    uint64_t x2[kCLECMaxWords];
    CLECMontMul(w, x2, q->x, q->x);
    CLMPModAdd(m, x2, x2, w->p, w->n);
    CLMPModAdd(m, m, x2, w->p, w->n);
}

// For a = 1 the second term is Z^4 itself, so no multiplication by the coefficient is needed.
void ComputeMOne(const CLECWork* w, uint64_t* m, const CLECJacobian* q) noexcept {
    uint64_t z2[kCLECMaxWords];
    ComputeMZero(w, m, q);
    CLECMontMul(w, z2, q->z, q->z);
    CLECMontMul(w, z2, z2, z2);
    CLMPModAdd(m, m, z2, w->p, w->n);
}

// For a = -3, M = 3X^2 - 3Z^4 = 3(X - Z^2)(X + Z^2), which takes one squaring and one
// multiplication.
void ComputeMMinusThree(const CLECWork* w, uint64_t* m, const CLECJacobian* q) noexcept {
    uint64_t z2[kCLECMaxWords], s[kCLECMaxWords], d[kCLECMaxWords];
    CLECMontMul(w, z2, q->z, q->z);
    CLMPModSub(d, q->x, z2, w->p, w->n);
    CLMPModAdd(s, q->x, z2, w->p, w->n);
    CLECMontMul(w, d, d, s);
    CLMPModAdd(m, d, d, w->p, w->n);
    CLMPModAdd(m, m, d, w->p, w->n);
}

// Works for any a, but relies on aR already being in Montgomery form.
void ComputeMGeneral(const CLECWork* w, uint64_t* m, const CLECJacobian* q) noexcept {
    uint64_t z4[kCLECMaxWords];
    ComputeMZero(w, m, q);
    CLECMontMul(w, z4, q->z, q->z);
    CLECMontMul(w, z4, z4, z4);
    CLECMontMul(w, z4, z4, w->aR);
    CLMPModAdd(m, m, z4, w->p, w->n);
}

}  // namespace

// The caller's pointer must be null on entry; a non-null one is taken as a record still in use and
// is left alone.
int32_t CLECWorkCreate(CLECWork** out, const CLPrimeCurveOps*) noexcept {
    if (!out) return kCLECNoMemory;
    if (*out) return kCLECWorkInUse;
    auto* work = static_cast<CLECWork*>(CryptoGlueAlloc(sizeof(CLECWork)));
    if (!work) return kCLECNoMemory;
    // CLECWorkPrepare skips a missing scalar or point, so the zeros set here are what remains:
    // length 0 and the point at infinity.
    memset(work, 0, sizeof *work);
    *out = work;
    return kCLECOk;
}

// The record holds the scalar, so it is wiped before it is freed, with a call that is not
// optimised away. Clearing the pointer makes a second call harmless and lets CLECWorkCreate accept
// it again.
void CLECWorkDestroy(CLECWork** work, const CLPrimeCurveOps*) noexcept {
    if (!work || !*work) return;
    explicit_bzero(*work, sizeof(CLECWork));
    CryptoGlueFree(*work);
    *work = nullptr;
}

// Picks the cheapest slope formula by comparing big-endian bytes without leading zeros. With p =
// 23 (0x17), a = 20 (0x14) gives kind -3. Only the last byte is compared with 3 subtracted, so a
// case that would borrow, such as p = 257 and a = 254, takes the general formula, which gives the
// same result more slowly.
int32_t CLECSelectDoubling(const uint8_t* a, uint32_t aLength, const uint8_t* p, uint32_t pLength, int32_t* kind,
                           CLECComputeM* computeM) noexcept {
    while (aLength > 1 && a[0] == 0) ++a, --aLength;
    while (pLength > 1 && p[0] == 0) ++p, --pLength;
    if (aLength == 0 || (aLength == 1 && a[0] == 0)) {
        *kind = 0, *computeM = ComputeMZero;
    } else if (aLength == 1 && a[0] == 1) {
        *kind = 1, *computeM = ComputeMOne;
    } else if (aLength == pLength && memcmp(a, p, aLength - 1) == 0 && p[pLength - 1] >= 3 &&
               a[aLength - 1] == p[pLength - 1] - 3) {
        *kind = -3, *computeM = ComputeMMinusThree;
    } else {
        *kind = -1, *computeM = ComputeMGeneral;
    }
    return kCLECOk;
}

// Sets up the field constants first, then the scalar, then the point, because checking the point
// needs the constants. Big number failures are passed on unchanged.
int32_t CLECWorkPrepare(CLECWork* work, const CLPrimeCurveOps*, const CLECParams* params, CLByteString scalar,
                        CLByteString point) noexcept {
    if (!work || !params || params->curve.fieldType != kCLFieldPrime) return kCLECBadPoint;
    const CLCurveRecord& curve = params->curve;
    const uint32_t L = (curve.fieldBits + 7) / 8;
    if (curve.fieldBits < 3 || L > kCLECMaxWords * 8 || !curve.field.bytes) return kCLECBadPoint;
    // p: odd, above 3, no longer than L bytes.
    const uint8_t* pb = curve.field.bytes;
    uint32_t pl = curve.field.length;
    while (pl > 0 && pb[0] == 0) ++pb, --pl;
    // Montgomery reduction needs an odd modulus, and the short curve equation used below does not
    // serve characteristic 3.
    if (pl == 0 || pl > L || (pb[pl - 1] & 1) == 0 || (pl == 1 && pb[0] <= 3)) return kCLECBadPoint;
    work->elementBytes = L;
    work->pointBytes = 2 * L;
    work->fieldBits = curve.fieldBits;
    // Rounds up to whole 64-bit words: 224 bits give L = 28 and n = 4.
    work->n = int32_t((L + 7) / 8);

    CLBigNum p, t;
    CLBigNumInit(&p);
    CLBigNumInit(&t);
    int32_t s = CLBigNumFromBytes(pb, int32_t(pl), &p);
    if (!s) {
        memset(work->p, 0, sizeof work->p);
        memcpy(work->p, p.limbs, sizeof(uint64_t) * size_t(p.top));
        work->mu = CLMPMontConstant(work->p[0]);
        // R^2 mod p, then R mod p.
        s = CLBigNumSetWord(1, &t);
        // R is 2^(64n), so R^2 is 1 shifted left by 128n bits: 512 for n = 4.
        if (!s) s = CLBigNumShiftLeft(128 * work->n, &t);
        if (!s) s = CLBigNumMod(&t, &p, &t);
        if (!s) {
            memset(work->rr, 0, sizeof work->rr);
            memcpy(work->rr, t.limbs, sizeof(uint64_t) * size_t(t.top));
        }
    }
    if (!s) s = LoadReduced(work, curve.a, &p, work->aR);
    if (!s) s = LoadReduced(work, curve.b, &p, work->bR);
    Release(&p, &t);
    if (s) return s;
    uint64_t one[kCLECMaxWords] = {1};
    // A Montgomery product divides by R, so 1 * R^2 / R leaves R, the Montgomery form of 1. The
    // same step converts a and b, and it needs p, mu, n and rr to be set.
    CLECMontMul(work, work->oneR, one, work->rr);
    CLECMontMul(work, work->aR, work->aR, work->rr);
    CLECMontMul(work, work->bR, work->bR, work->rr);
    CLECSelectDoubling(curve.a.bytes, curve.a.bytes ? curve.a.length : 0, pb, pl,
                       &work->doublingKind, &work->computeM);

    if (scalar.bytes && scalar.length) {
        // A scalar longer than a field element is refused, not reduced.
        if (scalar.length > L) return kCLECBadPoint;
        memcpy(work->scalar, scalar.bytes, scalar.length);
        work->scalarLength = scalar.length;
    }
    if (!point.bytes) return kCLECOk;
    // One leading byte, then X and Y of L bytes each: 65 bytes for L = 32.
    if (point.length != 2 * L + 1) return kCLECBadPoint;
    // Coordinates below p and on the curve; all zero stands for infinity.
    CLECJacobian& P = work->point;
    uint64_t x[kCLECMaxWords] = {}, y[kCLECMaxWords] = {}, borrow;
    CLECFieldFromBytes(work, point.bytes + 1, x);
    CLECFieldFromBytes(work, point.bytes + 1 + L, y);
    // Tested before the curve equation, which (0, 0) does not satisfy when b is nonzero. Z = 0
    // marks infinity.
    if (CLMPIsZero(x, work->n) && CLMPIsZero(y, work->n)) {
        memset(&P, 0, sizeof P);
        return kCLECOk;
    }
    for (const uint64_t* c : {x, y}) {
        borrow = 0;
        // Only the final borrow matters: with p = 23, 22 borrows and passes, while 23 does not and
        // is refused.
        for (int32_t i = 0; i < work->n; ++i) CLMPSubBorrow(c[i], work->p[i], &borrow);
        if (!borrow) return kCLECBadPoint;  // not below p
    }
    CLECMontMul(work, P.x, x, work->rr);
    CLECMontMul(work, P.y, y, work->rr);
    memcpy(P.z, work->oneR, sizeof P.z);
    uint64_t lhs[kCLECMaxWords], rhs[kCLECMaxWords], ax[kCLECMaxWords];
    // Checks y^2 = x^3 + ax + b. Both sides carry the same factor R, so they compare without
    // conversion back.
    CLECMontMul(work, lhs, P.y, P.y);
    CLECMontMul(work, rhs, P.x, P.x);
    CLECMontMul(work, rhs, rhs, P.x);
    CLECMontMul(work, ax, work->aR, P.x);
    CLMPModAdd(rhs, rhs, ax, work->p, work->n);
    CLMPModAdd(rhs, rhs, work->bR, work->p, work->n);
    if (!CLMPEqual(lhs, rhs, work->n)) return kCLECBadPoint;
    return kCLECOk;
}
