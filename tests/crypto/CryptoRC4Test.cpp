/*
 * Checks the RC4 functions against published key streams, a known cipher text and OpenSSL. The
 * state returned by create holds the position in the key stream, so each crypt call carries on
 * where the last one stopped. Comparing two results therefore needs a fresh state for each, and
 * every state created here is handed back to destroy.
 */
#include <gtest/gtest.h>

#include "crypto/CryptoRC4.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

class CryptoRC4Test : public LibraryTest {};

// RC4 combines data with its key stream by XOR, so encrypting zeros exposes the stream itself. The
// call also moves the state forward by the given length.
Bytes KeyStream(CryptoRC4State* state, size_t length) {
    Bytes zeros(length, 0), out(length);
    CryptoRC4Crypt(state, zeros.data(), out.data(), int32_t(length));
    return out;
}

TEST_F(CryptoRC4Test, PublishedKeyStreams) {
    // RFC 6229: key stream bytes 0-15 for keys 0x01, 0x02, ... of 5, 7, 8
    // and 16 bytes.
    struct Case {
        size_t keyLength;
        const char* stream;
    } cases[] = {
        {5, "b2396305f03dc027ccc3524a0a1118a8"},
        {7, "293f02d47f37c9b633f2af5285feb46b"},
        {8, "97ab8a1bf0afb96132f2f67258da15a8"},
        {16, "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (const Case& c : cases) {
        Bytes key(c.keyLength);
        // Builds the key 01 02 03 and so on, up to the key length of the case.
        for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i + 1);
        CryptoRC4State* state = CryptoRC4Create(key.data(), int64_t(key.size()));
        ASSERT_NE(nullptr, state);
        EXPECT_EQ(c.stream, ToHex(KeyStream(state, 16))) << c.keyLength;
        CryptoRC4Destroy(state);
    }
    // The classic "Key" / "Plaintext" example.
    const std::string plain = "Plaintext";
    CryptoRC4State* state = CryptoRC4Create("Key", 3);
    Bytes out(plain.size());
    CryptoRC4Crypt(state, plain.data(), out.data(), int32_t(plain.size()));
    EXPECT_EQ("bbf316e8d940af0ad3", ToHex(out));
    CryptoRC4Destroy(state);
}

TEST_F(CryptoRC4Test, KeyLimitsAndNullArguments) {
    Bytes key(20);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    CryptoRC4State* longKey = CryptoRC4Create(key.data(), 20);
    CryptoRC4State* first16 = CryptoRC4Create(key.data(), 16);
    // Equal streams show that a 20-byte key is cut to its first 16 bytes rather than refused.
    EXPECT_EQ(KeyStream(first16, 64), KeyStream(longKey, 64));
    CryptoRC4Destroy(longKey);
    CryptoRC4Destroy(first16);

    EXPECT_EQ(nullptr, CryptoRC4Create(key.data(), 0));
    EXPECT_EQ(nullptr, CryptoRC4Create(key.data(), -3));
    EXPECT_EQ(nullptr, CryptoRC4Create(nullptr, 5));
    CryptoRC4Destroy(nullptr);

    uint8_t buffer[4] = {1, 2, 3, 4};
    CryptoRC4Crypt(nullptr, buffer, buffer, 4);  // ignored
    CryptoRC4State* state = CryptoRC4Create(key.data(), 5);
    // Zero and negative lengths must leave the buffer untouched; the comparison below covers these
    // calls and the one with a null state.
    CryptoRC4Crypt(state, buffer, buffer, 0);
    CryptoRC4Crypt(state, buffer, buffer, -1);
    EXPECT_EQ(0, memcmp(buffer, "\1\2\3\4", 4));
    CryptoRC4Destroy(state);
}

TEST_F(CryptoRC4Test, StreamContinuesAcrossCallsAndInPlace) {
    std::mt19937 rng(6229);
    const Bytes key = RandomBytes(rng, 16), message = RandomBytes(rng, 16);
    CryptoRC4State* whole = CryptoRC4Create(key.data(), 16);
    Bytes once(16);
    CryptoRC4Crypt(whole, message.data(), once.data(), 16);
    CryptoRC4Destroy(whole);

    CryptoRC4State* split = CryptoRC4Create(key.data(), 16);
    Bytes inPlace = message;
    // Splitting 16 bytes as 7 + 9 shows that the position survives between calls, and passing the
    // same pointer twice shows that input and output may coincide.
    CryptoRC4Crypt(split, inPlace.data(), inPlace.data(), 7);
    CryptoRC4Crypt(split, inPlace.data() + 7, inPlace.data() + 7, 9);
    CryptoRC4Destroy(split);
    EXPECT_EQ(once, inPlace);
}

TEST_F(CryptoRC4Test, MatchesOpenSSL) {
    std::mt19937 rng(4);
    for (size_t length = 0; length <= 300; ++length) {
        // Key lengths stay within 1 to 16: an empty key is refused, and a longer one would be cut
        // here while OpenSSL would use more of it.
        const Bytes key = RandomBytes(rng, 1 + rng() % 16), message = RandomBytes(rng, length);
        CryptoRC4State* state = CryptoRC4Create(key.data(), int64_t(key.size()));
        Bytes out(length);
        size_t at = 0;
        while (at < length) {
            // The added 1 keeps each piece from being empty, so pieces run from 1 to 50 bytes and
            // the loop advances on every pass.
            const size_t piece = std::min<size_t>(length - at, 1 + rng() % 50);
            CryptoRC4Crypt(state, message.data() + at, out.data() + at, int32_t(piece));
            at += piece;
        }
        CryptoRC4Destroy(state);
        ASSERT_EQ(OracleRC4(key, message), out) << length;
    }
}

}  // namespace
