// Fixed-size products, squares and Montgomery reductions, and the
// constant-time field words. The fixed sizes are instances of one template
// whose loops have constant bounds, so the compiler unrolls them into
// straight-line code.
#include "crypto/lib/CLMP.h"

namespace {

// Three-word column accumulator.
struct Acc {
    // The words weigh 1, 2^64 and 2^128 within the current column. Even 16 products below 2^128,
    // the most a column gets here, stay far from filling the third word.
    uint64_t low = 0, high = 0, over = 0;
    void Add(uint64_t a, uint64_t b) noexcept {
        const unsigned __int128 p = (unsigned __int128)a * b;
        uint64_t carry = 0;
        low = CLMPAddCarry(low, uint64_t(p), &carry);
        high = CLMPAddCarry(high, uint64_t(p >> 64), &carry);
        over += carry;
    }
    // Emits the finished word of the column and moves the rest down one place, where it becomes
    // the carry into the next column.
    uint64_t Shift() noexcept {
        const uint64_t out = low;
        low = high;
        high = over;
        over = 0;
        return out;
    }
};

template <int N>
void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept {
    Acc acc;
    for (int k = 0; k < 2 * N - 1; ++k) {
        // The bounds keep both i and k - i within 0 to N - 1. With N = 4 and k = 5, i runs from 2
        // to 3 and adds a[2]*b[3] and a[3]*b[2].
        for (int i = (k < N ? 0 : k - N + 1); i <= (k < N ? k : N - 1); ++i) acc.Add(a[i], b[k - i]);
        r[k] = acc.Shift();
    }
    // A product of two N-word numbers fits 2N words, so the last carry is a single word.
    r[2 * N - 1] = acc.low;
}

template <int N>
void Sqr(uint64_t* r, const uint64_t* a) noexcept {
    Acc acc;
    for (int k = 0; k < 2 * N - 1; ++k) {
        for (int i = (k < N ? 0 : k - N + 1); i <= (k < N ? k : N - 1); ++i) {
            const int j = k - i;
            // Each cross product occurs twice in a column, so the half with i < j is added twice
            // and the mirrored half skipped. With k = 2 that is a[0]*a[2] twice and a[1]*a[1]
            // once. Two additions are used because a doubled product may not fit 128 bits.
            if (i < j) {
                acc.Add(a[i], a[j]);
                acc.Add(a[i], a[j]);
            } else if (i == j) {
                acc.Add(a[i], a[i]);
            }
        }
        r[k] = acc.Shift();
    }
    r[2 * N - 1] = acc.low;
}

template <int N>
void MontRed(uint64_t* r, uint64_t* t, const uint64_t* m, uint64_t mu) noexcept {
    uint64_t top = 0;  // carry out of word 2N
    for (int i = 0; i < N; ++i) {
        // With mu = -m^-1 mod 2^64, adding u*m at position i turns word i into zero. After N
        // rounds the low half is zero, and the upper half with top holds the value divided by
        // 2^(64N).
        const uint64_t u = t[i] * mu;
        uint64_t carry = 0;
        for (int j = 0; j < N; ++j) {
            // This cannot overflow: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 - 1.
            const unsigned __int128 p = (unsigned __int128)u * m[j] + t[i + j] + carry;
            t[i + j] = uint64_t(p);
            carry = uint64_t(p >> 64);
        }
        for (int j = i + N; j < 2 * N && carry; ++j) {
            uint64_t c = 0;
            t[j] = CLMPAddCarry(t[j], carry, &c);
            carry = c;
        }
        top += carry;
    }
    // Subtract m once when the sum carried out or the result exceeds m.
    bool greater = top != 0;
    if (!greater) {
        // Compares from the most significant word down; the first word that differs decides.
        for (int j = N - 1; j >= 0; --j) {
            if (t[N + j] != m[j]) {
                greater = t[N + j] > m[j];
                break;
            }
        }
    }
    uint64_t borrow = 0;
    // The final borrow is dropped: when top is set, it cancels against that carry.
    for (int j = 0; j < N; ++j) r[j] = greater ? CLMPSubBorrow(t[N + j], m[j], &borrow) : t[N + j];
}

}  // namespace

