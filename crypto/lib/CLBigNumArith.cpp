// Big numbers: multiplication, long division and the modular operations
// built on them.
#include <cstring>

#include "crypto/lib/CLBigNum.h"
#include "crypto/lib/CLMP.h"

namespace {

// Frees its numbers on every way out of a scope.
struct Scratch {
    // All four start empty, so the destructor can free them even when a function returns before it
    // has used some.
    CLBigNum n[4];
    Scratch() noexcept {
        for (auto& x : n) CLBigNumInit(&x);
    }
    ~Scratch() {
        for (auto& x : n) CLBigNumFree(&x);
    }
};

bool Valid(const CLBigNum* a) noexcept { return a->top > 0 && a->limbs; }

}  // namespace

// With high 1, low 0 and d 2 the quotient is 2^63. With high equal to d it would need a 65th bit,
// which the narrowing to a word would drop.
void CLDivide128By64(uint64_t d, uint64_t high, uint64_t low, uint64_t* quotient, uint64_t* remainder) noexcept {
    // Callers keep high < d, so the quotient fits a word.
    const unsigned __int128 n = ((unsigned __int128)high << 64) | low;
    *quotient = uint64_t(n / d);
    *remainder = uint64_t(n % d);
}

// Builds the product in a separate number, so r may be a or b. Equal operand sizes use a
// fixed-size routine if CLMulForSize has one, and other cases go row by row.
CLBNStatus CLBigNumMul(const CLBigNum* a, const CLBigNum* b, CLBigNum* r) noexcept {
    if (!Valid(a) || !Valid(b)) return kCLBNNotNormal;
    const int32_t top = a->top + b->top;
    if (top > kCLBigNumMaxLimbs) return kCLBNNoMemory;
    CLBigNum product;
    CLBigNumInit(&product);
    if (CLBNStatus s = CLBigNumReserve(top + 1, &product)) return s;
    // The rows below add to what is already there, so the limbs must start at zero.
    memset(product.limbs, 0, size_t(top) * sizeof(uint64_t));
    if (CLMulProc fixed = a->top == b->top ? CLMulForSize(a->top) : nullptr) {
        fixed(product.limbs, b->limbs, a->limbs);
    } else {
        // Row i adds a's limb i times b at offset i. Earlier rows stop below limb i + b->top, so
        // the last carry is stored there, not added.
        for (int32_t i = 0; i < a->top; ++i)
            product.limbs[i + b->top] = CLWordsMulAdd(product.limbs + i, b->limbs, b->top, a->limbs[i]);
    }
    CLBigNumNormalize(top - 1, &product);
    CLBigNumMove(&product, r);
    return kCLBNOk;
}

