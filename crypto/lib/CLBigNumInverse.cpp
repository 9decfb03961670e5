// Big numbers: modular inversion by the extended Euclidean algorithm, with
// the cofactor kept as a magnitude and a sign.
#include <initializer_list>

#include "crypto/lib/CLBigNum.h"

namespace {

// The magnitude may be zero with negative set, so code that reads the sign has to test for zero as
// well.
struct Signed {
    CLBigNum mag;
    bool negative = false;
};

// x = x - q * y, on signed values.
CLBNStatus SubProduct(Signed* x, const CLBigNum* q, const Signed* y, CLBigNum* scratch) noexcept {
    if (CLBNStatus s = CLBigNumMul(q, &y->mag, scratch)) return s;
    const bool productNegative = !y->negative;  // sign of -(q * y)
    // Equal signs add the magnitudes. Otherwise the smaller is taken from the larger, and the sign
    // flips if the product wins: 1 - 2 * 3 becomes magnitude 5, negative.
    if (x->negative == productNegative) return CLBigNumAdd(&x->mag, scratch, &x->mag);
    if (CLBigNumCompare(&x->mag, scratch) >= 0) return CLBigNumSub(&x->mag, scratch, &x->mag);
    x->negative = productNegative;
    return CLBigNumSub(scratch, &x->mag, &x->mag);
}

}  // namespace

CLBNStatus CLBigNumModInverseEuclid(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept {
    if (m->top <= 0 || CLBigNumIsZero(m)) return kCLBNEvenModulus;
    if (a->top <= 0) return kCLBNNotNormal;
    if (CLBigNumCompare(a, m) >= 0) return kCLBNNotReduced;
    CLBigNum oldR, curR, q, rem, scratch;
    Signed oldS, curS;
    for (CLBigNum* x : {&oldR, &curR, &q, &rem, &scratch, &oldS.mag, &curS.mag}) CLBigNumInit(x);
    CLBNStatus s = CLBigNumCopy(a, &oldR);
    if (!s) s = CLBigNumCopy(m, &curR);
    if (!s) s = CLBigNumSetWord(1, &oldS.mag);
    if (!s) s = CLBigNumSetWord(0, &curS.mag);
    // Each pass keeps oldR = oldS * a and curR = curS * a modulo m. For a = 3, m = 7 the pass with
    // q = 0 swaps the pair, then q = 2 and q = 3 follow, ending with oldR = 1 and oldS = -2.
    while (!s && !CLBigNumIsZero(&curR)) {
        s = CLBigNumDivide(&oldR, &curR, &q, &rem);
        if (!s) s = SubProduct(&oldS, &q, &curS, &scratch);
        if (s) break;
        // (old, cur) = (cur, old - q * cur)
        CLBigNumMove(&curR, &oldR);
        CLBigNumMove(&rem, &curR);
        // Swapping the structs swaps the limb pointers too, so each block keeps one owner.
        // SubProduct has already put the new cofactor in oldS.
        const Signed held = oldS;
        oldS = curS;
        curS = held;
    }
    if (!s) {
        CLBigNum one;
        CLBigNumInit(&one);
        s = CLBigNumSetWord(1, &one);
        // oldR now holds the greatest common divisor, and just the value 1 allows an inverse.
        if (!s && CLBigNumCompare(&oldR, &one) != 0) s = kCLBNNoInverse;
        CLBigNumFree(&one);
    }
    if (!s) s = CLBigNumMod(&oldS.mag, m, &oldS.mag);
    // Brings a negative cofactor into range: -2 modulo 7 becomes 5, and 3 * 5 = 15 is 1 modulo 7.
    if (!s && oldS.negative && !CLBigNumIsZero(&oldS.mag)) s = CLBigNumSub(m, &oldS.mag, &oldS.mag);
    if (!s) CLBigNumMove(&oldS.mag, r);
    for (CLBigNum* x : {&oldR, &curR, &q, &rem, &scratch, &oldS.mag, &curS.mag}) CLBigNumFree(x);
    return s;
}

CLBNStatus CLBigNumModInverse(const CLBigNum* a, const CLBigNum* m, CLBigNum* r) noexcept {
    // Tested here so that a zero modulus answers 263, not the 262 that the reduction would give.
    if (m->top <= 0 || CLBigNumIsZero(m)) return kCLBNEvenModulus;
    if (a->top <= 0) return kCLBNNotNormal;
    // Any a is accepted: it is reduced first.
    CLBigNum reduced;
    CLBigNumInit(&reduced);
    CLBNStatus s = CLBigNumMod(a, m, &reduced);
    if (!s) s = CLBigNumModInverseEuclid(&reduced, m, r);
    CLBigNumFree(&reduced);
    return s;
}