void CLMul2(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { Mul<2>(r, a, b); }
void CLMul4(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { Mul<4>(r, a, b); }
void CLMul6(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { Mul<6>(r, a, b); }
void CLMul8(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { Mul<8>(r, a, b); }
void CLMul11(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { Mul<11>(r, a, b); }
void CLMul16(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { Mul<16>(r, a, b); }
void CLSqr2(uint64_t* r, const uint64_t* a) noexcept { Sqr<2>(r, a); }
void CLSqr4(uint64_t* r, const uint64_t* a) noexcept { Sqr<4>(r, a); }
void CLSqr6(uint64_t* r, const uint64_t* a) noexcept { Sqr<6>(r, a); }
void CLSqr8(uint64_t* r, const uint64_t* a) noexcept { Sqr<8>(r, a); }
void CLSqr11(uint64_t* r, const uint64_t* a) noexcept { Sqr<11>(r, a); }
void CLSqr16(uint64_t* r, const uint64_t* a) noexcept { Sqr<16>(r, a); }
void CLMontRed2(uint64_t* r, uint64_t* t, const uint64_t* m, const void*, uint64_t mu) noexcept { MontRed<2>(r, t, m, mu); }
void CLMontRed4(uint64_t* r, uint64_t* t, const uint64_t* m, const void*, uint64_t mu) noexcept { MontRed<4>(r, t, m, mu); }
void CLMontRed6(uint64_t* r, uint64_t* t, const uint64_t* m, const void*, uint64_t mu) noexcept { MontRed<6>(r, t, m, mu); }
void CLMontRed8(uint64_t* r, uint64_t* t, const uint64_t* m, const void*, uint64_t mu) noexcept { MontRed<8>(r, t, m, mu); }
void CLMontRed11(uint64_t* r, uint64_t* t, const uint64_t* m, const void*, uint64_t mu) noexcept {
    MontRed<11>(r, t, m, mu);
}
void CLMontRed16(uint64_t* r, uint64_t* t, const uint64_t* m, const void*, uint64_t mu) noexcept {
    MontRed<16>(r, t, m, mu);
}

CLMulProc CLMulForSize(int32_t n) noexcept {
    switch (n) {
    case 2: return CLMul2;
    case 4: return CLMul4;
    case 6: return CLMul6;
    case 8: return CLMul8;
    case 11: return CLMul11;
    case 16: return CLMul16;
    default: return nullptr;
    }
}

uint64_t CLMPIsZero(const uint64_t* a, int32_t n) noexcept {
    uint64_t any = 0;
    // Reads every word with no early exit, so the time does not show where a non-zero word sits.
    for (int32_t i = 0; i < n; ++i) any |= a[i];
    return CLMPZeroMask(any);
}

uint64_t CLMPEqual(const uint64_t* a, const uint64_t* b, int32_t n) noexcept {
    uint64_t diff = 0;
    for (int32_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
    return CLMPZeroMask(diff);
}

// The mask must be all ones or 0; anything else would mix bits of both inputs. Each word is read
// before it is written, so r may be a or b.
void CLMPSelect(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t mask, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) r[i] = (a[i] & ~mask) | (b[i] & mask);
}

void CLMPModAdd(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, int32_t n) noexcept {
    uint64_t sum[kCLMPMaxWords], reduced[kCLMPMaxWords];
    uint64_t carry = 0, borrow = 0;
    for (int32_t i = 0; i < n; ++i) sum[i] = CLMPAddCarry(a[i], b[i], &carry);
    // Always subtracts, then picks one result by mask. For m = 13, 5 + 4 gives 9, the subtraction
    // borrows and 9 is kept; 9 + 8 gives 17 and the reduced 4 is taken. If the sum carried out of
    // n words, the borrow only cancels that carry, so the reduced value is right.
    for (int32_t i = 0; i < n; ++i) reduced[i] = CLMPSubBorrow(sum[i], m[i], &borrow);
    // Keep the reduced value unless the subtraction borrowed without a carry.
    const uint64_t keepSum = (borrow & ~carry & 1) * ~uint64_t(0);
    CLMPSelect(r, reduced, sum, keepSum, n);
}

void CLMPModSub(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, int32_t n) noexcept {
    uint64_t diff[kCLMPMaxWords];
    uint64_t borrow = 0, carry = 0;
    for (int32_t i = 0; i < n; ++i) diff[i] = CLMPSubBorrow(a[i], b[i], &borrow);
    // A borrow means a < b, so m is added back: for m = 13, 3 - 8 wraps to -5 and becomes 8. The
    // last carry cancels the borrow and is dropped.
    const uint64_t mask = borrow * ~uint64_t(0);
    for (int32_t i = 0; i < n; ++i) r[i] = CLMPAddCarry(diff[i], m[i] & mask, &carry);
}

void CLMPMontMulWith(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t mu, int32_t n,
                     uint64_t* t) noexcept {
    // Coarsely integrated operand scanning: t stays below 2m throughout.
    for (int32_t i = 0; i < n + 2; ++i) t[i] = 0;
    // Each round adds a * b[i] to t, then adds the multiple of m that clears the lowest word and
    // shifts t down one word. Since r is written only after the last round, it may alias a or b.
    for (int32_t i = 0; i < n; ++i) {
        uint64_t carry = 0;
        for (int32_t j = 0; j < n; ++j) {
            const unsigned __int128 p = (unsigned __int128)a[j] * b[i] + t[j] + carry;
            t[j] = uint64_t(p);
            carry = uint64_t(p >> 64);
        }
        uint64_t c2 = 0;
        t[n] = CLMPAddCarry(t[n], carry, &c2);
        t[n + 1] = c2;
        const uint64_t u = t[0] * mu;
        // The low word of this sum is zero by the choice of u, so only its carry is kept. The loop
        // below stores word j at j - 1, which does the shift.
        unsigned __int128 p = (unsigned __int128)u * m[0] + t[0];
        carry = uint64_t(p >> 64);
        for (int32_t j = 1; j < n; ++j) {
            p = (unsigned __int128)u * m[j] + t[j] + carry;
            t[j - 1] = uint64_t(p);
            carry = uint64_t(p >> 64);
        }
        c2 = 0;
        t[n - 1] = CLMPAddCarry(t[n], carry, &c2);
        t[n] = t[n + 1] + c2;
    }
    // t < 2m: subtract m into r unless that borrows past t[n]. The words
    // n + 2 .. 2n + 1 of the scratch hold the difference.
    uint64_t* reduced = t + n + 2;
    uint64_t borrow = 0;
    for (int32_t i = 0; i < n; ++i) reduced[i] = CLMPSubBorrow(t[i], m[i], &borrow);
    // Takes the borrow through the extra top word: if t[n] is 1, it absorbs the borrow and the
    // difference is chosen.
    CLMPSubBorrow(t[n], 0, &borrow);
    CLMPSelect(r, reduced, t, borrow * ~uint64_t(0), n);
}

void CLMPMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t mu,
                 int32_t n) noexcept {
    uint64_t t[2 * kCLMPMaxWords + 2];
    CLMPMontMulWith(r, a, b, m, mu, n, t);
}

uint64_t CLMPMontConstant(uint64_t m0) noexcept {
    uint64_t x = m0;  // correct to 3 bits for odd m0
    // Newton's step doubles the number of correct low bits: 3, 6, 12, 24, 48, 96. Four steps would
    // stop at 48, so five are needed for 64. The start works because an odd square is 1 mod 8, as
    // 3 * 3 = 9.
    for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
    // Two's complement negation, since the reductions need the negated inverse.
    return ~x + 1;
}
