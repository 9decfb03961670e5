/*
 * Checks the AES cipher wrapper against libcrypto, both in the bytes it produces and in the error
 * codes it throws. Make builds a cipher into the fixture's single handle, RunPieces drives it
 * through Encrypt or Decrypt and then Finish, and OracleCipher supplies the ciphertext to compare
 * with. A cipher takes input in one direction until Finish, which flushes or checks the last block
 * and leaves it idle. Refusals are read back as numbers through ThrownCode, apart from the numeric
 * overflow, which goes through KECatchRaise.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "crypto/CryptoCipher.h"
#include "crypto/CryptoError.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

class CryptoCipherTest : public LibraryTest {
protected:
    void TearDown() override {
        // Released before the base fixture tears down. A test that never called Make passes a null
        // handle here, which Destroy accepts.
        CryptoCipherDestroy(&cipher_);
        LibraryTest::TearDown();
    }

    // Replaces the fixture's cipher and returns it as a borrowed pointer, valid until the next
    // Make or TearDown. The vector is not const because with ivGiven false its buffer is written
    // to.
    CryptoCipher* Make(const Bytes& key, Bytes* iv, bool encrypt, int32_t kind, bool ivGiven = true) {
        // Create overwrites the slot without releasing what was in it, so a previous cipher would
        // leak without this call.
        CryptoCipherDestroy(&cipher_);
        CryptoCipherCreate(&cipher_, key.data(), uint32_t(key.size()), iv ? iv->data() : nullptr,
                           iv ? uint32_t(iv->size()) : 0, encrypt, kind, ivGiven);
        return cipher_;
    }

    CryptoCipher* cipher_ = nullptr;
};

// Returns 0 when the body throws nothing, so an expected code also fails if no error came.
// Exceptions of other types pass through.
int32_t ThrownCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const CryptoError& error) {
        return error.code;
    }
    return 0;
}

// Runs input through the cipher in pieces, then finishes.
Bytes RunPieces(CryptoCipher* cipher, const Bytes& in, bool encrypt, std::mt19937& rng, size_t maxPiece) {
    // The slack covers the padding block: 300 bytes pad to 304, and the buffer holds 332.
    Bytes out(in.size() + 32);
    uint64_t written = 0;
    for (size_t at = 0; at < in.size();) {
        // Yields 0 to maxPiece - 1, so empty pieces are fed as well. maxPiece must be at least 2,
        // since with 1 the loop would never advance.
        const size_t piece = std::min<size_t>(in.size() - at, rng() % maxPiece);
        written += encrypt ? CryptoCipherEncrypt(cipher, in.data() + at, piece, out.data() + written,
                                                 out.size() - written)
                           : CryptoCipherDecrypt(cipher, in.data() + at, piece, out.data() + written,
                                                 out.size() - written);
        at += piece;
    }
    written += CryptoCipherFinish(cipher, out.data() + written, out.size() - written);
    out.resize(written);
    return out;
}

// Both CBC kinds map to the same libcrypto cipher; the padding flag given to OracleCipher tells
// them apart. A key length other than 16 selects the 256-bit variant.
const EVP_CIPHER* Oracle(int32_t kind, size_t keyLength) {
    if (kind == kCryptoCipherECB) return keyLength == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
    return keyLength == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

TEST_F(CryptoCipherTest, KindsAndKeyLengthsMatchOpenSSL) {
    std::mt19937 rng(800);
    for (int32_t kind : {kCryptoCipherCBCPadded, kCryptoCipherCBC, kCryptoCipherECB}) {
        for (size_t keyLength : {16u, 32u}) {
            for (size_t length = 0; length <= 300; ++length) {
                const bool padded = kind == kCryptoCipherCBCPadded;
                // Unpadded kinds take whole blocks only, which leaves the lengths 0, 16 and so on
                // up to 288.
                if (!padded && length % 16) continue;
                const Bytes key = RandomBytes(rng, keyLength), message = RandomBytes(rng, length);
                Bytes iv = RandomBytes(rng, 16);
                // ECB uses no vector, so the oracle gets an empty one. The wrapper is still handed
                // 16 random bytes and must give the same result.
                const Bytes expected = OracleCipher(Oracle(kind, keyLength), key,
                                                    kind == kCryptoCipherECB ? Bytes{} : iv, message, true, padded);
                ASSERT_EQ(expected, RunPieces(Make(key, &iv, true, kind), message, true, rng, 40))
                    << kind << "/" << keyLength << "/" << length;
                // Decrypts the oracle's ciphertext rather than the wrapper's own, so matching
                // mistakes in both directions cannot cancel out. The vector is still the same, as
                // Make leaves a given one unchanged.
                ASSERT_EQ(message, RunPieces(Make(key, &iv, false, kind), expected, false, rng, 40))
                    << kind << "/" << keyLength << "/" << length;
            }
        }
    }
}

TEST_F(CryptoCipherTest, UnsupportedConfigurationsThrow517) {
    // Long enough for the largest key length tried below.
    const Bytes key(64, 1);
    Bytes iv(16, 0);
    for (size_t keyLength : {0u, 5u, 15u, 24u, 33u, 64u})
        for (int32_t kind : {0, 1, 2}) {
            // A junk non-null value, so the null check below proves that a failed Create clears
            // the slot. It stays out of cipher_, where the next Destroy would treat it as a real
            // handle.
            CryptoCipher* cipher = reinterpret_cast<CryptoCipher*>(8);
            EXPECT_EQ(517, ThrownCode([&] {
                          CryptoCipherCreate(&cipher, key.data(), uint32_t(keyLength), iv.data(), 16, true, kind, true);
                      })) << keyLength;
            EXPECT_EQ(nullptr, cipher);
        }
    for (int32_t kind : {-1, 3, 100})
        EXPECT_EQ(517, ThrownCode([&] { Make(Bytes(16, 1), &iv, true, kind); })) << kind;
    // A random vector asked for without a buffer to return it in.
    EXPECT_EQ(517, ThrownCode([&] {
                  // The length of 16 is what makes this an error: a null vector of length 0 is
                  // accepted and means zeros, as InitialisationVectors shows.
                  CryptoCipherCreate(&cipher_, key.data(), 16, nullptr, 16, true, kCryptoCipherCBC, false);
              }));
    EXPECT_EQ(nullptr, cipher_);
}

TEST_F(CryptoCipherTest, InitialisationVectors) {
    std::mt19937 rng(7);
    const Bytes key = RandomBytes(rng, 16), message = RandomBytes(rng, 48);
    auto cbc = [&](const Bytes& iv) { return OracleCipher(EVP_aes_128_cbc(), key, iv, message, true, false); };

    // Not given: the caller's buffer receives fresh random bytes, which are used.
    Bytes iv(16, 0xAB);
    Make(key, &iv, true, kCryptoCipherCBC, false);
    EXPECT_NE(Bytes(16, 0xAB), iv);
    // The vector is read after Make has overwritten it, so a match proves that the bytes handed
    // back are the ones in use.
    EXPECT_EQ(cbc(iv), RunPieces(cipher_, message, true, rng, 100));
    Bytes second(16, 0xAB);
    Make(key, &second, true, kCryptoCipherCBC, false);
    EXPECT_NE(iv, second);

    // Given: used unchanged.
    Bytes given = RandomBytes(rng, 16);
    const Bytes copy = given;
    Make(key, &given, true, kCryptoCipherCBC, true);
    EXPECT_EQ(copy, given);
    EXPECT_EQ(cbc(copy), RunPieces(cipher_, message, true, rng, 100));

    // 20 bytes: the first 16 count; 5 bytes: padded with zeros; none: zeros.
    Bytes long20 = RandomBytes(rng, 20);
    Make(key, &long20, true, kCryptoCipherCBC);
    EXPECT_EQ(cbc(Bytes(long20.begin(), long20.begin() + 16)), RunPieces(cipher_, message, true, rng, 100));
    Bytes short5 = RandomBytes(rng, 5);
    Make(key, &short5, true, kCryptoCipherCBC);
    Bytes padded = short5;
    padded.resize(16, 0);
    EXPECT_EQ(cbc(padded), RunPieces(cipher_, message, true, rng, 100));
    // With no buffer and length 0, ivGiven false does not ask for random bytes.
    Make(key, nullptr, true, kCryptoCipherCBC, false);
    EXPECT_EQ(cbc(Bytes(16, 0)), RunPieces(cipher_, message, true, rng, 100));

    // Rounds down to whole blocks and adds one, so 15 gives 16 but 16 gives 32: input that already
    // fills its blocks still gains a full block of padding.
    EXPECT_EQ(16u, CryptoCipherOutputSize(0));
    EXPECT_EQ(16u, CryptoCipherOutputSize(15));
    EXPECT_EQ(32u, CryptoCipherOutputSize(16));
    EXPECT_EQ(4112u, CryptoCipherOutputSize(4096));
}

TEST_F(CryptoCipherTest, LargeInputsChunkedAndInPlace) {
    std::mt19937 rng(4096);
    const Bytes key = RandomBytes(rng, 32);
    Bytes iv = RandomBytes(rng, 16);
    // 10007 is 625 blocks plus 7 bytes, which pads to 10016.
    const Bytes message = RandomBytes(rng, 10007);
    const Bytes expected = OracleCipher(EVP_aes_256_cbc(), key, iv, message, true, true);

    Make(key, &iv, true, kCryptoCipherCBCPadded);
    // The output size is exactly 10016 here, so after 10000 bytes Finish has just the 16 it needs,
    // and the comparison works without trimming.
    Bytes oneShot(CryptoCipherOutputSize(message.size()));
    uint64_t written = CryptoCipherEncrypt(cipher_, message.data(), message.size(), oneShot.data(), oneShot.size());
    EXPECT_EQ(10000u, written);  // whole blocks; the rest waits for Finish
    written += CryptoCipherFinish(cipher_, oneShot.data() + written, oneShot.size() - written);
    EXPECT_EQ(expected, oneShot);
    EXPECT_EQ(expected, RunPieces(Make(key, &iv, true, kCryptoCipherCBCPadded), message, true, rng, 5000));

    // Decryption in place over the whole buffer.
    Bytes buffer = expected;
    Make(key, &iv, false, kCryptoCipherCBCPadded);
    // Input and output are the same address, so the wrapper must not overwrite ciphertext it has
    // yet to read. Together with Finish the count must come to 10007.
    uint64_t plain = CryptoCipherDecrypt(cipher_, buffer.data(), buffer.size(), buffer.data(), buffer.size());
    plain += CryptoCipherFinish(cipher_, buffer.data() + plain, buffer.size() - plain);
    buffer.resize(plain);
    EXPECT_EQ(message, buffer);
}

TEST_F(CryptoCipherTest, FinishAndDirections) {
    std::mt19937 rng(11);
    const Bytes key = RandomBytes(rng, 16);
    Bytes iv = RandomBytes(rng, 16);
    Make(key, &iv, true, kCryptoCipherCBCPadded);
    uint8_t block[32];
    // Nothing encrypted: one block of padding.
    EXPECT_EQ(16u, CryptoCipherFinish(cipher_, block, sizeof block));
    EXPECT_EQ(OracleCipher(EVP_aes_128_cbc(), key, iv, {}, true, true), Bytes(block, block + 16));
    EXPECT_EQ(0u, CryptoCipherFinish(cipher_, block, sizeof block));  // idle now

    // The idle cipher decrypts with the same key and vector.
    Bytes out(32);
    // Returns 0 because a padded decryption holds back the latest block until Finish, as it may be
    // the padding. This one is all padding, so Finish returns 0 too.
    EXPECT_EQ(0u, CryptoCipherDecrypt(cipher_, block, 16, out.data(), out.size()));
    EXPECT_EQ(0u, CryptoCipherEncrypt(cipher_, block, 16, out.data(), out.size()));  // decrypting: ignored
    EXPECT_EQ(0u, CryptoCipherFinish(cipher_, out.data(), out.size()));

    // Bad padding is reported at Finish, which leaves the cipher idle.
    Make(key, &iv, false, kCryptoCipherCBCPadded);
    // Sixteen zero bytes encrypted without padding. They decrypt to a block ending in 0, which is
    // no valid padding length, as those run from 1 to 16.
    const Bytes notPadded = OracleCipher(EVP_aes_128_cbc(), key, iv, Bytes(16, 0), true, false);
    EXPECT_EQ(0u, CryptoCipherDecrypt(cipher_, notPadded.data(), 16, out.data(), out.size()));
    EXPECT_EQ(524, ThrownCode([&] { CryptoCipherFinish(cipher_, out.data(), out.size()); }));
    EXPECT_EQ(0u, CryptoCipherFinish(cipher_, out.data(), out.size()));

    // Unpadded input that is not a whole number of blocks.
    Make(key, &iv, true, kCryptoCipherCBC);
    // 16 of the 17 bytes come out and one stays buffered; that leftover byte makes Finish throw.
    EXPECT_EQ(16u, CryptoCipherEncrypt(cipher_, out.data(), 17, block, sizeof block));
    EXPECT_EQ(525, ThrownCode([&] { CryptoCipherFinish(cipher_, block, sizeof block); }));

    // Null handles do nothing.
    EXPECT_EQ(0u, CryptoCipherEncrypt(nullptr, block, 16, out.data(), out.size()));
    EXPECT_EQ(0u, CryptoCipherDecrypt(nullptr, block, 16, out.data(), out.size()));
    EXPECT_EQ(0u, CryptoCipherFinish(nullptr, out.data(), out.size()));
    CryptoCipherDestroy(nullptr);
    CryptoCipher* none = nullptr;
    CryptoCipherDestroy(&none);
}

TEST_F(CryptoCipherTest, OutputThatDoesNotFitIsRefused) {
    std::mt19937 rng(12);
    const Bytes key = RandomBytes(rng, 16), message = RandomBytes(rng, 64);
    Bytes iv = RandomBytes(rng, 16);
    // One byte less than the four blocks of output.
    Bytes out(63);
    Make(key, &iv, true, kCryptoCipherCBC);
    EXPECT_EQ(536, ThrownCode([&] { CryptoCipherEncrypt(cipher_, message.data(), 64, out.data(), out.size()); }));
    // A null output only counts.
    Make(key, &iv, true, kCryptoCipherCBC);
    EXPECT_EQ(64u, CryptoCipherEncrypt(cipher_, message.data(), 64, nullptr, 0));
    // Finish's area must fit the padding block.
    Make(key, &iv, true, kCryptoCipherCBCPadded);
    EXPECT_EQ(536, ThrownCode([&] { CryptoCipherFinish(cipher_, out.data(), 15); }));
    // A capacity beyond 32 bits is raised as a numeric overflow.
    Make(key, &iv, true, kCryptoCipherCBCPadded);
    // 2^32 is the smallest capacity that 32 bits cannot hold. This error is raised as a
    // KEErrorCode, not thrown as a CryptoError, so ThrownCode cannot read it.
    const KEErrorCode code = KECatchRaise([&] { CryptoCipherFinish(cipher_, out.data(), uint64_t(1) << 32); });
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, code);
}

}  // namespace
