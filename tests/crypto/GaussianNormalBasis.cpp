#include "tests/crypto/GaussianNormalBasis.h"

#include <random>
#include <utility>

namespace gnb {

namespace {

bool IsPrime(int n) {
    if (n < 2) return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

int PowMod(int base, int exponent, int modulus) {
    int64_t result = 1, b = base % modulus;
    for (int e = exponent; e > 0; e >>= 1) {
        if (e & 1) result = result * b % modulus;
        b = b * b % modulus;
    }
    return int(result);
}

// Binary polynomials as bit sets, bit i the coefficient of y^i.
using Bits = std::vector<uint64_t>;

bool TestBit(const Bits& a, int i) { return (a[size_t(i) / 64] >> (i % 64)) & 1; }
void FlipBit(Bits& a, int i) { a[size_t(i) / 64] ^= uint64_t(1) << (i % 64); }

// a ^= b * y^shift
void XorShifted(Bits& a, const Bits& b, int shift) {
    const size_t words = size_t(shift) / 64;
    const int bits = shift % 64;
    for (size_t w = 0; w < b.size(); ++w) {
        if (!b[w]) continue;
        if (w + words < a.size()) a[w + words] ^= b[w] << bits;
        if (bits && w + words + 1 < a.size()) a[w + words + 1] ^= b[w] >> (64 - bits);
    }
}

}  // namespace

Bn NewBn() { return Bn(BN_new()); }

Bn BnFromHex(const char* hex) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex);
    return Bn(bn);
}

Bn BnFromBytes(const uint8_t* bytes, uint32_t length) { return Bn(BN_bin2bn(bytes, int(length), nullptr)); }

NormalBasis::NormalBasis(int m, int T, std::vector<int> poly)
    : m_(m), T_(T), p_(m * T + 1), poly_(std::move(poly)), ctx_(BN_CTX_new()) {
    poly_.push_back(-1);
    // T even keeps the constant term out of every product (see Multiply).
    if (m < 2 || T < 2 || T % 2 != 0 || !IsPrime(p_)) return;
    int u = 0;
    for (int a = 2; a < p_ && !u; ++a) {
        const int candidate = PowMod(a, (p_ - 1) / T, p_);
        int order = 1;
        for (int x = candidate; x != 1; x = int(int64_t(x) * candidate % p_)) ++order;
        if (order == T) u = candidate;
    }
    if (!u) return;
    F_.assign(size_t(p_), -1);
    int w = 1;  // u^j
    for (int j = 0; j < T; ++j, w = int(int64_t(w) * u % p_)) {
        int k = w;  // 2^i u^j
        for (int i = 0; i < m; ++i, k = 2 * k % p_) {
            if (F_[size_t(k)] != -1) return;  // the classes overlap
            F_[size_t(k)] = i;
        }
    }
    exists_ = true;
}

NormalBasis::~NormalBasis() { BN_CTX_free(ctx_); }

// In GF(2)[z]/(z^p - 1) an element is sum a_F(k) z^k over k = 1..p-1; the
// coordinate c_0 of a product is its coefficient of z^1, made of the pairs
// z^(k+1) z^(p-k), and c_l follows by applying the Frobenius map (a rotation
// of the coordinates). The coefficient of z^0 is T sum a_i b_i, 0 for T even.
Coords NormalBasis::Multiply(const Coords& a, const Coords& b) const {
    Coords c(size_t(m_), 0);
    for (int l = 0; l < m_; ++l) {
        uint8_t sum = 0;
        for (int k = 1; k <= p_ - 2; ++k)
            sum ^= a[size_t((F_[size_t(k + 1)] + l) % m_)] & b[size_t((F_[size_t(p_ - k)] + l) % m_)];
        c[size_t(l)] = sum;
    }
    return c;
}

Coords NormalBasis::FromLeadingBitFirst(const BIGNUM* value) const {
    Coords c(size_t(m_), 0);
    for (int i = 0; i < m_; ++i) c[size_t(i)] = BN_is_bit_set(value, m_ - 1 - i) ? 1 : 0;
    return c;
}

