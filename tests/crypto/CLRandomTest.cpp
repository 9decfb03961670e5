/*
 * Compares the MD5 generator's output byte for byte with a small model built on OpenSSL's MD5. In
 * the model the state is a 16-byte big-endian number, each block of output is the MD5 of the
 * state, and the state then steps forward. The step is 1 with one seed or none, and an odd addend
 * once a second seed has come in. The order of seeding and drawing matters, because a draw turns
 * the pending seed bytes into the state. The fixture hands each test a generator that is
 * initialised but not seeded.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "crypto/lib/CLRandomMD5.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

class CLRandomTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(kCLOk, CLContextCreate(&context_));
        ASSERT_EQ(kCLOk, CLContextSetInfo(context_, CLChooseRandomMD5, nullptr));
        ASSERT_EQ(kCLOk, CLRandomInit(context_, CLMethodListRandom, nullptr));
    }
    void TearDown() override {
        CLContextDestroy(&context_);
        LibraryTest::TearDown();
    }

    void Seed(const Bytes& bytes) {
        ASSERT_EQ(kCLOk, CLRandomSeed(context_, bytes.data(), uint32_t(bytes.size()), nullptr));
    }
    Bytes Draw(size_t length) {
        Bytes out(length);
        EXPECT_EQ(kCLOk, CLRandomGenerate(context_, out.data(), uint32_t(length), nullptr));
        return out;
    }

    CLContext* context_ = nullptr;
};

Bytes MD5(const Bytes& data) { return OracleDigest(EVP_md5(), data); }
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Adds 1 from the last byte forward and goes on only while a byte wraps to 0, so sixteen FF bytes
// become all zeros.
Bytes Increment(Bytes v) {
    for (int i = 15; i >= 0 && ++v[size_t(i)] == 0; --i) {
    }
    return v;
}
// Addition modulo 2^128: FF + 01 stores 00 and carries 1, and a carry out of the first byte is
// dropped.
Bytes Add(const Bytes& a, const Bytes& b) {
    Bytes sum(16);
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        const unsigned s = unsigned(a[size_t(i)]) + b[size_t(i)] + carry;
        sum[size_t(i)] = uint8_t(s);
        carry = s >> 8;
    }
    return sum;
}
Bytes Addend() {
    Bytes x = MD5({});
    // An odd step passes through all 2^128 states before one repeats.
    x[15] |= 1;
    return x;
}

const Bytes kSeed = {'s', 'e', 'e', 'd'};

TEST_F(CLRandomTest, SeededOnceCountsUpFromHashOfSeed) {
    Seed(kSeed);
    const Bytes v0 = MD5(kSeed);
    const Bytes expected = Concat(Concat(MD5(v0), MD5(Increment(v0))), MD5(Increment(Increment(v0))));
    // Any split of the requests gives the same stream.
    Bytes drawn = Draw(5);
    // 5 + 20 + 0 + 23 = 48 bytes, three blocks. The cuts fall inside blocks, so left-over bytes
    // must be kept for the next request.
    drawn = Concat(drawn, Draw(20));
    drawn = Concat(drawn, Draw(0));
    drawn = Concat(drawn, Draw(23));
    EXPECT_EQ(expected, drawn);
}

TEST_F(CLRandomTest, UnseededGeneratorStartsFromZero) {
    const Bytes zero(16, 0);
    EXPECT_EQ(Concat(MD5(zero), MD5(Increment(zero))), Draw(32));
}

TEST_F(CLRandomTest, CounterCarriesIntoHigherBytes) {
    // A seed whose hash ends in FF: the next state ends in 00 with a carry.
    Bytes seed = {0, 0};
    // About one seed in 256 has such a hash, so the search ends quickly.
    for (int i = 0; MD5(seed)[15] != 0xFF; ++i) seed = {uint8_t(i), uint8_t(i >> 8)};
    Seed(seed);
    const Bytes v0 = MD5(seed);
    // The carry is worked out here by hand, apart from Increment.
    Bytes v1 = v0;
    v1[15] = 0;
    for (int i = 14; i >= 0 && ++v1[size_t(i)] == 0; --i) {
    }
    EXPECT_EQ(Concat(MD5(v0), MD5(v1)), Draw(32));
}

TEST_F(CLRandomTest, ReseedMixesInTheCurrentState) {
    const Bytes more = {'m', 'o', 'r', 'e'};
    Seed(kSeed);
    const Bytes v0 = MD5(kSeed);
    EXPECT_EQ(MD5(v0), Draw(16));
    Seed(more);
    // The state after the first block and the new bytes are hashed together;
    // from then on the state steps by the odd addend.
    const Bytes v1 = MD5(Concat(Increment(v0), more));
    EXPECT_EQ(Concat(MD5(v1), MD5(Add(v1, Addend()))), Draw(32));
}

TEST_F(CLRandomTest, SeedsBeforeAnyOutputAccumulate) {
    const Bytes more = {'m', 'o', 'r', 'e'};
    Seed(kSeed);
    Seed(more);
    // Without a draw in between, both seeds are hashed as one string, yet the second one still
    // changes the step to the addend.
    const Bytes v0 = MD5(Concat(kSeed, more));
    EXPECT_EQ(Concat(MD5(v0), MD5(Add(v0, Addend()))), Draw(32));
}

TEST_F(CLRandomTest, DrawingNothingFixesPendingSeed) {
    const Bytes more = {'m', 'o', 'r', 'e'};
    Seed(kSeed);
    // Hashes the seed into the state but uses up no block, so the next seed is mixed with v0
    // itself.
    Draw(0);
    Seed(more);
    const Bytes v1 = MD5(Concat(MD5(kSeed), more));
    EXPECT_EQ(MD5(v1), Draw(16));
}

TEST_F(CLRandomTest, InitWithoutRandomMethod) {
    // A context of its own, since the one in the fixture has already been initialised.
    CLContext* context = nullptr;
    ASSERT_EQ(kCLOk, CLContextCreate(&context));
    ASSERT_EQ(kCLOk, CLContextSetInfo(context, CLChooseRandomMD5, nullptr));
    EXPECT_EQ(kCLErrNoMethod, CLRandomInit(context, CLMethodListDigest, nullptr));
    uint8_t out[4];
    EXPECT_EQ(kCLErrRandomNotInitialized, CLRandomSeed(context, out, 4, nullptr));
    EXPECT_EQ(kCLErrRandomNotInitialized, CLRandomGenerate(context, out, 4, nullptr));
    CLContextDestroy(&context);
    EXPECT_EQ(kCLErrBadRandomContext, CLRandomGenerate(nullptr, out, 4, nullptr));
}

}  // namespace
