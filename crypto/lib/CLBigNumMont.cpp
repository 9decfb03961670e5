// Big numbers: Montgomery arithmetic and modular exponentiation.
#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLBigNum.h"
#include "crypto/lib/CLMP.h"

namespace {

bool OddModulus(const CLBigNum* m) noexcept {
    return m->top > 0 && m->limbs && (m->limbs[0] & 1) != 0;
}

// Number of significant limbs.
int32_t Limbs(const CLBigNum* a) noexcept {
    int32_t top = a->top;
    while (top > 1 && a->limbs[top - 1] == 0) --top;
    return top;
}

// Word arrays from the memory glue, wiped when released.
struct Words {
    // The object owns p and frees it in the destructor, so it must not be copied, and Alloc may be
    // called just once per object.
    uint64_t* p = nullptr;
    uint32_t count = 0;
    bool Alloc(int64_t n) noexcept {
        // The bound of 2^20 words keeps the byte count n * 8 within 32 bits.
        if (n <= 0 || n > 64 * int64_t(kCLBigNumMaxLimbs)) return false;
        p = static_cast<uint64_t*>(CryptoGlueAlloc(uint32_t(n) * 8));
        if (!p) return false;
        count = uint32_t(n);
        memset(p, 0, count * 8);
        return true;
    }
    ~Words() {
        if (p) explicit_bzero(p, count * 8);
        CryptoGlueFree(p);
    }
};

// Copies a (top <= n) into n words.
void Load(uint64_t* out, const CLBigNum* a, int32_t n) noexcept {
    memset(out, 0, size_t(n) * 8);
    // Limbs above n are cut off, so callers pass numbers already below the modulus, whose length
    // is n.
    memcpy(out, a->limbs, size_t(Limbs(a) < n ? Limbs(a) : n) * 8);
}

// The words are copied into a fresh number before r is replaced, so a failed reservation leaves r
// as it was.
CLBNStatus Store(const uint64_t* words, int32_t n, CLBigNum* r) noexcept {
    CLBigNum out;
    CLBigNumInit(&out);
    if (CLBNStatus s = CLBigNumReserve(n + 1, &out)) return s;
    memcpy(out.limbs, words, size_t(n) * 8);
    CLBigNumNormalize(n - 1, &out);
    CLBigNumMove(&out, r);
    return kCLBNOk;
}

}  // namespace

CLBNStatus CLBigNumMontConstant(const CLBigNum* m, uint64_t* mu) noexcept {
    if (!OddModulus(m)) return kCLBNEvenModulus;
    *mu = CLMPMontConstant(m->limbs[0]);
    return kCLBNOk;
}