// theta^0 (all coordinates 1) to theta^m; theta^m is a combination of the
// lower powers, which must be independent.
bool NormalBasis::ComputeMinimalPolynomial() {
    const size_t words = size_t(m_) / 64 + 1;
    // Each reduced vector keeps its pivot and the powers it is made of.
    struct Row {
        int pivot;
        Bits value;
        Bits powers;
    };
    std::vector<Row> rows;
    Coords power(size_t(m_), 1);
    for (int j = 0; j <= m_; ++j) {
        Bits value(words, 0), powers(words + 1, 0);
        for (int i = 0; i < m_; ++i)
            if (power[size_t(i)]) FlipBit(value, i);
        FlipBit(powers, j);
        for (const Row& row : rows) {
            if (!TestBit(value, row.pivot)) continue;
            for (size_t w = 0; w < words; ++w) value[w] ^= row.value[w];
            for (size_t w = 0; w < powers.size(); ++w) powers[w] ^= row.powers[w];
        }
        int pivot = -1;
        for (int i = 0; i < m_ && pivot < 0; ++i)
            if (TestBit(value, i)) pivot = i;
        if (pivot < 0) {
            if (j != m_) return false;  // theta lies in a smaller field
            minimal_.assign(size_t(m_) + 1, 0);
            for (int i = 0; i <= m_; ++i) minimal_[size_t(i)] = TestBit(powers, i) ? 1 : 0;
            return true;
        }
        rows.push_back({pivot, std::move(value), std::move(powers)});
        // Multiplying by theta (coordinates e_0): c_l gets a_(F(k+1)+l)
        // wherever F(p-k) + l = 0 modulo m.
        Coords next(size_t(m_), 0);
        for (int k = 1; k <= p_ - 2; ++k) {
            const int l = (m_ - F_[size_t(p_ - k)]) % m_;
            next[size_t(l)] ^= power[size_t((F_[size_t(k + 1)] + l) % m_)];
        }
        power = std::move(next);
    }
    return false;
}

Bn NormalBasis::Mul(const BIGNUM* a, const BIGNUM* b) const {
    Bn r = NewBn();
    BN_GF2m_mod_mul_arr(r.get(), a, b, poly_.data(), ctx_);
    return r;
}

Bn NormalBasis::Sqr(const BIGNUM* a) const {
    Bn r = NewBn();
    BN_GF2m_mod_sqr_arr(r.get(), a, poly_.data(), ctx_);
    return r;
}

Bn NormalBasis::Inv(const BIGNUM* a) const {
    Bn r = NewBn();
    BN_GF2m_mod_inv_arr(r.get(), a, poly_.data(), ctx_);
    return r;
}

void NormalBasis::Trim(Poly& a) const {
    while (!a.empty() && BN_is_zero(a.back().get())) a.pop_back();
}

// a = a mod b, b not zero.
void NormalBasis::Reduce(Poly& a, const Poly& b) const {
    const size_t db = b.size() - 1;
    const Bn inverse = Inv(b.back().get());
    for (size_t i = a.size(); i-- > db;) {
        if (BN_is_zero(a[i].get())) continue;
        const Bn q = Mul(a[i].get(), inverse.get());
        for (size_t j = 0; j < db; ++j) {
            if (BN_is_zero(b[j].get())) continue;
            const Bn t = Mul(q.get(), b[j].get());
            BN_GF2m_add(a[i - db + j].get(), a[i - db + j].get(), t.get());
        }
        BN_zero(a[i].get());
    }
    Trim(a);
}

// The monic greatest common divisor.
NormalBasis::Poly NormalBasis::Gcd(Poly a, Poly b) const {
    Trim(a);
    Trim(b);
    while (!b.empty()) {
        Reduce(a, b);
        std::swap(a, b);
    }
    if (a.empty()) return a;
    const Bn inverse = Inv(a.back().get());
    for (Bn& c : a) c = Mul(c.get(), inverse.get());
    return a;
}

