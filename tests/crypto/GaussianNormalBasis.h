// Change of basis in a binary field GF(2^m), from the Gaussian normal basis
// of type T to the polynomial basis of a reduction polynomial, for checking
// curve parameters written in the normal basis.
//
// The normal basis {theta, theta^2, theta^4, ...} and its multiplication rule
// come from the Gauss period of type (m, T): with p = mT + 1 prime and u of
// order T modulo p, the classes {2^i u^j mod p : j} (i = 0..m-1) partition
// 1..p-1, and F(k) = i names the class of k. The element theta is found in the
// polynomial basis as a root of its minimal polynomial, which the rule gives;
// the root is one of theta's m conjugates, so conversions take a rotation
// that the caller fixes. Products in the polynomial basis use libcrypto's
// GF(2^m) routines.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace gnb {

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn NewBn();
Bn BnFromHex(const char* hex);
Bn BnFromBytes(const uint8_t* bytes, uint32_t length);

// Coordinates in the normal basis: element i is the coordinate of
// theta^(2^i).
using Coords = std::vector<uint8_t>;

class NormalBasis {
public:
    // poly: the exponents of the reduction polynomial, highest first, ending
    // with 0.
    NormalBasis(int m, int T, std::vector<int> poly);
    ~NormalBasis();
    NormalBasis(const NormalBasis&) = delete;
    NormalBasis& operator=(const NormalBasis&) = delete;

    int Degree() const { return m_; }
    // False when no Gaussian normal basis of type T exists for m (p not
    // prime, T odd, or the classes do not partition 1..p-1).
    bool Exists() const { return exists_; }

    // The product in the normal basis, by the rule of the Gauss period.
    Coords Multiply(const Coords& a, const Coords& b) const;
    // An m-bit value whose leading bit is the coordinate of theta.
    Coords FromLeadingBitFirst(const BIGNUM* value) const;

    // Finds theta's minimal polynomial and a root of it in the polynomial
    // basis; false when either step fails. seed makes the search repeatable.
    bool FindNormalElement(uint64_t seed);
    // The minimal polynomial, bit i the coefficient of y^i (m + 1 bits).
    const std::vector<uint8_t>& MinimalPolynomial() const { return minimal_; }
    // The root found and its conjugates: Conjugate(i) = root^(2^i).
    const BIGNUM* Conjugate(int i) const { return conjugates_[size_t(i)].get(); }

    // sum of c[i] * root^(2^(i + shift)), in the polynomial basis: the
    // element with coordinates c when theta = root^(2^shift).
    Bn ToPolynomial(const Coords& c, int shift) const;

    // Field operations in the polynomial basis.
    Bn Mul(const BIGNUM* a, const BIGNUM* b) const;
    Bn Sqr(const BIGNUM* a) const;
    Bn Inv(const BIGNUM* a) const;

private:
    using Poly = std::vector<Bn>;  // coefficients over GF(2^m), lowest first
    bool ComputeMinimalPolynomial();
    bool FindRoot(uint64_t seed, Bn* root);
    void Trim(Poly& a) const;
    void Reduce(Poly& a, const Poly& b) const;
    Poly Gcd(Poly a, Poly b) const;

    int m_;
    int T_;
    int p_;
    bool exists_ = false;
    std::vector<int> poly_;  // libcrypto's form: exponents, -1 at the end
    std::vector<int> F_;     // F_[k] for k = 1..p-1
    std::vector<uint8_t> minimal_;
    std::vector<Bn> conjugates_;
    BN_CTX* ctx_;
};

}  // namespace gnb
