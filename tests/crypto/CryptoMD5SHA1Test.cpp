/*
 * Checks the library's own MD5 and SHA-1 against published digests and against OpenSSL. The two
 * hex helpers run a whole init, update, final sequence on a fresh context, while the longer tests
 * drive the contexts directly to split a message over many updates. The digest is read from the
 * context itself, so it may be used only after the final call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/CryptoMD5.h"
#include "crypto/CryptoSHA1.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

std::string MD5Hex(const uint8_t* data, size_t length, bool fastPath = false) {
    CryptoMD5Context context;
    CryptoMD5Init(&context, fastPath);
    CryptoMD5Update(&context, data, uint32_t(length));
    CryptoMD5Final(&context);
    return ToHex(context.digest, 16);
}
std::string MD5Hex(const std::string& text) {
    return MD5Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string SHA1Hex(const uint8_t* data, size_t length, bool fastPath = false) {
    CryptoSHA1Context context;
    CryptoSHA1Init(&context, fastPath);
    CryptoSHA1Update(&context, data, uint32_t(length));
    CryptoSHA1Final(&context);
    return ToHex(context.digest, 20);
}
std::string SHA1Hex(const std::string& text) {
    return SHA1Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(CryptoMD5SHA1Test, PublishedVectors) {
    // RFC 1321 test suite.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", MD5Hex(""));
    EXPECT_EQ("0cc175b9c0f1b6a831c399e269772661", MD5Hex("a"));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", MD5Hex("abc"));
    EXPECT_EQ("f96b697d7cb7938d525a2f31aaf161d0", MD5Hex("message digest"));
    EXPECT_EQ("c3fcd3d76192e4007dfb496cca67e13b", MD5Hex("abcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ("d174ab98d277d9f5a5611c2c9f419d9f",
              MD5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
    std::string digits;
    for (int i = 0; i < 8; ++i) digits += "1234567890";
    EXPECT_EQ("57edf4a22be3c955ac49da2e2107b67a", MD5Hex(digits));
    // FIPS 180 examples.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", SHA1Hex(""));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", SHA1Hex("abc"));
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              SHA1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
}

TEST(CryptoMD5SHA1Test, MillionAInPieces) {
    const std::string block(1000, 'a');
    CryptoMD5Context md5;
    CryptoSHA1Context sha1;
    CryptoMD5Init(&md5, true);
    CryptoSHA1Init(&sha1, true);
    // Since 1000 is 15 blocks of 64 bytes plus 40, the first update ends inside a block and later
    // ones start at shifting positions. This exercises the buffering of partial blocks.
    for (int i = 0; i < 1000; ++i) {
        CryptoMD5Update(&md5, block.data(), uint32_t(block.size()));
        CryptoSHA1Update(&sha1, block.data(), uint32_t(block.size()));
    }
    CryptoMD5Final(&md5);
    CryptoSHA1Final(&sha1);
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", ToHex(md5.digest, 16));
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", ToHex(sha1.digest, 20));
}

TEST(CryptoMD5SHA1Test, PaddingBoundaries) {
    // 55 bytes leave room for the length in the same block; 56 and 64 need
    // a further block.
    for (size_t length : {55u, 56u, 63u, 64u, 119u, 120u}) {
        // Padding takes at least nine bytes, one marker and an eight-byte length: 55 + 9 = 64
        // fills one block exactly, and 119 + 9 = 128 fills two. One byte more spills into another
        // block.
        const Bytes message(length, uint8_t('x'));
        EXPECT_EQ(ToHex(OracleDigest(EVP_md5(), message)), MD5Hex(message.data(), length)) << length;
        EXPECT_EQ(ToHex(OracleDigest(EVP_sha1(), message)), SHA1Hex(message.data(), length)) << length;
    }
}

// Every length up to 300, fed whole or in random pieces, from aligned and
// unaligned addresses, with the fast path allowed or not.
TEST(CryptoMD5SHA1Test, MatchesOpenSSLForAnyFeeding) {
    // The fixed seed makes each run use the same messages and splits, so a failing length can be
    // reproduced.
    std::mt19937 rng(1321);
    for (size_t length = 0; length <= 300; ++length) {
        const Bytes message = RandomBytes(rng, length);
        const std::string md5 = ToHex(OracleDigest(EVP_md5(), message));
        const std::string sha1 = ToHex(OracleDigest(EVP_sha1(), message));
        // The message is copied to offset 0 to 3 of a buffer with four spare bytes, which varies
        // its alignment from length to length.
        const size_t offset = length % 4;
        Bytes shifted(length + 4);
        // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (length) memcpy(shifted.data() + offset, message.data(), length);
        const uint8_t* data = shifted.data() + offset;
        // Bit 2 of the length changes every four lengths, while the offset repeats every four.
        // Lengths 0 to 3 run with the fast path off and 4 to 7 with it on, so each offset meets
        // both settings.
        const bool fastPath = (length & 4) != 0;

        ASSERT_EQ(md5, MD5Hex(data, length, fastPath)) << length;
        ASSERT_EQ(sha1, SHA1Hex(data, length, fastPath)) << length;

        CryptoMD5Context md5Context;
        CryptoSHA1Context sha1Context;
        CryptoMD5Init(&md5Context, fastPath);
        CryptoSHA1Init(&sha1Context, fastPath);
        for (size_t at = 0; at < length;) {
            // A piece can be 0 to 69 bytes: empty updates occur, and some pieces are longer than a
            // 64-byte block. A zero draw just repeats the loop without advancing.
            const size_t piece = std::min<size_t>(length - at, rng() % 70);
            CryptoMD5Update(&md5Context, data + at, uint32_t(piece));
            CryptoSHA1Update(&sha1Context, data + at, uint32_t(piece));
            at += piece;
        }
        CryptoMD5Final(&md5Context);
        CryptoSHA1Final(&sha1Context);
        ASSERT_EQ(md5, ToHex(md5Context.digest, 16)) << length;
        ASSERT_EQ(sha1, ToHex(sha1Context.digest, 20)) << length;
    }
}

}  // namespace
