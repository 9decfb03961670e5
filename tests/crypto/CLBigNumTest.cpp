// Big numbers and the fixed-size routines against OpenSSL's BN on random
// operands of many sizes and on the edge values 0, 1, 2^k - 1 and 2^k.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/err.h>

#include <memory>

#include "crypto/lib/CLBigNum.h"
#include "crypto/lib/CLMP.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

using BNPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// A CLBigNum that frees itself.
struct Num {
    CLBigNum n;
    Num() { CLBigNumInit(&n); }
    // Delegating to Num() initialises the number before it is filled. The delegated constructor
    // has then finished, so the destructor runs in all cases.
    explicit Num(const Bytes& bytes) : Num() { EXPECT_EQ(kCLBNOk, CLBigNumFromBytes(bytes.data(), int32_t(bytes.size()), &n)); }
    ~Num() { CLBigNumFree(&n); }
    // A copy would hold the same limbs pointer, and both destructors would free it.
    Num(const Num&) = delete;
    // This lets &a be passed wherever the library wants a CLBigNum pointer. The address of the Num
    // itself is only to be had through std::addressof.
    CLBigNum* operator&() { return &n; }
    std::string Hex() const {
        // The largest value printed is the product (2^4096 - 1) * 2^4096, which has 8192 bits and
        // fills these 1024 bytes exactly. Larger operands, or a pairing of 2^4096 with itself,
        // would need a larger buffer.
        uint8_t out[1024];
        uint32_t length = 0;
        EXPECT_EQ(kCLBNOk, CLBigNumToBytes(&n, sizeof out, &length, out));
        return ToHex(out, length);
    }
};

BNPtr ToBN(const Bytes& bytes) { return BNPtr(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr), BN_free); }

