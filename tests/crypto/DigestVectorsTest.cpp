/*
 * Runs published messages through several implementations of each digest and expects the same hex
 * string from each. Every route is wrapped as a function that takes a list of pieces and returns
 * the digest, so one check routine can drive them all. That routine cuts each message in different
 * ways and tries every cut on every route. A mismatch therefore points to a route and a way of
 * feeding, given by their indexes in the failure text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/CryptoDigest.h"
#include "crypto/CryptoMD5.h"
#include "crypto/CryptoSHA1.h"
#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

// The published example messages (RFC 1321 and FIPS 180-4) and their
// digests, checked on every road to each algorithm: the library's own MD5
// and SHA-1 (fast path on and off), the crypto library's entries and
// implementation tables, and the digest wrapper.

using Pieces = std::vector<std::string_view>;
using Path = std::string (*)(const Pieces&);

// The setting is a template argument because Path is a plain function pointer and cannot carry
// captured values; each instantiation becomes a separate route. The other routes use the same
// pattern.
template <bool FastPath>
std::string OwnMD5(const Pieces& pieces) {
    CryptoMD5Context context;
    CryptoMD5Init(&context, FastPath);
    for (std::string_view piece : pieces) CryptoMD5Update(&context, piece.data(), uint32_t(piece.size()));
    CryptoMD5Final(&context);
    return ToHex(context.digest, 16);
}

template <bool FastPath>
std::string OwnSHA1(const Pieces& pieces) {
    CryptoSHA1Context context;
    CryptoSHA1Init(&context, FastPath);
    for (std::string_view piece : pieces) CryptoSHA1Update(&context, piece.data(), uint32_t(piece.size()));
    CryptoSHA1Final(&context);
    return ToHex(context.digest, 20);
}

const uint8_t* BytesOf(std::string_view piece) { return reinterpret_cast<const uint8_t*>(piece.data()); }

// An implementation table run directly (SHA-224 and MD5 have no info type).
template <const CLDigestOps* Ops>
std::string Table(const Pieces& pieces) {
    // The table reports its context size at run time, so the context lives in a byte vector rather
    // than in a typed variable.
    uint32_t size = 0;
    Ops->contextSize(&size);
    std::vector<uint8_t> context(size, 0);
    Ops->init(context.data());
    for (std::string_view piece : pieces) Ops->update(context.data(), BytesOf(piece), uint32_t(piece.size()));
    // Holds 64 bytes, the length of a SHA-512 digest, which is the longest one tested here.
    uint8_t out[64];
    uint32_t written = 0;
    // EXPECT is used because the ASSERT macros return without a value and would not compile in a
    // function that returns a string. A failure is recorded and the helper goes on.
    EXPECT_EQ(0, Ops->final(context.data(), out, &written, sizeof out));
    return ToHex(out, written);
}

// Follows the order of the library's entries: create the context, attach the algorithm through the
// chooser, start the digest, feed it, finish it and destroy the context. Each step except the last
// has its status checked.
template <CLInfoChooser Chooser>
std::string Entries(const Pieces& pieces) {
    CLContext* context = nullptr;
    EXPECT_EQ(kCLOk, CLContextCreate(&context));
    EXPECT_EQ(kCLOk, CLContextSetInfo(context, Chooser, nullptr));
    EXPECT_EQ(kCLOk, CLDigestInit(context, nullptr, CLMethodListDigest, nullptr));
    for (std::string_view piece : pieces)
        EXPECT_EQ(kCLOk, CLDigestUpdate(context, BytesOf(piece), uint32_t(piece.size()), nullptr));
    uint8_t out[64];
    uint32_t written = 0;
    EXPECT_EQ(kCLOk, CLDigestFinal(context, out, &written, sizeof out, nullptr));
    CLContextDestroy(&context);
    return ToHex(out, written);
}

// The type number selects the algorithm; in the tests below 1 is SHA-1, 2 is SHA-256, 3 is SHA-384
// and 4 is SHA-512.
template <int32_t Type>
std::string Wrapper(const Pieces& pieces) {
    CryptoDigest* digest = nullptr;
    CryptoDigestCreate(&digest, Type);
    for (std::string_view piece : pieces) CryptoDigestUpdate(digest, piece.data(), piece.size());
    uint8_t out[64];
    const int32_t written = CryptoDigestFinal(digest, out, sizeof out);
    CryptoDigestDestroy(&digest);
    return ToHex(out, size_t(written));
}

struct Vector {
    std::string message;
    const char* digest;
};

// The number in the name is the message length in bits: 56 bytes * 8 = 448. With the marker byte
// and an eight-byte length this passes 64, so hashes with 64-byte blocks need a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// This one has 112 bytes, or 896 bits. SHA-384 and SHA-512 use 128-byte blocks and a 16-byte
// length, and 112 + 1 + 16 = 129 just misses fitting into one block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
    "rstu";
const std::string kMillionA(1000000, 'a');

class DigestVectorsTest : public LibraryTest {
protected:
    // Each message whole, in random pieces, and byte by byte when short.
    static void Check(const std::vector<Path>& paths, const std::vector<Vector>& vectors) {
        // Seeded afresh in each call, so a test cuts its messages the same way on every run,
        // whichever tests ran before it.
        std::mt19937 rng(180);
        for (const Vector& v : vectors) {
            // The pieces are views into this string, not copies, so the vectors must outlive all
            // the calls made below; they do, as the caller holds them.
            const std::string_view message = v.message;
            // For an empty message this feeding is a single empty piece, while the random and
            // byte-wise lists have no pieces at all. The digest of "" is thus checked both with an
            // empty update and with none.
            std::vector<Pieces> feedings = {{message}};
            Pieces random;
            for (size_t at = 0; at < message.size();) {
                // Three draws out of four give pieces of up to 129 bytes, around the block sizes;
                // the fourth gives up to 8999, which keeps the number of calls for the
                // million-byte message low. A draw of zero adds an empty piece and the loop tries
                // again.
                const size_t piece = std::min<size_t>(message.size() - at, rng() % 4 ? rng() % 130 : rng() % 9000);
                random.push_back(message.substr(at, piece));
                at += piece;
            }
            feedings.push_back(random);
            // Feeding byte by byte would take a million updates per route for the longest message,
            // so it is kept to the short ones.
            if (message.size() < 200) {
                Pieces bytes;
                for (size_t at = 0; at < message.size(); ++at) bytes.push_back(message.substr(at, 1));
                feedings.push_back(bytes);
            }
            for (size_t p = 0; p < paths.size(); ++p)
                for (size_t f = 0; f < feedings.size(); ++f)
                    EXPECT_EQ(v.digest, paths[p](feedings[f]))
                        << "path " << p << ", feeding " << f << ", message of " << message.size() << " bytes";
        }
    }
};

TEST_F(DigestVectorsTest, MD5RFC1321) {
    std::string digits;
    for (int i = 0; i < 8; ++i) digits += "1234567890";
    // The position in this list is the path number in a failure message: 0 is the fast path off, 1
    // is on and 2 is the implementation table.
    Check({OwnMD5<false>, OwnMD5<true>, Table<&CLMD5Ops>},
          {
              {"", "d41d8cd98f00b204e9800998ecf8427e"},
              {"a", "0cc175b9c0f1b6a831c399e269772661"},
              {"abc", "900150983cd24fb0d6963f7d28e17f72"},
              {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
              {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
              {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
              {digits, "57edf4a22be3c955ac49da2e2107b67a"},
          });
}

TEST_F(DigestVectorsTest, SHA1FIPS180) {
    // Four routes must agree here, among them the chooser and the wrapper's type 1, so a mix-up in
    // either selection shows as a wrong digest.
    Check({OwnSHA1<false>, OwnSHA1<true>, Entries<CLChooseSHA1>, Wrapper<1>},
          {
              {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
              {k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
              {k896, "a49b2446a02c645bf419f995b67091253a04a259"},
              {kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
          });
}

TEST_F(DigestVectorsTest, SHA224FIPS180) {
    // The table is the only route to SHA-224 in these tests. Its digest is 28 bytes, 56 hex
    // digits, and the length comes from what the final step reports.
    Check({Table<&CLSHA224Ops>},
          {
              {"abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
              {k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
              {k896, "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
              {kMillionA, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
          });
}

TEST_F(DigestVectorsTest, SHA256FIPS180) {
    Check({Entries<CLChooseSHA256>, Wrapper<2>},
          {
              {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
              {k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
              {k896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
              {kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
          });
}

TEST_F(DigestVectorsTest, SHA384FIPS180) {
    // SHA-384 yields 48 bytes, so each expected string has 96 digits.
    Check({Entries<CLChooseSHA384>, Wrapper<3>},
          {
              {"abc",
               "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
              {k448,
               "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
              {k896,
               "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
              {kMillionA,
               "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
          });
}

TEST_F(DigestVectorsTest, SHA512FIPS180) {
    // At 64 bytes, SHA-512 fills the helpers' output buffers exactly, so this also checks that a
    // buffer with no spare room is accepted.
    Check({Entries<CLChooseSHA512>, Wrapper<4>},
          {
              {"abc",
               "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
               "454d4423643ce80e2a9ac94fa54ca49f"},
              {k448,
               "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
               "31ad85c7a71dd70354ec631238ca3445"},
              {k896,
               "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
               "c7d329eeb6dd26545e96e55b874be909"},
              {kMillionA,
               "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
               "eb009c5c2c49aa2e4eadb217ad8cc09b"},
          });
}

}  // namespace