// Computes a * R mod m by shifting a up by the limbs of m and dividing, so it needs no mu.
CLBNStatus CLBigNumToMont(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept {
    if (m->top <= 0 || CLBigNumIsZero(m)) return kCLBNEvenModulus;
    if (a->top <= 0) return kCLBNNotNormal;
    if (CLBigNumCompare(a, m) >= 0) return kCLBNNotReduced;
    CLBigNum t;
    CLBigNumInit(&t);
    CLBNStatus s = CLBigNumCopy(a, &t);
    if (!s) s = CLBigNumShiftLeft(64 * Limbs(m), &t);
    if (!s) s = CLBigNumMod(&t, m, r);
    CLBigNumFree(&t);
    return s;
}

// Gives a * b / R mod m. The factor 1 / R keeps a product of two Montgomery values in Montgomery
// form. mu must come from CLBigNumMontConstant for this same m.
CLBNStatus CLBigNumMontMul(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, uint64_t mu,
                           CLBigNum* r) noexcept {
    if (!OddModulus(m)) return kCLBNEvenModulus;
    if (a->top <= 0 || b->top <= 0) return kCLBNNotNormal;
    if (CLBigNumCompare(a, m) >= 0 || CLBigNumCompare(b, m) >= 0) return kCLBNNotReduced;
    const int32_t n = Limbs(m);
    Words w;
    // Three operands of n words and a work area of 2n + 2 make 5n + 2.
    if (!w.Alloc(int64_t(n) * 5 + 2)) return kCLBNNoMemory;
    uint64_t *x = w.p, *y = w.p + n, *mm = w.p + 2 * n, *t = w.p + 3 * n;
    Load(x, a, n);
    Load(y, b, n);
    Load(mm, m, n);
    CLMPMontMulWith(x, x, y, mm, mu, n, t);
    return Store(x, n, r);
}

CLBNStatus CLBigNumMontSquare(const CLBigNum* a, const CLBigNum* m, uint64_t mu, CLBigNum* r) noexcept {
    return CLBigNumMontMul(a, a, m, mu, r);
}

// Multiplying by a plain 1 leaves just the factor 1 / R, which takes the value out of Montgomery
// form. For m = 1 that factor would not be below the modulus and MontMul would answer 264, hence
// the separate case.
CLBNStatus CLBigNumFromMont(const CLBigNum* a, const CLBigNum* m, uint64_t mu, CLBigNum* r) noexcept {
    CLBigNum one;
    CLBigNumInit(&one);
    CLBNStatus s = CLBigNumSetWord(1, &one);
    // Modulo 1 every value is 0.
    if (!s && CLBigNumCompare(m, &one) == 0) s = CLBigNumSetWord(0, r);
    else if (!s) s = CLBigNumMontMul(a, &one, m, mu, r);
    CLBigNumFree(&one);
    return s;
}

// Works through e four bits at a time from the top: four squarings, then one multiplication by a
// table entry. For e = 43 the last digits are 2 and 11, giving (a^2)^16 * a^11 = a^43.
CLBNStatus CLBigNumModExp(const CLBigNum* a, const CLBigNum* e, const CLBigNum* m, CLBigNum* r) noexcept {
    if (!OddModulus(m)) return kCLBNEvenModulus;
    if (a->top <= 0 || e->top <= 0) return kCLBNNotNormal;
    const int32_t n = Limbs(m);
    if (n == 1 && m->limbs[0] == 1) return CLBigNumSetWord(0, r);
    constexpr int32_t kWindow = 4, kEntries = 1 << kWindow;
    Words w;
    if (!w.Alloc(int64_t(n) * (kEntries + 8) + 2)) return kCLBNNoMemory;
    uint64_t* table = w.p;  // base^i * R mod m, i = 0 .. 15
    uint64_t* mm = table + kEntries * n;
    uint64_t* acc = mm + n;
    uint64_t* pick = acc + n;
    uint64_t* rr = pick + n;
    uint64_t* t = rr + n;  // 2n + 2 words
    const uint64_t mu = CLMPMontConstant(m->limbs[0]);
    Load(mm, m, n);

    // R mod m and R^2 mod m, from public values only.
    CLBigNum big;
    CLBigNumInit(&big);
    CLBNStatus s = CLBigNumSetWord(1, &big);
    // R is 2^(64n), so R^2 is 1 shifted left by 128n bits. Multiplying by it in Montgomery fashion
    // brings a value into Montgomery form.
    if (!s) s = CLBigNumShiftLeft(128 * n, &big);
    if (!s) s = CLBigNumMod(&big, m, &big);
    if (!s) Load(rr, &big, n);
    // The base reduced below m, then in Montgomery form.
    if (!s) s = CLBigNumMod(a, m, &big);
    if (!s) Load(table + n, &big, n);
    CLBigNumFree(&big);
    if (s) return s;
    // The constant 1 borrows the space of pick, which is free until the window loop starts.
    uint64_t* one = pick;
    memset(one, 0, size_t(n) * 8);
    one[0] = 1;
    CLMPMontMulWith(table, one, rr, mm, mu, n, t);            // R mod m
    CLMPMontMulWith(table + n, table + n, rr, mm, mu, n, t);  // base * R
    for (int32_t i = 2; i < kEntries; ++i) CLMPMontMulWith(table + i * n, table + (i - 1) * n, table + n, mm, mu, n, t);

    // Fixed windows over every limb of e; each table entry is read every time.
    memcpy(acc, table, size_t(n) * 8);
    const int32_t windows = e->top * (64 / kWindow);
    for (int32_t j = windows - 1; j >= 0; --j) {
        for (int32_t k = 0; k < kWindow; ++k) CLMPMontMulWith(acc, acc, acc, mm, mu, n, t);
        // Each limb holds 16 digits: j = 17 takes bits 4 to 7 of limb 1. A digit of 0 still
        // multiplies, by entry 0, so the sequence of operations does not show it.
        const uint64_t digit = (e->limbs[j / 16] >> (kWindow * (j % 16))) & (kEntries - 1);
        memset(pick, 0, size_t(n) * 8);
        for (int32_t i = 0; i < kEntries; ++i)
            CLMPSelect(pick, pick, table + i * n, CLMPZeroMask(digit ^ uint64_t(i)), n);
        CLMPMontMulWith(acc, acc, pick, mm, mu, n, t);
    }
    // The loop has overwritten pick, so 1 must be set again before the last multiplication takes
    // acc out of Montgomery form.
    memset(one, 0, size_t(n) * 8);
    one[0] = 1;
    CLMPMontMulWith(acc, acc, one, mm, mu, n, t);
    return Store(acc, n, r);
}