// The minimal polynomial g splits into linear factors over the field. For a
// random beta, Tr(beta y) vanishes on about half of its roots, so the gcd of
// g and Tr(beta y) mod g splits g; repeating on the smaller part isolates
// one root. Tr(beta y) mod g = sum beta^(2^i) (y^(2^i) mod g), where the
// residues y^(2^i) mod g have binary coefficients.
bool NormalBasis::FindRoot(uint64_t seed, Bn* root) {
    const size_t words = size_t(2 * m_) / 64 + 1;
    Bits g(words, 0);
    for (int i = 0; i <= m_; ++i)
        if (minimal_[size_t(i)]) FlipBit(g, i);
    std::vector<Bits> residues;  // y^(2^i) mod g
    Bits r(words, 0);
    FlipBit(r, 1);
    for (int i = 0; i < m_; ++i) {
        residues.push_back(r);
        Bits square(words, 0);
        for (int k = 0; k < m_; ++k)
            if (TestBit(r, k)) FlipBit(square, 2 * k);
        for (int d = 2 * m_ - 2; d >= m_; --d)
            if (TestBit(square, d)) XorShifted(square, g, d - m_);
        r = std::move(square);
    }

    Poly factor;
    for (int i = 0; i <= m_; ++i) {
        factor.push_back(NewBn());
        BN_set_word(factor.back().get(), minimal_[size_t(i)]);
    }
    std::mt19937_64 random(seed);
    const int length = (m_ + 7) / 8;
    for (int round = 0; round < 200 && factor.size() > 2; ++round) {
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        for (uint8_t& byte : bytes) byte = uint8_t(random());
        bytes[0] &= uint8_t(0xFF >> (8 * length - m_));
        Bn beta = BnFromBytes(bytes.data(), uint32_t(length));
        Poly trace;
        for (int j = 0; j < m_; ++j) trace.push_back(NewBn());
        for (int i = 0; i < m_; ++i) {
            for (int j = 0; j < m_; ++j)
                if (TestBit(residues[size_t(i)], j))
                    BN_GF2m_add(trace[size_t(j)].get(), trace[size_t(j)].get(), beta.get());
            beta = Sqr(beta.get());
        }
        Trim(trace);
        if (!trace.empty()) Reduce(trace, factor);
        Poly common = Gcd(std::move(trace), [&] {
            Poly copy;
            for (const Bn& c : factor) copy.push_back(Bn(BN_dup(c.get())));
            return copy;
        }());
        if (common.size() >= 2 && common.size() < factor.size()) factor = std::move(common);
    }
    if (factor.size() != 2) return false;
    // Monic y + c: the root is c.
    *root = Bn(BN_dup(factor[0].get()));
    return true;
}

bool NormalBasis::FindNormalElement(uint64_t seed) {
    if (!exists_ || !ComputeMinimalPolynomial()) return false;
    Bn root;
    if (!FindRoot(seed, &root)) return false;
    // g(root) must be 0.
    Bn value = NewBn();
    for (int i = m_; i >= 0; --i) {
        value = Mul(value.get(), root.get());
        if (minimal_[size_t(i)]) BN_GF2m_add(value.get(), value.get(), BN_value_one());
    }
    if (!BN_is_zero(value.get())) return false;
    conjugates_.clear();
    Bn c(BN_dup(root.get()));
    for (int i = 0; i < m_; ++i) {
        Bn next = Sqr(c.get());
        conjugates_.push_back(std::move(c));
        c = std::move(next);
    }
    return true;
}

Bn NormalBasis::ToPolynomial(const Coords& c, int shift) const {
    Bn sum = NewBn();
    BN_zero(sum.get());
    for (int i = 0; i < m_; ++i)
        if (c[size_t(i)]) BN_GF2m_add(sum.get(), sum.get(), conjugates_[size_t((i + shift) % m_)].get());
    return sum;
}

}  // namespace gnb