std::string Hex(const BIGNUM* bn) {
    Bytes out(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    // OpenSSL counts zero as having no bytes, while CLBigNumToBytes writes a single zero byte.
    // Mapping the empty result to "00" makes the two forms comparable.
    return out.empty() ? "00" : ToHex(out);
}

// Operands: random values of each size and the edge values around 2^k.
std::vector<Bytes> Operands(std::mt19937& rng) {
    std::vector<Bytes> out;
    for (int bits : {1, 8, 63, 64, 65, 127, 128, 129, 192, 255, 256, 384, 521, 1000, 1024, 2048, 4096}) {
        Bytes random = RandomBytes(rng, size_t((bits + 7) / 8));
        // The mask clears bits above the wanted size in the first, most significant byte. For 65
        // bits there are 9 bytes and the mask is 1; for whole bytes there is nothing to clear.
        if (bits % 8) random[0] &= uint8_t((1u << (bits % 8)) - 1);
        random[0] |= uint8_t(1u << ((bits - 1) % 8));  // exactly `bits` bits
        out.push_back(random);
        Bytes ones(size_t((bits + 7) / 8), 0xFF);  // 2^k - 1
        if (bits % 8) ones[0] = uint8_t((1u << (bits % 8)) - 1);
        out.push_back(ones);
        // 2^k needs k + 1 bits, hence bits / 8 + 1 bytes. For k = 64 that is 9 bytes starting with
        // 1, and for k = 65 also 9, starting with 2.
        Bytes power(size_t(bits / 8 + 1), 0);  // 2^k
        power[0] = uint8_t(1u << (bits % 8));
        out.push_back(power);
    }
    out.push_back({0});
    out.push_back({1});
    out.push_back({2});
    out.push_back({0, 0, 0, 5});  // leading zero bytes
    return out;
}

class CLBigNumTest : public LibraryTest {
protected:
    // The seed is fixed, so the operands and shift counts are the same in each run.
    std::mt19937 rng_{1234};
    BN_CTX* ctx_ = BN_CTX_new();
    void TearDown() override {
        BN_CTX_free(ctx_);
        LibraryTest::TearDown();
    }
};

TEST_F(CLBigNumTest, ArithmeticMatchesOpenSSL) {
    const auto operands = Operands(rng_);
    for (size_t i = 0; i < operands.size(); ++i) {
        // The step thins out the pairs to save time: every third i meets all the operands, the
        // others only every second or every third.
        for (size_t j = 0; j < operands.size(); j += 1 + (i % 3)) {
            const Bytes &ab = operands[i], &bb = operands[j];
            SCOPED_TRACE(ToHex(ab) + " / " + ToHex(bb));
            Num a(ab), b(bb), r, q, rem;
            BNPtr A = ToBN(ab), B = ToBN(bb), R(BN_new(), BN_free), Q(BN_new(), BN_free);
            // Reading and printing are checked first, since the comparisons that follow depend on
            // both.
            EXPECT_EQ(Hex(A.get()), a.Hex());
            // BN_cmp gives -1, 0 or 1, so CLBigNumCompare is held to those values and not just to
            // the sign.
            EXPECT_EQ(BN_cmp(A.get(), B.get()), CLBigNumCompare(&a, &b));
            // CLBigNumBits reports 1 for zero where OpenSSL reports 0, and the two agree for all
            // other values.
            EXPECT_EQ(std::max(1, BN_num_bits(A.get())), CLBigNumBits(&a));

            ASSERT_EQ(kCLBNOk, CLBigNumAdd(&a, &b, &r));
            BN_add(R.get(), A.get(), B.get());
            EXPECT_EQ(Hex(R.get()), r.Hex());

            // These numbers have no sign, so a difference below zero is reported as a status
            // instead of a value.
            const CLBNStatus sub = CLBigNumSub(&a, &b, &r);
            if (BN_cmp(A.get(), B.get()) < 0) {
                EXPECT_EQ(kCLBNNegative, sub);
            } else {
                ASSERT_EQ(kCLBNOk, sub);
                BN_sub(R.get(), A.get(), B.get());
                EXPECT_EQ(Hex(R.get()), r.Hex());
            }

            ASSERT_EQ(kCLBNOk, CLBigNumMul(&a, &b, &r));
            BN_mul(R.get(), A.get(), B.get(), ctx_);
            EXPECT_EQ(Hex(R.get()), r.Hex());

            // The status is taken before the divisor is looked at, so a zero divisor also reaches
            // the routine and must be refused there.
            const CLBNStatus div = CLBigNumDivide(&a, &b, &q, &rem);
            if (BN_is_zero(B.get())) {
                EXPECT_EQ(kCLBNDivideByZero, div);
            } else {
                ASSERT_EQ(kCLBNOk, div);
                BN_div(Q.get(), R.get(), A.get(), B.get(), ctx_);
                EXPECT_EQ(Hex(Q.get()), q.Hex());
                EXPECT_EQ(Hex(R.get()), rem.Hex());
            }

            // Shifts by counts around limb boundaries.
            const int count = int(rng_() % 200);
            ASSERT_EQ(kCLBNOk, CLBigNumCopy(&a, &r));
            ASSERT_EQ(kCLBNOk, CLBigNumShiftLeft(count, &r));
            BN_lshift(R.get(), A.get(), count);
            EXPECT_EQ(Hex(R.get()), r.Hex());
            // Undoing the left shift must give back a exactly, as no bit may be lost at the top.
            // The second right shift then drops the low bits of a for good and gives zero when the
            // count reaches its length.
            ASSERT_EQ(kCLBNOk, CLBigNumShiftRight(count, &r));
            EXPECT_EQ(Hex(A.get()), r.Hex());
            ASSERT_EQ(kCLBNOk, CLBigNumShiftRight(count, &r));
            BN_rshift(R.get(), A.get(), count);
            EXPECT_EQ(Hex(R.get()), r.Hex());
        }
    }
}

TEST_F(CLBigNumTest, AliasedResults) {
    Num a(FromHex("0123456789abcdef0123456789abcdef01")), b(FromHex("fedcba9876543210fedcba98"));
    BNPtr A = ToBN(FromHex("0123456789abcdef0123456789abcdef01")), B = ToBN(FromHex("fedcba9876543210fedcba98"));
    BNPtr R(BN_new(), BN_free);
    // Both operands and the result are one object, so the product may not be stored over limbs
    // that are still to be read.
    ASSERT_EQ(kCLBNOk, CLBigNumMul(&a, &a, &a));  // a = a * a
    BN_sqr(R.get(), A.get(), ctx_);
    EXPECT_EQ(Hex(R.get()), a.Hex());
    ASSERT_EQ(kCLBNOk, CLBigNumAddTo(&b, &a));  // a += b
    // R follows a through each step, so an error in one step also shows in those after it.
    BN_add(R.get(), R.get(), B.get());
    EXPECT_EQ(Hex(R.get()), a.Hex());
    // The dividend is also the destination, so the remainder has to replace it only after it has
    // been fully used.
    ASSERT_EQ(kCLBNOk, CLBigNumMod(&a, &b, &a));
    BN_mod(R.get(), R.get(), B.get(), ctx_);
    EXPECT_EQ(Hex(R.get()), a.Hex());
}

TEST_F(CLBigNumTest, ModularArithmeticMatchesOpenSSL) {
    const auto operands = Operands(rng_);
    std::vector<Bytes> moduli;
    for (int bits : {2, 64, 65, 192, 256, 521, 1024, 2048, 4096}) {
        // Each size comes with an odd and an even modulus because Montgomery arithmetic works only
        // with odd ones, while the other operations have to accept both.
        for (bool odd : {true, false}) {
            Bytes m = RandomBytes(rng_, size_t((bits + 7) / 8));
            if (bits % 8) m[0] &= uint8_t((1u << (bits % 8)) - 1);
            // Setting the top bit makes the modulus exactly as long as asked, and the next line
            // sets its parity in the last byte. For 2 bits this leaves 3 as the odd modulus and 2
            // as the even one.
            m[0] |= uint8_t(1u << ((bits - 1) % 8));
            m.back() = odd ? (m.back() | 1) : (m.back() & 0xFE);
            moduli.push_back(m);
        }
    }
    moduli.push_back({1});
    moduli.push_back({7});
    for (const Bytes& mb : moduli) {
        const bool odd = mb.back() & 1;
        BNPtr M = ToBN(mb), R(BN_new(), BN_free), A(BN_new(), BN_free), B(BN_new(), BN_free);
        Num m(mb), r;
        for (size_t i = 0; i < operands.size(); i += 2) {
            const Bytes& ab = operands[i];
            // The second operand is picked by a different stride, so the pairs mix sizes: with 55
            // operands, i = 0 is paired with 3 and i = 10 with 73 - 55 = 18.
            const Bytes& bb = operands[(i * 7 + 3) % operands.size()];
            SCOPED_TRACE(ToHex(ab) + " , " + ToHex(bb) + " mod " + ToHex(mb));
            Num a(ab), b(bb);
            BN_bin2bn(ab.data(), int(ab.size()), A.get());
            BN_bin2bn(bb.data(), int(bb.size()), B.get());

            ASSERT_EQ(kCLBNOk, CLBigNumMod(&a, &m, &r));
            BN_nnmod(R.get(), A.get(), M.get(), ctx_);
            EXPECT_EQ(Hex(R.get()), r.Hex());
            // The operands are passed as they are, often larger than the modulus, so these three
            // routines must reduce them on their own.
            ASSERT_EQ(kCLBNOk, CLBigNumModAdd(&a, &b, &m, &r));
            BN_mod_add(R.get(), A.get(), B.get(), M.get(), ctx_);
            EXPECT_EQ(Hex(R.get()), r.Hex());
            ASSERT_EQ(kCLBNOk, CLBigNumModSub(&a, &b, &m, &r));
            // The OpenSSL result lies in 0 to m - 1 even when a is less than b, so CLBigNumModSub
            // has to wrap round instead of reporting a negative value.
            BN_mod_sub(R.get(), A.get(), B.get(), M.get(), ctx_);
            EXPECT_EQ(Hex(R.get()), r.Hex());
            ASSERT_EQ(kCLBNOk, CLBigNumModMul(&a, &b, &m, &r));
            BN_mod_mul(R.get(), A.get(), B.get(), M.get(), ctx_);
            EXPECT_EQ(Hex(R.get()), r.Hex());

            const CLBNStatus inv = CLBigNumModInverse(&a, &m, &r);
            // BN_mod_inverse queues an error when there is no inverse, which is an expected
            // outcome here. The mark lets exactly those errors be removed afterwards.
            ERR_set_mark();
            if (BN_is_one(M.get())) {  // every value is 0 modulo 1, and 0 * 0 = 0 = 1 mod 1
                ASSERT_EQ(kCLBNOk, inv);
                EXPECT_EQ("00", r.Hex());
            } else if (BN_mod_inverse(R.get(), A.get(), M.get(), ctx_)) {
                ASSERT_EQ(kCLBNOk, inv);
                EXPECT_EQ(Hex(R.get()), r.Hex());
            } else {
                EXPECT_EQ(kCLBNNoInverse, inv);
            }
            ERR_pop_to_mark();

            // Here a is the exponent and b the base. The exponent may have 64 bytes, or 16 when
            // the modulus is longer than 256 bytes, and even moduli are left out because
            // CLBigNumModExp refuses them.
            if (odd && ab.size() <= (mb.size() > 256 ? 16u : 64u)) {  // short exponents keep the run short
                ASSERT_EQ(kCLBNOk, CLBigNumModExp(&b, &a, &m, &r));
                BN_mod_exp(R.get(), B.get(), A.get(), M.get(), ctx_);
                EXPECT_EQ(Hex(R.get()), r.Hex());
            }
            if (odd && !BN_is_one(M.get())) {
                // Montgomery: from(mul(to(a'), to(b'))) = a'b' mod m.
                Num ar, br, am, bm, prod;
                // CLBigNumToMont accepts only values below the modulus, so both operands are
                // reduced first.
                ASSERT_EQ(kCLBNOk, CLBigNumMod(&a, &m, &ar));
                ASSERT_EQ(kCLBNOk, CLBigNumMod(&b, &m, &br));
                uint64_t mu = 0;
                // The constant depends on the modulus alone and serves all the products and
                // conversions below.
                ASSERT_EQ(kCLBNOk, CLBigNumMontConstant(&m, &mu));
                ASSERT_EQ(kCLBNOk, CLBigNumToMont(&ar, &m, &am));
                ASSERT_EQ(kCLBNOk, CLBigNumToMont(&br, &m, &bm));
                // With R the Montgomery factor, the inputs are aR and bR. The product routine
                // divides by R once and gives abR, and the conversion back divides by R again and
                // leaves ab.
                ASSERT_EQ(kCLBNOk, CLBigNumMontMul(&am, &bm, &m, mu, &prod));
                // Source and destination are the same number, so this also checks the conversion
                // in place.
                ASSERT_EQ(kCLBNOk, CLBigNumFromMont(&prod, &m, mu, &prod));
                BN_mod_mul(R.get(), A.get(), B.get(), M.get(), ctx_);
                EXPECT_EQ(Hex(R.get()), prod.Hex());
                // Squaring has its own routine and must agree with the plain modular square.
                ASSERT_EQ(kCLBNOk, CLBigNumMontSquare(&am, &m, mu, &prod));
                ASSERT_EQ(kCLBNOk, CLBigNumFromMont(&prod, &m, mu, &prod));
                BN_mod_sqr(R.get(), A.get(), M.get(), ctx_);
                EXPECT_EQ(Hex(R.get()), prod.Hex());
            }
        }
    }
}

TEST_F(CLBigNumTest, StatusesOfBadInput) {
    // r only receives results and may be changed by any case. empty is initialised but never given
    // a value, which is not the same as holding zero.
    Num zero(Bytes{0}), one(Bytes{1}), two(Bytes{2}), three(Bytes{3}), four(Bytes{4}), seven(Bytes{7}), r, empty;
    uint8_t out[8];
    uint32_t length = 0;
    uint64_t mu = 0;
    int32_t bit = 0;
    // There is just one byte here, so the case with length 0x7FFFFFFF passes only if the size is
    // refused before any input is read.
    const uint8_t byte = 1;
    // The calls run while the table is being filled, in the order written, and the loop afterwards
    // only compares. The same numbers are used again and again, so a refused call must leave its
    // operands as they were: seven has to survive the failed shifts, and three the failed
    // subtraction.
    struct Case {
        const char* what;
        CLBNStatus status;
        CLBNStatus expected;
    } cases[] = {
        {"bytes of length 0", CLBigNumFromBytes(&byte, 0, &r), kCLBNEmptyInput},
        {"bytes of negative length", CLBigNumFromBytes(&byte, -5, &r), kCLBNEmptyInput},
        {"number too large", CLBigNumFromBytes(&byte, 0x7FFFFFFF, &r), kCLBNNoMemory},
        {"capacity 0", CLBigNumToBytes(&seven, 0, &length, out), kCLBNOutputSmall},
        {"number never set", CLBigNumToBytes(&empty, sizeof out, &length, out), kCLBNNotNormal},
        {"padded too short", CLBigNumToBytesPadded(&seven, 0, sizeof out, &length, out), kCLBNPaddedLength},
        {"padded over capacity", CLBigNumToBytesPadded(&seven, 9, sizeof out, &length, out), kCLBNPaddedLength},
        {"negative bit index", CLBigNumTestBit(-1, &seven, &bit), kCLBNNotNormal},
        {"negative shift", CLBigNumShiftRight(-1, &seven), kCLBNNotNormal},
        {"shift beyond the limit", CLBigNumShiftLeft(0x7FFFFFFF, &seven), kCLBNNoMemory},
        {"subtraction below zero", CLBigNumSub(&three, &seven, &r), kCLBNNegative},
        {"subtract from smaller", CLBigNumSubFrom(&seven, &three), kCLBNNegative},
        {"division by zero", CLBigNumDivide(&seven, &zero, &r, nullptr), kCLBNDivideByZero},
        {"modulus zero", CLBigNumMod(&seven, &zero, &r), kCLBNDivideByZero},
        {"Montgomery constant of an even modulus", CLBigNumMontConstant(&four, &mu), kCLBNEvenModulus},
        {"Montgomery form of a value not below m", CLBigNumToMont(&seven, &seven, &r), kCLBNNotReduced},
        {"Montgomery product with an even modulus", CLBigNumMontMul(&one, &one, &four, 1, &r), kCLBNEvenModulus},
        {"Montgomery product of an unreduced operand", CLBigNumMontMul(&seven, &one, &seven, 1, &r), kCLBNNotReduced},
        {"inverse modulo zero", CLBigNumModInverse(&three, &zero, &r), kCLBNEvenModulus},
        {"inverse of 0", CLBigNumModInverse(&zero, &seven, &r), kCLBNNoInverse},
        {"inverse of 2 mod 4", CLBigNumModInverse(&two, &four, &r), kCLBNNoInverse},
        {"Euclid inverse of a value not below m", CLBigNumModInverseEuclid(&seven, &seven, &r), kCLBNNotReduced},
        {"exponentiation modulo an even number", CLBigNumModExp(&three, &three, &four, &r), kCLBNEvenModulus},
        {"exponentiation modulo zero", CLBigNumModExp(&three, &three, &zero, &r), kCLBNEvenModulus},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.status) << c.what;

    // 3 * 5 = 15 = 2 * 7 + 1, so the inverse is 5. The result also shows that three and seven came
    // through the refused calls unchanged.
    ASSERT_EQ(kCLBNOk, CLBigNumModInverse(&three, &seven, &r));
    EXPECT_EQ("05", r.Hex());
    Num m(FromHex("ffffffffffffffc5"));  // 2^64 - 59
    ASSERT_EQ(kCLBNOk, CLBigNumMontConstant(&m, &mu));
    // The constant is the negated inverse of the low limb modulo 2^64, so their product is -1,
    // which is a limb of all ones.
    EXPECT_EQ(~uint64_t(0), m.n.limbs[0] * mu);
    // Leading zero bytes do not count: the value 1 written in three bytes uses one limb.
    Num padded(FromHex("000001"));
    EXPECT_EQ(1, padded.n.top);
    EXPECT_EQ(1u, padded.n.limbs[0]);
    ASSERT_EQ(kCLBNOk, CLBigNumToBytes(&zero, sizeof out, &length, out));
    EXPECT_EQ("00", ToHex(out, length));
    // The padded form fills up with zero bytes on the left to the exact width asked for.
    ASSERT_EQ(kCLBNOk, CLBigNumToBytesPadded(&seven, 4, sizeof out, &length, out));
    EXPECT_EQ("00000007", ToHex(out, length));
    // 2^64 is the smallest value that needs a second limb, and its length is 65 bits.
    Num power(FromHex("010000000000000000"));
    EXPECT_EQ(65, CLBigNumBits(&power));
    EXPECT_EQ(1, CLBigNumBits(&zero));
    EXPECT_EQ(1, CLBigNumBits(&one));
    ASSERT_EQ(kCLBNOk, CLBigNumModSub(&three, &seven, &seven, &r));  // 3 - 7 mod 7 = 3
    EXPECT_EQ("03", r.Hex());
}

TEST_F(CLBigNumTest, FixedSizeRoutines) {
    const uint64_t ones[2] = {~uint64_t(0), ~uint64_t(0)};
    uint64_t square[4];
    // (2^128 - 1)^2 = 2^256 - 2^129 + 1. From the lowest limb up that is 1, 0, 2^64 - 2 and 2^64 -
    // 1, a case that drives carries through the whole product.
    CLMul2(square, ones, ones);
    EXPECT_EQ(1u, square[0]);
    EXPECT_EQ(0u, square[1]);
    EXPECT_EQ(~uint64_t(0) - 1, square[2]);
    EXPECT_EQ(~uint64_t(0), square[3]);

    using Sqr = void (*)(uint64_t*, const uint64_t*);
    using Red = void (*)(uint64_t*, uint64_t*, const uint64_t*, const void*, uint64_t);
    // n is the number of 64-bit limbs in an operand. Products and squares fill 2n limbs, and the
    // reduction takes 2n limbs back to n.
    const struct {
        int n;
        CLMulProc mul;
        Sqr sqr;
        Red red;
    } sizes[] = {{2, CLMul2, CLSqr2, CLMontRed2},     {4, CLMul4, CLSqr4, CLMontRed4},
                 {6, CLMul6, CLSqr6, CLMontRed6},     {8, CLMul8, CLSqr8, CLMontRed8},
                 {11, CLMul11, CLSqr11, CLMontRed11}, {16, CLMul16, CLSqr16, CLMontRed16}};
    // Limbs are stored lowest first and ToBN wants the highest byte first, so byte i of the value
    // goes i places before the end. With n = 2, byte 8 is the lowest byte of w[1] and lands at
    // index 7.
    auto toBN = [](const uint64_t* w, int n) {
        Bytes be(size_t(n) * 8);
        for (int i = 0; i < n * 8; ++i) be[be.size() - 1 - size_t(i)] = uint8_t(w[i / 8] >> (8 * (i % 8)));
        return ToBN(be);
    };
    for (const auto& s : sizes) {
        for (int round = 0; round < 20; ++round) {
            std::vector<uint64_t> a(size_t(s.n)), b(size_t(s.n)), m(size_t(s.n)), r(2 * size_t(s.n)), r2(2 * size_t(s.n));
            for (int i = 0; i < s.n; ++i) {
                // The first round uses all ones in both operands, the largest values that fit, and
                // later rounds are random.
                a[size_t(i)] = round == 0 ? ~uint64_t(0) : (uint64_t(rng_()) << 32 | rng_());
                b[size_t(i)] = round == 0 ? ~uint64_t(0) : (uint64_t(rng_()) << 32 | rng_());
                m[size_t(i)] = uint64_t(rng_()) << 32 | rng_();
            }
            // The modulus must be odd for the Montgomery constant to exist. The top bit set on the
            // next line makes it use the full width of n limbs.
            m[0] |= 1;
            m[size_t(s.n) - 1] |= uint64_t(1) << 63;
            s.mul(r.data(), a.data(), b.data());
            BNPtr P(BN_new(), BN_free);
            BN_mul(P.get(), toBN(a.data(), s.n).get(), toBN(b.data(), s.n).get(), ctx_);
            EXPECT_EQ(0, BN_cmp(P.get(), toBN(r.data(), 2 * s.n).get())) << s.n;
            // The square is compared with a general product of a with itself, which was checked
            // against OpenSSL just before.
            s.sqr(r2.data(), a.data());
            s.mul(r.data(), a.data(), a.data());
            EXPECT_EQ(r, r2) << s.n;
            // Reduction of t = a * b (below m * R when a, b < m).
            std::vector<uint64_t> am(size_t(s.n)), bm(size_t(s.n)), out(size_t(s.n));
            BNPtr M = toBN(m.data(), s.n), A = toBN(a.data(), s.n), B = toBN(b.data(), s.n);
            // The raw operands may exceed the modulus. Reducing them keeps t below m * R, the
            // range in which the reduction gives the right answer.
            BN_mod(A.get(), A.get(), M.get(), ctx_);
            BN_mod(B.get(), B.get(), M.get(), ctx_);
            // The call writes lowest byte first and pads to n limbs. The bytes can be read as
            // limbs directly only on a little-endian machine.
            BN_bn2lebinpad(A.get(), reinterpret_cast<unsigned char*>(am.data()), s.n * 8);
            BN_bn2lebinpad(B.get(), reinterpret_cast<unsigned char*>(bm.data()), s.n * 8);
            s.mul(r.data(), am.data(), bm.data());
            // The product in r is handed over as writable and may be used as working space, so it
            // is computed afresh before each reduction.
            s.red(out.data(), r.data(), m.data(), nullptr, CLMPMontConstant(m[0]));
            BNPtr Rinv(BN_new(), BN_free), E(BN_new(), BN_free);
            BN_one(E.get());
            // R is 2^(64n), for instance 2^128 for two limbs. It has an inverse because m is odd,
            // and the expected value is a * b * R^-1 mod m.
            BN_lshift(E.get(), E.get(), 64 * s.n);
            BN_mod_inverse(Rinv.get(), E.get(), M.get(), ctx_);
            BN_mod_mul(E.get(), A.get(), B.get(), M.get(), ctx_);
            BN_mod_mul(E.get(), E.get(), Rinv.get(), M.get(), ctx_);
            EXPECT_EQ(0, BN_cmp(E.get(), toBN(out.data(), s.n).get())) << s.n;
        }
        // t = m (padded) reduces to m itself; t = 0 to 0.
        std::vector<uint64_t> m(size_t(s.n), 0x1234567), t(2 * size_t(s.n), 0), out(size_t(s.n), 9);
        m[0] |= 1;
        s.red(out.data(), t.data(), m.data(), nullptr, CLMPMontConstant(m[0]));
        EXPECT_EQ(std::vector<uint64_t>(size_t(s.n), 0), out);
        // Only the lower half of t is filled, and the upper half is still zero.
        std::copy(m.begin(), m.end(), t.begin());
        s.red(out.data(), t.data(), m.data(), nullptr, CLMPMontConstant(m[0]));
        // For t = m the reduction adds (R - 1) * m and divides by R, which gives exactly m. The
        // result is m and not 0, so the final subtraction is made only above m, and callers cannot
        // take the output to be strictly below m.
        EXPECT_EQ(m, out);
    }
}

}  // namespace
