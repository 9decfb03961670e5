/*
 * Tests the digest wrapper's handle interface: results and sizes against libcrypto, then its
 * answers to unknown types, null handles, null data and short output buffers. Errors arrive as
 * CryptoError codes through ThrownCode, while calls on a null handle simply return 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/CryptoDigest.h"
#include "crypto/CryptoError.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

class CryptoDigestTest : public LibraryTest {};

// Gives 0 if nothing was thrown; exceptions other than CryptoError pass through.
int32_t ThrownCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const CryptoError& error) {
        return error.code;
    }
    return 0;
}

TEST_F(CryptoDigestTest, TypesMatchOpenSSL) {
    // The types are literal numbers, so renumbering them would fail here.
    const struct {
        int32_t type;
        int32_t size;
        const EVP_MD* (*oracle)();
    } types[] = {{1, 20, EVP_sha1}, {2, 32, EVP_sha256}, {3, 48, EVP_sha384}, {4, 64, EVP_sha512}};
    std::mt19937 rng(2);
    for (const auto& t : types) {
        CryptoDigest* digest = nullptr;
        ASSERT_EQ(0, CryptoDigestCreate(&digest, t.type));
        EXPECT_EQ(t.size, CryptoDigestGetSize(digest));
        EXPECT_EQ(t.size, CryptoDigestSizeForType(t.type));
        // One handle serves all the lengths, so Final must leave it ready for a new message.
        for (size_t length : {0u, 1u, 55u, 64u, 111u, 128u, 300u}) {
            const Bytes message = RandomBytes(rng, length);
            // Length 1 splits into 0 and 1, which covers an empty update; 55 splits into 27 and
            // 28.
            const size_t half = length / 2;
            EXPECT_EQ(0, CryptoDigestUpdate(digest, message.data(), half));
            EXPECT_EQ(0, CryptoDigestUpdate(digest, message.data() + half, length - half));
            uint8_t out[64];
            ASSERT_EQ(t.size, CryptoDigestFinal(digest, out, sizeof out));
            EXPECT_EQ(OracleDigest(t.oracle(), message), Bytes(out, out + t.size)) << t.type << " " << length;
        }
        uint8_t small[64];
        // One byte short of the digest, such as 19 for SHA-1.
        EXPECT_EQ(536, ThrownCode([&] { CryptoDigestFinal(digest, small, uint32_t(t.size - 1)); }));
        CryptoDigestDestroy(&digest);
        EXPECT_EQ(nullptr, digest);
    }
}

TEST_F(CryptoDigestTest, UnknownTypesAndNullHandles) {
    for (int32_t type : {0, 5, -1}) {
        // Non-null junk, to show that a failed Create clears the slot.
        CryptoDigest* digest = reinterpret_cast<CryptoDigest*>(1);
        EXPECT_EQ(kCryptoErrUnsupported, ThrownCode([&] { CryptoDigestCreate(&digest, type); })) << type;
        EXPECT_EQ(nullptr, digest);
        EXPECT_EQ(0, CryptoDigestSizeForType(type));
    }
    uint8_t out[64];
    EXPECT_EQ(0, CryptoDigestUpdate(nullptr, out, 4));
    EXPECT_EQ(0, CryptoDigestFinal(nullptr, out, 64));
    EXPECT_EQ(0, CryptoDigestGetSize(nullptr));
    CryptoDigest* none = nullptr;
    CryptoDigestDestroy(&none);
    CryptoDigestDestroy(nullptr);

    CryptoDigest* digest = nullptr;
    CryptoDigestCreate(&digest, 2);
    // Needs a real handle, since a null one would return 0 before the data mattered.
    EXPECT_EQ(548, ThrownCode([&] { CryptoDigestUpdate(digest, nullptr, 3); }));
    CryptoDigestDestroy(&digest);
}

}  // namespace