// Splits a into quotient and remainder on shifted copies, leaving a and d untouched until the
// results are moved out at the end. This lets q or r share a record with an operand.
CLBNStatus CLBigNumDivide(const CLBigNum* a, const CLBigNum* d, CLBigNum* q, CLBigNum* r) noexcept {
    if (!Valid(a)) return kCLBNNotNormal;
    if (d->top <= 0 || !d->limbs || CLBigNumIsZero(d)) return kCLBNDivideByZero;
    Scratch s;
    CLBigNum& u = s.n[0];  // the remainder, shifted
    CLBigNum& v = s.n[1];  // the divisor, shifted
    CLBigNum& quot = s.n[2];
    const int32_t cmp = CLBigNumCompare(a, d);
    if (cmp < 0) {
        if (CLBNStatus st = CLBigNumCopy(a, &u)) return st;
        if (CLBNStatus st = CLBigNumSetWord(0, &quot)) return st;
    } else if (cmp == 0) {
        if (CLBNStatus st = CLBigNumSetWord(0, &u)) return st;
        if (CLBNStatus st = CLBigNumSetWord(1, &quot)) return st;
    } else {
        // Knuth's algorithm D with the divisor's top bit set.
        if (CLBNStatus st = CLBigNumCopy(d, &v)) return st;
        CLBigNumNormalize(v.top - 1, &v);
        // The divisor is non-zero and normalised here, so its top limb has a set bit;
        // __builtin_clzll is undefined for 0. The shift moves that bit to position 63, which keeps
        // the quotient estimates close.
        const int32_t shift = __builtin_clzll(v.limbs[v.top - 1]);
        if (CLBNStatus st = CLBigNumShiftLeft(shift, &v)) return st;
        const int32_t n = v.top;
        if (CLBNStatus st = CLBigNumCopy(a, &u)) return st;
        CLBigNumNormalize(u.top - 1, &u);
        const int32_t m = u.top;
        if (CLBNStatus st = CLBigNumGrow(m + 2, &u)) return st;
        u.limbs[m] = 0;
        u.limbs[m + 1] = 0;
        // Shift u in place keeping m + 1 limbs (the top may be zero).
        if (shift) {
            // Working from the top down reads each lower limb before it changes. The test for a
            // zero shift is needed because shifting a 64-bit word right by 64 is undefined.
            for (int32_t i = m; i > 0; --i) u.limbs[i] = (u.limbs[i] << shift) | (u.limbs[i - 1] >> (64 - shift));
            u.limbs[0] <<= shift;
        }
        // Since a exceeds d, m is at least n. Five limbs divided by two give four quotient limbs,
        // for j = 3 down to 0.
        const int32_t qlen = m - n + 1;
        if (CLBNStatus st = CLBigNumReserve(qlen + 1, &quot)) return st;
        memset(quot.limbs, 0, size_t(qlen + 1) * sizeof(uint64_t));
        const uint64_t vTop = v.limbs[n - 1], vNext = n > 1 ? v.limbs[n - 2] : 0;
        for (int32_t j = m - n; j >= 0; --j) {
            uint64_t qhat, rhat;
            const uint64_t uTop = u.limbs[j + n];
            bool rhatOverflow = false;
            // At uTop equal to vTop the two-word quotient would not fit a word, which
            // CLDivide128By64 requires, so the estimate is capped at the largest word and its
            // remainder worked out by hand.
            if (uTop >= vTop) {
                qhat = ~uint64_t(0);
                const unsigned __int128 rr = (((unsigned __int128)uTop << 64) | u.limbs[j + n - 1]) -
                                             (unsigned __int128)qhat * vTop;
                rhatOverflow = (rr >> 64) != 0;
                rhat = uint64_t(rr);
            } else {
                CLDivide128By64(vTop, uTop, u.limbs[j + n - 1], &qhat, &rhat);
            }
            // The second divisor limb tests the estimate. Each step down adds vTop to rhat, and
            // once rhat passes 64 bits the test can no longer fail, so the loop ends.
            while (!rhatOverflow && n > 1) {
                const unsigned __int128 lhs = (unsigned __int128)qhat * vNext;
                const unsigned __int128 rhs = ((unsigned __int128)rhat << 64) | u.limbs[j + n - 2];
                if (lhs <= rhs) break;
                --qhat;
                const uint64_t old = rhat;
                rhat += vTop;
                rhatOverflow = rhat < old;
            }
            // u[j .. j+n] -= qhat * v
            uint64_t borrow = 0, carry = 0;
            for (int32_t i = 0; i < n; ++i) {
                const unsigned __int128 p = (unsigned __int128)qhat * v.limbs[i] + carry;
                carry = uint64_t(p >> 64);
                u.limbs[j + i] = CLMPSubBorrow(u.limbs[j + i], uint64_t(p), &borrow);
            }
            // The last multiplication carry comes off the extra top limb. A borrow left after it
            // means that qhat * v was larger than this part of u.
            u.limbs[j + n] = CLMPSubBorrow(u.limbs[j + n], carry, &borrow);
            if (borrow) {  // the estimate was one too large: add v back
                --qhat;
                uint64_t c = 0;
                for (int32_t i = 0; i < n; ++i) u.limbs[j + i] = CLMPAddCarry(u.limbs[j + i], v.limbs[i], &c);
                // The carry from adding v back cancels the borrow, so the wrap-around of this limb
                // is intended.
                u.limbs[j + n] += c;
            }
            quot.limbs[j] = qhat;
        }
        CLBigNumNormalize(qlen - 1, &quot);
        // The remainder is the low n limbs shifted back.
        if (shift) {
            // Going upwards, limb i + 1 is still unshifted when limb i takes its low bits. The
            // remainder is below v, so limb n is zero by now.
            for (int32_t i = 0; i < n; ++i)
                u.limbs[i] = (u.limbs[i] >> shift) | (i + 1 < n + 1 ? u.limbs[i + 1] << (64 - shift) : 0);
        }
        CLBigNumNormalize(n - 1, &u);
    }
    if (q) CLBigNumMove(&quot, q);
    if (r) CLBigNumMove(&u, r);
    return kCLBNOk;
}

CLBNStatus CLBigNumMod(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept {
    return CLBigNumDivide(a, m, nullptr, r);
}

CLBNStatus CLBigNumModAdd(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, CLBigNum* r) noexcept {
    if (m->top <= 0 || CLBigNumIsZero(m)) return kCLBNDivideByZero;
    Scratch s;
    if (CLBNStatus st = CLBigNumAdd(a, b, &s.n[0])) return st;
    if (CLBNStatus st = CLBigNumMod(&s.n[0], m, &s.n[0])) return st;
    CLBigNumMove(&s.n[0], r);
    return kCLBNOk;
}

// When a is below b, the difference is taken the other way round and its residue subtracted from
// m. For a = 3, b = 10, m = 5, 7 mod 5 is 2 and the result is 5 - 2 = 3.
CLBNStatus CLBigNumModSub(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, CLBigNum* r) noexcept {
    if (m->top <= 0 || CLBigNumIsZero(m)) return kCLBNDivideByZero;
    if (!Valid(a) || !Valid(b)) return kCLBNNotNormal;
    Scratch s;
    CLBigNum& t = s.n[0];
    if (CLBigNumCompare(a, b) >= 0) {
        if (CLBNStatus st = CLBigNumSub(a, b, &t)) return st;
        if (CLBNStatus st = CLBigNumMod(&t, m, &t)) return st;
    } else {
        if (CLBNStatus st = CLBigNumSub(b, a, &t)) return st;
        if (CLBNStatus st = CLBigNumMod(&t, m, &t)) return st;
        // A zero residue must stay zero: m - 0 would give m itself, which is not reduced.
        if (CLBigNumIsZero(&t)) {
            if (CLBNStatus st = CLBigNumSetWord(0, &t)) return st;
        } else if (CLBNStatus st = CLBigNumSub(m, &t, &t)) {
            return st;
        }
    }
    CLBigNumMove(&t, r);
    return kCLBNOk;
}

// The full product is formed before the reduction, so the limb limit in CLBigNumMul applies to the
// sum of both lengths, not to the length of m.
CLBNStatus CLBigNumModMul(const CLBigNum* a, const CLBigNum* b, const CLBigNum* m, CLBigNum* r) noexcept {
    if (m->top <= 0 || CLBigNumIsZero(m)) return kCLBNDivideByZero;
    Scratch s;
    if (CLBNStatus st = CLBigNumMul(a, b, &s.n[0])) return st;
    if (CLBNStatus st = CLBigNumMod(&s.n[0], m, &s.n[0])) return st;
    CLBigNumMove(&s.n[0], r);
    return kCLBNOk;
}
