/*
 * Checks the message digests along two paths: through a context (set info, init, update, final)
 * and straight through an implementation's operation table. Results are held against published
 * vectors and against OpenSSL, with messages cut at random places to exercise the buffering
 * between updates. The remaining tests cover the edges of the interface: output capacity, restart
 * after a final or a second init, null data with and without a key, and moving a running digest
 * from one context to another. The fixture keeps a list of its contexts and destroys them at
 * teardown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

class CLDigestTest : public LibraryTest {
protected:
    void TearDown() override {
        // Iterates by reference because CLContextDestroy takes the address of the pointer, here
        // the element in the vector itself.
        for (CLContext*& context : contexts_) CLContextDestroy(&context);
        LibraryTest::TearDown();
    }

    // Returns a context ready for updates. It enters the fixture's list before the info is set, so
    // it is destroyed even if a later step fails; callers must not destroy it without also taking
    // it off the list.
    CLContext* Started(CLInfoChooser chooser, CLKey* key = nullptr) {
        CLContext* context = nullptr;
        EXPECT_EQ(kCLOk, CLContextCreate(&context));
        contexts_.push_back(context);
        EXPECT_EQ(kCLOk, CLContextSetInfo(context, chooser, nullptr));
        EXPECT_EQ(kCLOk, CLDigestInit(context, key, CLMethodListDigest, nullptr));
        return context;
    }

    static std::string Finish(CLContext* context) {
        // Room for the longest digest tested here, the 64 bytes of SHA-512.
        uint8_t out[64];
        uint32_t written = 0;
        EXPECT_EQ(kCLOk, CLDigestFinal(context, out, &written, sizeof out, nullptr));
        return ToHex(out, written);
    }

    // A failed ASSERT returns from this helper only; the calling test carries on and is still
    // marked as failed.
    static void Feed(CLContext* context, const std::string& text) {
        ASSERT_EQ(kCLOk, CLDigestUpdate(context, reinterpret_cast<const uint8_t*>(text.data()),
                                        uint32_t(text.size()), nullptr));
    }

    std::vector<CLContext*> contexts_;
};

// One digest with its OpenSSL counterpart. SHA-224 and MD5 have no chooser in the table below, so
// they skip the context path.
struct Algorithm {
    const char* name;
    CLInfoChooser chooser;  // null: run the implementation's table directly
    const CLDigestOps* ops;
    const EVP_MD* (*oracle)();
};

const Algorithm kAlgorithms[] = {
    {"SHA-1", CLChooseSHA1, &CLSHA1Ops, EVP_sha1},       {"SHA-224", nullptr, &CLSHA224Ops, EVP_sha224},
    {"SHA-256", CLChooseSHA256, &CLSHA256Ops, EVP_sha256}, {"SHA-384", CLChooseSHA384, &CLSHA384Ops, EVP_sha384},
    {"SHA-512", CLChooseSHA512, &CLSHA512Ops, EVP_sha512}, {"MD5", nullptr, &CLMD5Ops, EVP_md5},
};

// Runs an implementation table over the message in the given pieces.
std::string RunOps(const CLDigestOps* ops, const Bytes& message, std::mt19937& rng) {
    uint32_t size = 0;
    // The table reports how much state it needs, so the caller allocates it without knowing the
    // type behind it.
    ops->contextSize(&size);
    std::vector<uint8_t> context(size, 0);
    ops->init(context.data());
    for (size_t at = 0; at < message.size();) {
        // Pieces are 0 to 149 bytes long. Empty updates are thus covered, the loop simply drawing
        // again, and so are pieces that cross the 64 and 128 byte blocks.
        const size_t piece = std::min<size_t>(message.size() - at, rng() % 150);
        ops->update(context.data(), message.data() + at, uint32_t(piece));
        at += piece;
    }
    uint8_t out[64];
    uint32_t written = 0;
    EXPECT_EQ(0, ops->final(context.data(), out, &written, sizeof out));
    return ToHex(out, written);
}

TEST_F(CLDigestTest, PublishedVectors) {
    // 56 bytes: with the padding byte and the 8-byte length it no longer fits one 64-byte block,
    // so a second block is needed. The next message does the same for SHA-384 and SHA-512, with
    // 112 + 1 + 16 bytes against 128.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string four =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstno"
        "pqrstu";
    struct Case {
        CLInfoChooser chooser;
        std::string message, digest;
    } cases[] = {
        {CLChooseSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CLChooseSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {CLChooseSHA256, two, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {CLChooseSHA384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {CLChooseSHA384, four,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {CLChooseSHA512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
         "643ce80e2a9ac94fa54ca49f"},
        {CLChooseSHA512, four,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329ee"
         "b6dd26545e96e55b874be909"},
    };
    for (const Case& c : cases) {
        CLContext* whole = Started(c.chooser);
        Feed(whole, c.message);
        EXPECT_EQ(c.digest, Finish(whole)) << c.message;
        // The same message one byte per update must give the same digest, which tests the
        // collecting of partial blocks.
        CLContext* bytewise = Started(c.chooser);
        for (char ch : c.message) Feed(bytewise, std::string(1, ch));
        EXPECT_EQ(c.digest, Finish(bytewise)) << c.message;
    }
    std::mt19937 rng(224);
    const std::string abc = "abc";
    EXPECT_EQ("23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
              RunOps(&CLSHA224Ops, Bytes(abc.begin(), abc.end()), rng));
}

TEST_F(CLDigestTest, MatchesOpenSSLForEveryLengthAndSplit) {
    std::mt19937 rng(180);
    for (const Algorithm& algorithm : kAlgorithms) {
        // 300 bytes is more than two of the largest blocks (256), so every fill level of the last
        // block occurs for both block sizes.
        for (size_t length = 0; length <= 300; ++length) {
            const Bytes message = RandomBytes(rng, length);
            const std::string expected = ToHex(OracleDigest(algorithm.oracle(), message));
            ASSERT_EQ(expected, RunOps(algorithm.ops, message, rng)) << algorithm.name << " " << length;
            if (!algorithm.chooser) continue;
            CLContext* context = Started(algorithm.chooser);
            for (size_t at = 0; at < length;) {
                const size_t piece = std::min<size_t>(length - at, rng() % 200);
                ASSERT_EQ(kCLOk, CLDigestUpdate(context, message.data() + at, uint32_t(piece), nullptr));
                at += piece;
            }
            ASSERT_EQ(expected, Finish(context)) << algorithm.name << " " << length;
            // Destroyed at once to keep the list short; otherwise four algorithms times 301
            // lengths would leave 1204 contexts until teardown. The last entry is the one Started
            // just added.
            CLContextDestroy(&contexts_.back());
            contexts_.pop_back();
        }
    }
}

TEST_F(CLDigestTest, FinalCapacityRestartAndReinit) {
    const std::string emptySHA384 =
        "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b";
    CLContext* context = Started(CLChooseSHA384);
    Feed(context, "abc");
    uint8_t out[64];
    // A marker value: the refused call below must leave it untouched.
    uint32_t written = 99;
    // One byte short of the 48 that SHA-384 needs. The refusal must not end the message, since the
    // next call succeeds with exactly 48.
    EXPECT_EQ(kCLErrOutputTooSmall, CLDigestFinal(context, out, &written, 47, nullptr));
    EXPECT_EQ(99u, written);
    EXPECT_EQ(kCLOk, CLDigestFinal(context, out, &written, 48, nullptr));
    EXPECT_EQ(48u, written);
    // The context starts the next message by itself.
    EXPECT_EQ(emptySHA384, Finish(context));
    // A second init restarts whatever was fed.
    Feed(context, "abc");
    ASSERT_EQ(kCLOk, CLDigestInit(context, nullptr, CLMethodListDigest, nullptr));
    EXPECT_EQ(emptySHA384, Finish(context));
    // The capacity would be enough, so the null buffer alone causes the error.
    EXPECT_EQ(kCLErrNullData, CLDigestFinal(context, nullptr, &written, 64, nullptr));
}

TEST_F(CLDigestTest, NullDataChecks) {
    CLContext* fast = Started(CLChooseSHA1);
    // Without a key, null data is accepted as long as the length is zero.
    EXPECT_EQ(kCLOk, CLDigestUpdate(fast, nullptr, 0, nullptr));
    EXPECT_EQ(kCLErrNullData, CLDigestUpdate(fast, nullptr, 5, nullptr));

    CLKey* key = nullptr;
    ASSERT_EQ(kCLOk, CLKeyCreate(&key));
    uint8_t bytes[4] = {};
    const CLRawKey raw = {bytes, 4};
    ASSERT_EQ(kCLOk, CLKeySetInfo(key, CLChooseKeyRaw, &raw));
    // With a key attached even an empty update from null is refused. The refusal leaves the digest
    // usable, and the key does not enter it: the result is plain SHA-256 of "abc".
    CLContext* keyed = Started(CLChooseSHA256, key);
    EXPECT_EQ(kCLErrNullData, CLDigestUpdate(keyed, nullptr, 0, nullptr));
    Feed(keyed, "abc");
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Finish(keyed));
    CLKeyDestroy(&key);
    EXPECT_EQ(kCLErrBadContext, CLDigestUpdate(nullptr, bytes, 4, nullptr));
}

TEST_F(CLDigestTest, ExportAndImportRunningDigest) {
    CLContext* source = Started(CLChooseSHA256);
    Feed(source, std::string(70, 'q'));  // past one block, with bytes buffered
    CLDigestBlob blob = {};
    ASSERT_EQ(kCLOk, CLDigestExport(source, &blob));
    EXPECT_EQ(0x60, blob.pointer[0]);

    CLContext* copy = nullptr;
    ASSERT_EQ(kCLOk, CLContextCreate(&copy));
    contexts_.push_back(copy);
    // The target is a bare context with neither info nor init; the import is told the algorithm
    // and sets up both.
    ASSERT_EQ(kCLOk, CLDigestImport(&CLInfoSHA256, copy, &blob, CLMethodListDigest));
    Feed(copy, "tail");
    // The source goes on as well, showing that an export does not disturb the digest it was taken
    // from.
    Feed(source, "tail");
    const std::string message = std::string(70, 'q') + "tail";
    const std::string expected = ToHex(OracleDigest(EVP_sha256(), Bytes(message.begin(), message.end())));
    EXPECT_EQ(expected, Finish(copy));
    EXPECT_EQ(expected, Finish(source));

    // A blob of another algorithm, or cut short, is refused.
    CLContext* sha1 = Started(CLChooseSHA1);
    CLDigestBlob other = {};
    ASSERT_EQ(kCLOk, CLDigestExport(sha1, &other));
    // Three blobs: one from SHA-1, one a byte short, one empty. Each gets a fresh context, so no
    // refusal can influence the next.
    for (CLDigestBlob bad : {other, CLDigestBlob{blob.pointer, blob.length - 1}, CLDigestBlob{nullptr, 0}}) {
        CLContext* target = nullptr;
        ASSERT_EQ(kCLOk, CLContextCreate(&target));
        contexts_.push_back(target);
        EXPECT_EQ(kCLErrBadData, CLDigestImport(&CLInfoSHA256, target, &bad, CLMethodListDigest));
    }
}

}  // namespace
