/*
 * Compares several layers of digest code, and the AES wrapper, with libcrypto on random input. For
 * digests, a DigestRoad pairs a libcrypto algorithm with a function that takes data and piece
 * sizes and returns hex, so that contexts, operation tables, entry points and the wrapper share
 * one loop. SampleLengths picks the message sizes and Chunking splits them into pieces that add up
 * to the whole message. The AES test makes one cipher per direction and alternates between the
 * default and the table-driven implementation through a switch that SoftwareAES sets and clears.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "crypto/CryptoCipher.h"
#include "crypto/CryptoDigest.h"
#include "crypto/CryptoMD5.h"
#include "crypto/CryptoSHA1.h"
#include "crypto/lib/CLAESNI.h"
#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

// Every digest and AES configuration against libcrypto over messages of up
// to 10,000 bytes, fed in random pieces. The lengths are sampled: the block
// and padding boundaries, the wrapper's 4096-byte staging size, and random
// lengths in between.

class CryptoDifferentialTest : public LibraryTest {};

std::vector<size_t> SampleLengths(std::mt19937& rng, size_t count) {
    // 55 is the longest tail that fits a 64-byte block with the 0x80 byte and an 8-byte length (64
    // - 8 - 1), so 56 spills into another block. 111 and 112 are the same edge for 128-byte blocks
    // with a 16-byte length. These 19 entries are returned even for a smaller count; a count of 24
    // adds five random ones.
    std::vector<size_t> lengths = {0,    1,    3,    55,   56,   63,   64,   65,   111,  112,
                                   127,  128,  129,  4095, 4096, 4097, 8192, 9999, 10000};
    while (lengths.size() < count) lengths.push_back(rng() % 10001);
    return lengths;
}

// Random piece sizes: each message gets one style, from single bytes to
// pieces larger than the wrapper's staging buffer.
std::vector<size_t> Chunking(std::mt19937& rng, size_t length) {
    const size_t style = rng() % 4;
    std::vector<size_t> pieces;
    for (size_t at = 0; at < length;) {
        // The styles give pieces of 0 to 17, 0 to 299 or 0 to 5999 bytes, or the whole message at
        // once.
        size_t piece = style == 0 ? rng() % 18 : style == 1 ? rng() % 300 : style == 2 ? rng() % 6000 : length;
        // Clipping the last piece makes the sum equal length, which the callers rely on because
        // they advance by the pieces alone. A length of 0 gives no pieces, so a digest is then
        // finished without an update.
        piece = std::min(piece, length - at);
        pieces.push_back(piece);  // zero-length pieces are fed too
        at += piece;
    }
    return pieces;
}

// A digest road: start, feed, finish to hex.
struct DigestRoad {
    const char* name;
    const EVP_MD* (*oracle)();
    // Gets no total length: the pieces must add up to the size of the data.
    std::function<std::string(const uint8_t*, const std::vector<size_t>&)> run;
};

// The path is a template parameter, so both variants have the plain two-argument signature that
// DigestRoad::run expects.
template <bool FastPath>
std::string OwnMD5(const uint8_t* data, const std::vector<size_t>& pieces) {
    CryptoMD5Context context;
    CryptoMD5Init(&context, FastPath);
    for (size_t piece : pieces) {
        CryptoMD5Update(&context, data, uint32_t(piece));
        data += piece;
    }
    CryptoMD5Final(&context);
    // Final leaves the digest inside the context, so it is read from there instead of from an
    // output buffer.
    return ToHex(context.digest, 16);
}

template <bool FastPath>
std::string OwnSHA1(const uint8_t* data, const std::vector<size_t>& pieces) {
    CryptoSHA1Context context;
    CryptoSHA1Init(&context, FastPath);
    for (size_t piece : pieces) {
        CryptoSHA1Update(&context, data, uint32_t(piece));
        data += piece;
    }
    CryptoSHA1Final(&context);
    return ToHex(context.digest, 20);
}

std::string Table(const CLDigestOps* ops, const uint8_t* data, const std::vector<size_t>& pieces) {
    uint32_t size = 0;
    // The context is raw bytes to this caller, so its size has to be asked for before it can be
    // allocated and initialised.
    ops->contextSize(&size);
    std::vector<uint8_t> context(size, 0);
    ops->init(context.data());
    for (size_t piece : pieces) {
        ops->update(context.data(), data, uint32_t(piece));
        data += piece;
    }
    // 64 bytes hold the longest digest used here, SHA-512. The hex covers only what final reports
    // as written, so a wrong size fails the comparison too.
    uint8_t out[64];
    uint32_t written = 0;
    EXPECT_EQ(0, ops->final(context.data(), out, &written, sizeof out));
    return ToHex(out, written);
}

std::string Entries(CLInfoChooser chooser, const uint8_t* data, const std::vector<size_t>& pieces) {
    CLContext* context = nullptr;
    CLContextCreate(&context);
    // The chooser alone decides which digest runs, as CLDigestInit gets the same method list on
    // every call. These checks are EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(kCLOk, CLContextSetInfo(context, chooser, nullptr));
    EXPECT_EQ(kCLOk, CLDigestInit(context, nullptr, CLMethodListDigest, nullptr));
    for (size_t piece : pieces) {
        EXPECT_EQ(kCLOk, CLDigestUpdate(context, data, uint32_t(piece), nullptr));
        data += piece;
    }
    uint8_t out[64];
    uint32_t written = 0;
    EXPECT_EQ(kCLOk, CLDigestFinal(context, out, &written, sizeof out, nullptr));
    CLContextDestroy(&context);
    return ToHex(out, written);
}

std::string Wrapper(int32_t type, const uint8_t* data, const std::vector<size_t>& pieces) {
    CryptoDigest* digest = nullptr;
    CryptoDigestCreate(&digest, type);
    for (size_t piece : pieces) {
        CryptoDigestUpdate(digest, data, piece);
        data += piece;
    }
    uint8_t out[64];
    // The wrapper returns the digest length directly, where the other interfaces fill in an out
    // parameter.
    const int32_t written = CryptoDigestFinal(digest, out, sizeof out);
    CryptoDigestDestroy(&digest);
    return ToHex(out, size_t(written));
}

using namespace std::placeholders;

TEST_F(CryptoDifferentialTest, DigestsMatchLibcrypto) {
    // std::bind fixes the table, chooser or type as the first argument and leaves the data and
    // pieces open, so helpers with three parameters fit the two-parameter run.
    const DigestRoad roads[] = {
        {"own MD5", EVP_md5, OwnMD5<false>},
        {"own MD5, fast path", EVP_md5, OwnMD5<true>},
        {"own SHA-1", EVP_sha1, OwnSHA1<false>},
        {"own SHA-1, fast path", EVP_sha1, OwnSHA1<true>},
        {"MD5 table", EVP_md5, std::bind(Table, &CLMD5Ops, _1, _2)},
        {"SHA-224 table", EVP_sha224, std::bind(Table, &CLSHA224Ops, _1, _2)},
        {"SHA-1 entries", EVP_sha1, std::bind(Entries, CLChooseSHA1, _1, _2)},
        {"SHA-256 entries", EVP_sha256, std::bind(Entries, CLChooseSHA256, _1, _2)},
        {"SHA-384 entries", EVP_sha384, std::bind(Entries, CLChooseSHA384, _1, _2)},
        {"SHA-512 entries", EVP_sha512, std::bind(Entries, CLChooseSHA512, _1, _2)},
        {"SHA-1 wrapper", EVP_sha1, std::bind(Wrapper, kCryptoDigestSHA1, _1, _2)},
        {"SHA-256 wrapper", EVP_sha256, std::bind(Wrapper, kCryptoDigestSHA256, _1, _2)},
        {"SHA-384 wrapper", EVP_sha384, std::bind(Wrapper, kCryptoDigestSHA384, _1, _2)},
        {"SHA-512 wrapper", EVP_sha512, std::bind(Wrapper, kCryptoDigestSHA512, _1, _2)},
    };
    // The constant seed makes a failure repeatable. The generator is shared by the roads in turn,
    // so adding or moving one changes the messages of those after it.
    std::mt19937 rng(10000);
    for (const DigestRoad& road : roads) {
        for (size_t length : SampleLengths(rng, 24)) {
            // From an address of any alignment.
            const size_t offset = rng() % 4;
            // The extra offset bytes keep length bytes available after the start is shifted by 0
            // to 3.
            Bytes buffer = RandomBytes(rng, length + offset);
            const uint8_t* message = buffer.data() + offset;
            const std::string expected = ToHex(OracleDigest(road.oracle(), message, length));
            ASSERT_EQ(expected, road.run(message, Chunking(rng, length))) << road.name << ", " << length << " bytes";
        }
    }
}

// Makes new AES key schedules table-driven while it lives.
struct SoftwareAES {
    explicit SoftwareAES(bool force) { CLAESNIForceSoftware(force); }
    // Always switches back to false, not to the earlier setting, so these guards must not be
    // nested.
    ~SoftwareAES() { CLAESNIForceSoftware(false); }
};

// Runs the input through the wrapper in the given pieces, then finishes.
Bytes RunCipher(CryptoCipher* cipher, const Bytes& in, const std::vector<size_t>& pieces, bool encrypt) {
    // Leaves room for the padding block: 100 bytes of input give 112, and 10000 give 10016.
    Bytes out(CryptoCipherOutputSize(in.size()));
    // Input and output positions are counted apart because the cipher holds back incomplete
    // blocks, so written can trail at.
    uint64_t written = 0, at = 0;
    for (size_t piece : pieces) {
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

TEST_F(CryptoDifferentialTest, AESWrapperMatchesLibcrypto) {
    const struct {
        int32_t kind;
        size_t keyLength;
        const EVP_CIPHER* (*oracle)();
    } configurations[] = {
        {kCryptoCipherCBCPadded, 16, EVP_aes_128_cbc}, {kCryptoCipherCBCPadded, 32, EVP_aes_256_cbc},
        {kCryptoCipherCBC, 16, EVP_aes_128_cbc},       {kCryptoCipherCBC, 32, EVP_aes_256_cbc},
        {kCryptoCipherECB, 16, EVP_aes_128_ecb},       {kCryptoCipherECB, 32, EVP_aes_256_ecb},
    };
    std::mt19937 rng(3602);
    for (const auto& c : configurations) {
        const bool padded = c.kind == kCryptoCipherCBCPadded;
        int trial = 0;
        for (size_t length : SampleLengths(rng, 24)) {
            // Without padding only whole blocks can be encrypted.
            if (!padded) length &= ~size_t(15);
            // Every other message runs on the table-driven AES.
            const bool software = ++trial % 2 == 0;
            // Must outlive both Create calls below, as the switch affects key schedules made while
            // it is set. Its destructor also runs when a failed ASSERT leaves the test, so later
            // tests do not inherit the setting.
            const SoftwareAES forced(software);
            const Bytes key = RandomBytes(rng, c.keyLength), message = RandomBytes(rng, length);
            Bytes iv = RandomBytes(rng, 16);
            const Bytes expected =
                OracleCipher(c.oracle(), key, c.kind == kCryptoCipherECB ? Bytes{} : iv, message, true, padded);

            CryptoCipher* cipher = nullptr;
            CryptoCipherCreate(&cipher, key.data(), uint32_t(key.size()), iv.data(), 16, true, c.kind, true);
            const Bytes encrypted = RunCipher(cipher, message, Chunking(rng, length), true);
            CryptoCipherDestroy(&cipher);
            CryptoCipherCreate(&cipher, key.data(), uint32_t(key.size()), iv.data(), 16, false, c.kind, true);
            // Starts from the oracle's ciphertext, so decryption is judged apart from encryption.
            // With padding that is longer than the message, so it needs its own chunking.
            const Bytes decrypted = RunCipher(cipher, expected, Chunking(rng, expected.size()), false);
            CryptoCipherDestroy(&cipher);

            // Compared only after both ciphers are destroyed, because a failing ASSERT returns at
            // once and would leak them.
            ASSERT_EQ(expected, encrypted) << c.kind << "/" << c.keyLength << ", " << length << " bytes, software "
                                           << software;
            ASSERT_EQ(message, decrypted) << c.kind << "/" << c.keyLength << ", " << length << " bytes, software "
                                          << software;
        }
    }
}

}  // namespace
