/*
 * Calls the library's entries with wrong, missing or premature arguments and compares the numeric
 * status of each call. SetUp prepares contexts at different stages, from no algorithm at all to
 * fully initialised, and keys of fitting, unfitting and no content. The test then walks one table
 * of deferred calls in row order. All rows share these objects, so a row relies on earlier rows
 * leaving its context or key at the stage it expects; most calls are refused and are expected to
 * change nothing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/lib/CLAESMethods.h"
#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "crypto/lib/CLRandomMD5.h"
#include "tests/LibraryFixture.h"

namespace {

// The status of every entry of the crypto library for each way its
// arguments can be wrong, as one table. Entries check in a fixed order
// (context, key, random context, algorithm and class, initialised), so the
// rows with two faults at once show which check comes first.

int32_t FailingChooser(const CLInfoType** out) {
    *out = nullptr;
    // Reports failure in both ways at once, a null type and a non-zero result. The set info rows
    // expect 531 for it, even on a context that already has an algorithm.
    return 1;
}

int32_t SecondKindChooser(const CLKeyInfoType** out) {
    *out = &CLKeyInfoRaw;
    // For keys the result is the kind of the form. The type is a valid one, so only the kind of 2
    // can be the reason for the 517 on an empty key. A key that already holds a form answers 526
    // before the kind is looked at.
    return 2;
}

// Most algorithms come as a pair, one context that is only bound and one that is also initialised
// (the Ready members), so that "before init" can be told apart from the other faults.
class CLStatusTableTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // 16 bytes fit AES-128. 20 bytes are no AES key length at all, so that key holds a form
        // from which no cipher key can be made.
        key16_ = Key(16);
        key20_ = Key(20);
        // Created but never given a form; the rows that try to set one on it are all refused, so
        // later rows still find it empty.
        ASSERT_EQ(kCLOk, CLKeyCreate(&emptyKey_));
        // Must stay without an algorithm, since many rows expect 515 from it.
        bare_ = Context(nullptr);
        // Only for the CBC row without a vector, which keeps that attempt away from bare_.
        spare_ = Context(nullptr);
        cbc_ = Context(CLChooseAESCBC128, iv_);
        cbcReady_ = Context(CLChooseAESCBC128, iv_);
        ASSERT_EQ(kCLOk, CLEncryptInit(cbcReady_, key16_, CLMethodListCipher, nullptr));
        // Bound to a 256-bit algorithm, so the 16-byte key that suits cbc_ is refused here with
        // 542.
        ecb256_ = Context(CLChooseAESECB256);
        digest_ = Context(CLChooseSHA256);
        digestReady_ = Context(CLChooseSHA256);
        ASSERT_EQ(kCLOk, CLDigestInit(digestReady_, nullptr, CLMethodListDigest, nullptr));
        // Initialising with a key leads to a different check on update: null data of length 0
        // gives 548 here, but 0 on digestReady_, which has no key.
        digestKeyed_ = Context(CLChooseSHA256);
        ASSERT_EQ(kCLOk, CLDigestInit(digestKeyed_, key16_, CLMethodListDigest, nullptr));
        random_ = Context(CLChooseRandomMD5);
        // Kept apart from random_, because a row makes its init fail and the next ones look at the
        // state after that failure.
        randomFailed_ = Context(CLChooseRandomMD5);
        randomReady_ = Context(CLChooseRandomMD5);
        ASSERT_EQ(kCLOk, CLRandomInit(randomReady_, CLMethodListRandom, nullptr));
        // Live objects of the other kind.
        foreignContext_ = reinterpret_cast<CLContext*>(key16_);
        // These point to real objects of the wrong kind, so the entries have memory to read and
        // must notice the kind. They are aliases of key16_ and bare_, own nothing and are not
        // destroyed separately.
        foreignKey_ = reinterpret_cast<CLKey*>(bare_);
    }

    void TearDown() override {
        // Taken by reference because the destroy call wants the address of the pointer. The named
        // members keep their old values and must not be used afterwards.
        for (CLContext*& context : contexts_) CLContextDestroy(&context);
        for (CLKey*& key : keys_) CLKeyDestroy(&key);
        // Not in keys_, because it was not made by Key().
        CLKeyDestroy(&emptyKey_);
        LibraryTest::TearDown();
    }

    // Makes a key with a raw form of the given length, all zero bytes, and records it for
    // TearDown. The length must not exceed the 32 bytes of the local buffer.
    CLKey* Key(uint32_t length) {
        CLKey* key = nullptr;
        EXPECT_EQ(kCLOk, CLKeyCreate(&key));
        uint8_t bytes[32] = {};
        const CLRawKey raw = {bytes, length};
        EXPECT_EQ(kCLOk, CLKeySetInfo(key, CLChooseKeyRaw, &raw));
        keys_.push_back(key);
        return key;
    }

    // Without a chooser the context stays unbound. The parameter goes to the chooser's type, such
    // as the vector for CBC.
    CLContext* Context(CLInfoChooser chooser, const void* parameter = nullptr) {
        CLContext* context = nullptr;
        EXPECT_EQ(kCLOk, CLContextCreate(&context));
        if (chooser) EXPECT_EQ(kCLOk, CLContextSetInfo(context, chooser, parameter));
        contexts_.push_back(context);
        return context;
    }

    // These two lists own the objects; the pointers below only give them names.
    std::vector<CLContext*> contexts_;
    std::vector<CLKey*> keys_;
    // A member and not a local, so the vector exists as long as the contexts that were given it.
    uint8_t iv_[16] = {};
    CLKey *key16_ = nullptr, *key20_ = nullptr, *emptyKey_ = nullptr, *foreignKey_ = nullptr;
    CLContext *bare_ = nullptr, *spare_ = nullptr, *cbc_ = nullptr, *cbcReady_ = nullptr, *ecb256_ = nullptr;
    CLContext *digest_ = nullptr, *digestReady_ = nullptr, *digestKeyed_ = nullptr;
    CLContext *random_ = nullptr, *randomFailed_ = nullptr, *randomReady_ = nullptr, *foreignContext_ = nullptr;
};

// Statuses are written as plain numbers, so a change in the value of a constant shows up here as
// well.
TEST_F(CLStatusTableTest, EveryEntryInCheckOrder) {
    uint8_t data[64] = {}, out[64];
    // The outputs only need somewhere to go; nothing checks what is written to them.
    uint32_t n = 0;
    void* info = nullptr;
    // A valid raw key, so the key set rows can fail only for the reason they name.
    const CLRawKey raw = {data, 16};
    // Holds just the terminator: a list that is present but empty, as opposed to the null list in
    // the digest rows.
    const CLMethod* const noMethods[] = {nullptr};
    CLMethodList cipher = CLMethodListCipher, digest = CLMethodListDigest, random = CLMethodListRandom;

    struct Row {
        const char* what;
        CLStatus expected;
        // A closure delays the call until the loop below, so nothing runs while the table is being
        // built.
        std::function<CLStatus()> call;
    };
    // Rows with two faults fix the order of checks. CLDigestInit(bare_, foreignKey_) has both a
    // bad key and no algorithm; it must answer 530 and not 515, so the key is checked first. Sizes
    // sit one below the need: 31 bytes for a 32-byte SHA-256 digest, 15 for a 16-byte AES block.
    // Row order counts too: the digest final with a short area must leave digestReady_ usable, or
    // the row after it would get 514 instead of 548, and both randomFailed_ rows must keep their
    // order.
    const Row rows[] = {
        // Binding a context to an algorithm.
        {"set info: bad context before chooser", 516, [&] { return CLContextSetInfo(nullptr, FailingChooser, 0); }},
        {"set info: key passed as context", 516, [&] { return CLContextSetInfo(foreignContext_, CLChooseSHA1, 0); }},
        {"set info: chooser fails", 531, [&] { return CLContextSetInfo(bare_, FailingChooser, 0); }},
        {"set info: chooser before admission", 531, [&] { return CLContextSetInfo(cbc_, FailingChooser, 0); }},
        {"set info: second algorithm", 512, [&] { return CLContextSetInfo(cbc_, CLChooseSHA1, 0); }},
        {"set info: same algorithm again", 512, [&] { return CLContextSetInfo(cbc_, CLChooseAESCBC128, iv_); }},
        {"set info: CBC without vector", 548, [&] { return CLContextSetInfo(spare_, CLChooseAESCBCPad256, 0); }},
        {"get info: bad context", 516, [&] { return CLContextGetInfo(&info, nullptr, CLChooseSHA1); }},
        {"get info: nothing held", 515, [&] { return CLContextGetInfo(&info, bare_, CLChooseSHA1); }},
        {"get info: cannot compute", 541, [&] { return CLContextGetInfo(&info, cbc_, CLChooseSHA1); }},

        // Keys.
        {"key set: null key", 530, [&] { return CLKeySetInfo(nullptr, CLChooseKeyRaw, &raw); }},
        {"key set: context passed as key", 530, [&] { return CLKeySetInfo(foreignKey_, CLChooseKeyRaw, &raw); }},
        {"key set: already holds a form", 526, [&] { return CLKeySetInfo(key16_, CLChooseKeyRaw, &raw); }},
        {"key set: holds a form, any kind", 526, [&] { return CLKeySetInfo(key16_, SecondKindChooser, &raw); }},
        {"key set: kind other than 1", 517, [&] { return CLKeySetInfo(emptyKey_, SecondKindChooser, &raw); }},
        {"key form: null key", 530, [&] { return CLKeyGetInfoEntry(nullptr, &info, &CLKeyInfoAES128); }},
        {"key form: empty key", 529, [&] { return CLKeyGetInfoEntry(emptyKey_, &info, &CLKeyInfoAES128); }},
        {"key form: other length", 542, [&] { return CLKeyGetInfoEntry(key16_, &info, &CLKeyInfoAES256); }},

        // Digest init: context, key, engine, class, method.
        {"digest init: context before key", 516, [&] { return CLDigestInit(nullptr, foreignKey_, digest, 0); }},
        {"digest init: key passed as context", 516, [&] { return CLDigestInit(foreignContext_, 0, digest, 0); }},
        {"digest init: key before engine", 530, [&] { return CLDigestInit(bare_, foreignKey_, digest, 0); }},
        {"digest init: key before class", 530, [&] { return CLDigestInit(cbc_, foreignKey_, digest, 0); }},
        {"digest init: no algorithm", 515, [&] { return CLDigestInit(bare_, nullptr, digest, 0); }},
        {"digest init: cipher context", 517, [&] { return CLDigestInit(cbc_, nullptr, digest, 0); }},
        {"digest init: random context", 517, [&] { return CLDigestInit(random_, nullptr, digest, 0); }},
        {"digest init: no digest method", 545, [&] { return CLDigestInit(digest_, nullptr, cipher, 0); }},
        {"digest init: no list", 545, [&] { return CLDigestInit(digest_, nullptr, nullptr, 0); }},

        // Digest update and final.
        {"digest update: bad context", 516, [&] { return CLDigestUpdate(nullptr, data, 4, 0); }},
        {"digest update: key passed as context", 516, [&] { return CLDigestUpdate(foreignContext_, data, 4, 0); }},
        {"digest update: no algorithm", 515, [&] { return CLDigestUpdate(bare_, data, 4, 0); }},
        {"digest update: cipher context", 517, [&] { return CLDigestUpdate(cbcReady_, data, 4, 0); }},
        {"digest update: before init", 514, [&] { return CLDigestUpdate(digest_, data, 4, 0); }},
        {"digest update: keyed, null data", 548, [&] { return CLDigestUpdate(digestKeyed_, nullptr, 0, 0); }},
        {"digest update: fast, nothing to read", 0, [&] { return CLDigestUpdate(digestReady_, nullptr, 0, 0); }},
        {"digest update: fast, null data", 548, [&] { return CLDigestUpdate(digestReady_, nullptr, 4, 0); }},
        {"digest final: bad context", 516, [&] { return CLDigestFinal(nullptr, out, &n, 64, 0); }},
        {"digest final: no algorithm", 515, [&] { return CLDigestFinal(bare_, out, &n, 64, 0); }},
        {"digest final: cipher context", 517, [&] { return CLDigestFinal(cbcReady_, out, &n, 64, 0); }},
        {"digest final: before init", 514, [&] { return CLDigestFinal(digest_, out, &n, 64, 0); }},
        {"digest final: area one short", 536, [&] { return CLDigestFinal(digestReady_, out, &n, 31, 0); }},
        {"digest final: no area", 548, [&] { return CLDigestFinal(digestReady_, nullptr, &n, 64, 0); }},

        // Cipher init: context, key, engine, class, then the method walk.
        {"cipher init: context before key", 516, [&] { return CLEncryptInit(nullptr, foreignKey_, cipher, 0); }},
        {"cipher init: key before engine", 530, [&] { return CLEncryptInit(bare_, foreignKey_, cipher, 0); }},
        {"cipher init: key before class", 530, [&] { return CLEncryptInit(digest_, foreignKey_, cipher, 0); }},
        {"cipher init: no algorithm", 515, [&] { return CLEncryptInit(bare_, key16_, cipher, 0); }},
        {"cipher init: digest context", 517, [&] { return CLEncryptInit(digest_, key16_, cipher, 0); }},
        {"cipher init: random context", 517, [&] { return CLDecryptInit(random_, key16_, cipher, 0); }},
        {"cipher init: key needed, none given", 530, [&] { return CLEncryptInit(cbc_, nullptr, cipher, 0); }},
        {"cipher init: key without a form", 529, [&] { return CLEncryptInit(cbc_, emptyKey_, cipher, 0); }},
        {"cipher init: 20-byte key fits no record", 542, [&] { return CLEncryptInit(cbc_, key20_, cipher, 0); }},
        {"cipher init: 16-byte key, 256-bit ECB", 542, [&] { return CLDecryptInit(ecb256_, key16_, cipher, 0); }},
        {"cipher init: no cipher method", 545, [&] { return CLEncryptInit(cbc_, key16_, digest, 0); }},
        {"cipher init: empty list", 545, [&] { return CLDecryptInit(cbc_, key16_, noMethods, 0); }},

        // Cipher update and final: context, random context, engine, class, initialised.
        {"cipher update: context before random", 516,
         [&] { return CLEncryptUpdate(nullptr, out, &n, 64, data, 16, foreignContext_, 0); }},
        {"cipher update: random before engine", 539,
         [&] { return CLEncryptUpdate(bare_, out, &n, 64, data, 16, foreignContext_, 0); }},
        {"cipher update: random before init", 539,
         [&] { return CLDecryptUpdate(cbc_, out, &n, 64, data, 16, foreignContext_, 0); }},
        {"cipher update: no algorithm", 515, [&] { return CLEncryptUpdate(bare_, out, &n, 64, data, 16, 0, 0); }},
        {"cipher update: digest context", 517,
         [&] { return CLEncryptUpdate(digestReady_, out, &n, 64, data, 16, 0, 0); }},
        {"cipher update: before init", 514, [&] { return CLDecryptUpdate(cbc_, out, &n, 64, data, 16, 0, 0); }},
        {"cipher update: area too small", 536, [&] { return CLEncryptUpdate(cbcReady_, out, &n, 15, data, 16, 0, 0); }},
        {"cipher final: random before init", 539,
         [&] { return CLEncryptFinal(cbc_, out, &n, 64, foreignContext_, 0); }},
        {"cipher final: no algorithm", 515, [&] { return CLEncryptFinal(bare_, out, &n, 64, 0, 0); }},
        {"cipher final: digest context", 517, [&] { return CLDecryptFinal(digestReady_, out, &n, 64, 0, 0); }},
        {"cipher final: before init", 514, [&] { return CLEncryptFinal(cbc_, out, &n, 64, 0, 0); }},
        {"cipher update: live random context", 0,
         [&] { return CLEncryptUpdate(cbcReady_, out, &n, 64, data, 16, randomReady_, 0); }},

        // Random generators: 539 for the context, 538 before init.
        {"random init: bad context", 539, [&] { return CLRandomInit(nullptr, random, 0); }},
        {"random init: key passed as context", 539, [&] { return CLRandomInit(foreignContext_, random, 0); }},
        {"random init: no algorithm", 515, [&] { return CLRandomInit(bare_, random, 0); }},
        {"random init: cipher context", 517, [&] { return CLRandomInit(cbc_, random, 0); }},
        {"random seed: bad context", 539, [&] { return CLRandomSeed(nullptr, data, 4, 0); }},
        {"random seed: no algorithm", 515, [&] { return CLRandomSeed(bare_, data, 4, 0); }},
        {"random seed: digest context", 517, [&] { return CLRandomSeed(digestReady_, data, 4, 0); }},
        {"random seed: before init", 538, [&] { return CLRandomSeed(random_, data, 4, 0); }},
        {"random generate: before init", 538, [&] { return CLRandomGenerate(random_, out, 4, 0); }},
        {"random init: no random method", 545, [&] { return CLRandomInit(randomFailed_, digest, 0); }},
        {"random seed: after a failed init", 538, [&] { return CLRandomSeed(randomFailed_, data, 4, 0); }},
        {"random generate: cipher context", 517, [&] { return CLRandomGenerate(cbcReady_, out, 4, 0); }},
        {"random generate: no area", 548, [&] { return CLRandomGenerate(randomReady_, nullptr, 4, 0); }},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's text names the one that
    // failed.
    for (const Row& row : rows) EXPECT_EQ(row.expected, row.call()) << row.what;
}

}  // namespace
