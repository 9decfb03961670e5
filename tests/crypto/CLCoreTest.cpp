/*
 * Checks the library's object handling rather than its ciphers: creating and destroying contexts
 * and keys, attaching an algorithm, the status each entry returns for a wrong argument or state,
 * and the memory tracked by a context. The fixture holds one context and one key at a time.
 * NewContext and NewKey destroy the previous object before making the next, so a pointer kept from
 * an earlier call is dead after the following one. Most tests bring an object into a certain state
 * and compare the returned status with the expected code.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/lib/CLAESMethods.h"
#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "crypto/lib/CLRandomMD5.h"
#include "tests/LibraryFixture.h"

namespace {

class CLCoreTest : public LibraryTest {
protected:
    // Also runs after a failed ASSERT has left a test early, so the current objects are still
    // released. Null handles are fine here, and the base fixture is torn down last.
    void TearDown() override {
        CLContextDestroy(&context_);
        CLKeyDestroy(&key_);
        LibraryTest::TearDown();
    }

    // Returns a pointer that the fixture still owns, valid until the next call or TearDown.
    // Without a chooser the context has no algorithm, which several tests need.
    CLContext* NewContext(CLInfoChooser chooser = nullptr, const void* parameter = nullptr) {
        CLContextDestroy(&context_);
        EXPECT_EQ(kCLOk, CLContextCreate(&context_));
        if (chooser) EXPECT_EQ(kCLOk, CLContextSetInfo(context_, chooser, parameter));
        return context_;
    }

    // Byte i of the key has the value i, so tests can predict its content. The length must not
    // exceed 64, the size of the local buffer.
    CLKey* NewKey(uint32_t length) {
        CLKeyDestroy(&key_);
        EXPECT_EQ(kCLOk, CLKeyCreate(&key_));
        uint8_t bytes[64];
        for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t(i);
        const CLRawKey raw = {bytes, length};
        EXPECT_EQ(kCLOk, CLKeySetInfo(key_, CLChooseKeyRaw, &raw));
        return key_;
    }

    CLContext* context_ = nullptr;
    CLKey* key_ = nullptr;
    uint8_t iv_[16] = {};
};

// A nonzero return means that no type was chosen; CLContextSetInfo reports it as
// kCLErrChooserFailed.
int32_t FailingChooser(const CLInfoType** out) {
    *out = nullptr;
    return 1;
}

// Supplies a valid type but returns 2 instead of 0, which CLKeySetInfo answers with
// kCLErrWrongClass.
int32_t SecondKindChooser(const CLKeyInfoType** out) {
    *out = &CLKeyInfoRaw;
    return 2;
}

TEST_F(CLCoreTest, DestroyClearsHandleAndIgnoresNullAndForeign) {
    CLContext* context = nullptr;
    ASSERT_EQ(kCLOk, CLContextCreate(&context));
    CLContextDestroy(&context);
    EXPECT_EQ(nullptr, context);
    CLContextDestroy(&context);  // already null
    CLContextDestroy(nullptr);
    CLKeyDestroy(nullptr);

    // A key handed over as a context, and the reverse, is recognised and left alone.
    CLKey* key = NewKey(16);
    // This is a second handle to the key owned by the fixture. Destroying through it clears this
    // copy only; key_ must still pass its check and is released later.
    CLContext* foreign = reinterpret_cast<CLContext*>(key);
    EXPECT_EQ(kCLErrBadContext, CLContextCheck(foreign));
    CLContextDestroy(&foreign);
    EXPECT_EQ(nullptr, foreign);
    EXPECT_EQ(kCLOk, CLKeyCheck(key_));
    CLContext* live = NewContext();
    EXPECT_EQ(kCLErrBadKey, CLKeyCheck(reinterpret_cast<CLKey*>(live)));
}

TEST_F(CLCoreTest, ContextServesOneAlgorithm) {
    CLContext* context = NewContext(CLChooseAESCBC128, iv_);
    EXPECT_EQ(kCLStateHasIV, context->state & kCLStateHasIV);
    // Once an algorithm is set, a further one is refused, even the same one with the same
    // parameter.
    EXPECT_EQ(kCLErrInfoNotAdmitted, CLContextSetInfo(context, CLChooseAESCBC128, iv_));
    EXPECT_EQ(kCLErrInfoNotAdmitted, CLContextSetInfo(context, CLChooseAESECB256, nullptr));
    EXPECT_EQ(kCLErrInfoNotAdmitted, CLContextSetInfo(context, CLChooseSHA1, nullptr));
    // The context is already taken here as well, yet the chooser's failure is what gets reported,
    // so the chooser runs before the check for a free context.
    EXPECT_EQ(kCLErrChooserFailed, CLContextSetInfo(context, FailingChooser, nullptr));

    // A refused parameter leaves the context free for a proper one.
    context = NewContext();
    // CBC needs an IV, so a null parameter is refused. The next call shows that the refusal left
    // nothing behind that would block a second try.
    EXPECT_EQ(kCLErrNullData, CLContextSetInfo(context, CLChooseAESCBCPad256, nullptr));
    EXPECT_EQ(kCLOk, CLContextSetInfo(context, CLChooseAESCBCPad256, iv_));
    EXPECT_EQ(kCLErrBadContext, CLContextSetInfo(nullptr, CLChooseSHA1, nullptr));
}

// Several calls here have more than one fault, and the expected code tells which check comes
// first.
TEST_F(CLCoreTest, EntryChecksInOrder) {
    uint8_t out[64];
    uint32_t written = 0;
    CLKey* key = NewKey(16);
    CLContext* bare = NewContext();
    CLContext* wrongKind = reinterpret_cast<CLContext*>(key);

    struct Case {
        const char* what;
        CLStatus expected;
        CLStatus actual;
    };
    // The entries are called while this list is being built, and the loop below only compares the
    // stored results. The bare context must therefore stay alive until the list is complete.
    std::vector<Case> cases = {
        {"digest init, bad context", kCLErrBadContext, CLDigestInit(nullptr, nullptr, CLMethodListDigest, nullptr)},
        {"digest init, foreign context", kCLErrBadContext,
         CLDigestInit(wrongKind, nullptr, CLMethodListDigest, nullptr)},
        {"digest init, bad key", kCLErrBadKey,
         CLDigestInit(bare, reinterpret_cast<CLKey*>(bare), CLMethodListDigest, nullptr)},
        {"digest init, no algorithm", kCLErrNoAlgorithm, CLDigestInit(bare, nullptr, CLMethodListDigest, nullptr)},
        {"encrypt init, no algorithm", kCLErrNoAlgorithm, CLEncryptInit(bare, key, CLMethodListCipher, nullptr)},
        {"random init, bad context", kCLErrBadRandomContext, CLRandomInit(nullptr, CLMethodListRandom, nullptr)},
        {"random seed, no algorithm", kCLErrNoAlgorithm, CLRandomSeed(bare, out, 4, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.actual) << c.what;

    // From here on the bare context is destroyed; the key, and with it wrongKind, stays valid.
    CLContext* cipher = NewContext(CLChooseAESCBC128, iv_);
    EXPECT_EQ(kCLErrWrongClass, CLDigestInit(cipher, nullptr, CLMethodListDigest, nullptr));
    EXPECT_EQ(kCLErrWrongClass, CLRandomInit(cipher, CLMethodListRandom, nullptr));
    EXPECT_EQ(kCLErrNotInitialized, CLEncryptUpdate(cipher, out, &written, 64, out, 16, nullptr, nullptr));
    // The cipher context is not initialised either, but the bad random context is reported first.
    EXPECT_EQ(kCLErrBadRandomContext,
              CLEncryptUpdate(cipher, out, &written, 64, out, 16, reinterpret_cast<CLContext*>(key), nullptr));
    EXPECT_EQ(kCLErrNotInitialized, CLDecryptFinal(cipher, out, &written, 64, nullptr, nullptr));

    CLContext* digest = NewContext(CLChooseSHA256);
    EXPECT_EQ(kCLErrNotInitialized, CLDigestFinal(digest, out, &written, 64, nullptr));
    EXPECT_EQ(kCLErrWrongClass, CLEncryptInit(digest, key, CLMethodListCipher, nullptr));

    CLContext* random = NewContext(CLChooseRandomMD5);
    // Random contexts have their own code for a missing init, distinct from the
    // kCLErrNotInitialized of ciphers and digests.
    EXPECT_EQ(kCLErrRandomNotInitialized, CLRandomSeed(random, out, 4, nullptr));
    EXPECT_EQ(kCLErrRandomNotInitialized, CLRandomGenerate(random, out, 4, nullptr));
}

TEST_F(CLCoreTest, KeysAndMethodSelection) {
    uint8_t out[32];
    uint32_t written = 0;
    CLKey* key = NewKey(16);
    const CLRawKey raw = {out, 16};
    // The key got its raw form in NewKey and takes no second one, so the content of the buffer
    // behind raw plays no part.
    EXPECT_EQ(kCLErrKeyHoldsInfo, CLKeySetInfo(key, CLChooseKeyRaw, &raw));
    EXPECT_EQ(kCLErrBadKey, CLKeySetInfo(nullptr, CLChooseKeyRaw, &raw));

    // This key is outside the fixture and has to be destroyed by hand. Only EXPECT checks stand
    // between its creation and that call, so no failure can skip it.
    CLKey* empty = nullptr;
    ASSERT_EQ(kCLOk, CLKeyCreate(&empty));
    EXPECT_EQ(kCLErrWrongClass, CLKeySetInfo(empty, SecondKindChooser, &raw));
    void* data = nullptr;
    // Still empty: the refused chooser above stored nothing in the key.
    EXPECT_EQ(kCLErrKeyEmpty, CLKeyGetInfoEntry(empty, &data, &CLKeyInfoAES128));
    CLKeyDestroy(&empty);

    // The fixed-length form derives from the raw form of that length only.
    ASSERT_EQ(kCLOk, CLKeyGetInfoEntry(key, &data, &CLKeyInfoAES128));
    EXPECT_EQ(15, static_cast<uint8_t*>(data)[15]);
    EXPECT_EQ(kCLErrKeyForm, CLKeyGetInfoEntry(key, &data, &CLKeyInfoAES256));

    CLContext* context = NewContext(CLChooseAESCBC128, iv_);
    EXPECT_EQ(kCLErrBadKey, CLEncryptInit(context, nullptr, CLMethodListCipher, nullptr));
    // A method list ends with a null pointer, so this one offers no method at all.
    const CLMethod* const noAES[] = {nullptr};
    EXPECT_EQ(kCLErrNoMethod, CLEncryptInit(context, key, noAES, nullptr));
    EXPECT_EQ(kCLErrNoMethod, CLEncryptInit(context, key, CLMethodListDigest, nullptr));
    // The failed inits above must not leave the context half set up, so a final is still refused.
    EXPECT_EQ(kCLErrNotInitialized, CLEncryptFinal(context, out, &written, 32, nullptr, nullptr));

    // A 20-byte key fits no AES form of the list.
    EXPECT_EQ(kCLErrKeyForm, CLEncryptInit(context, NewKey(20), CLMethodListCipher, nullptr));
    EXPECT_EQ(kCLErrKeyForm, CLDecryptInit(NewContext(CLChooseAESECB256), key_, CLMethodListCipher, nullptr));
    // A key of the right length initialises.
    EXPECT_EQ(kCLOk, CLDecryptInit(NewContext(CLChooseAESECB256), NewKey(32), CLMethodListCipher, nullptr));
}

TEST_F(CLCoreTest, InfoLookup) {
    CLContext* context = NewContext();
    void* data = nullptr;
    EXPECT_EQ(kCLErrNoAlgorithm, CLContextGetInfo(&data, context, CLChooseAESCBC128));
    // The pattern F0 to FF replaces the zeros of the fixture, so the comparison below can't pass
    // on memory that merely happens to be zero. It must be in place before the context is made.
    for (int i = 0; i < 16; ++i) iv_[i] = uint8_t(0xF0 + i);
    context = NewContext(CLChooseAESCBC128, iv_);
    ASSERT_EQ(kCLOk, CLContextGetInfo(&data, context, CLChooseAESCBC128));
    EXPECT_EQ(0, memcmp(iv_, data, 16));
    EXPECT_NE(static_cast<void*>(iv_), data);  // the context keeps its own copy
    // The context has an algorithm but nothing from which SHA-1 info could be given, hence a
    // different code from the bare context above.
    EXPECT_EQ(kCLErrCannotCompute, CLContextGetInfo(&data, context, CLChooseSHA1));
}

TEST_F(CLCoreTest, TrackedMemoryAndHelpers) {
    CLContext* context = NewContext();
    const CLObjectLists lists = CLListsOf(context);
    void* blocks[25];
    for (int i = 0; i < 25; ++i) {  // beyond two growth steps of the list
        ASSERT_EQ(kCLOk, CLAllocCopy(lists, &blocks[i], "abcdefgh", 8));
    }
    // Growing from 8 to 100 bytes may move the block, so the handle is passed by address. Only the
    // first 8 bytes have a defined value to compare.
    ASSERT_EQ(kCLOk, CLRealloc(lists, &blocks[3], 100));
    EXPECT_EQ(0, memcmp(blocks[3], "abcdefgh", 8));
    ASSERT_EQ(kCLOk, CLFree(lists, &blocks[4]));
    EXPECT_EQ(nullptr, blocks[4]);
    void* fresh = nullptr;
    // A null block with size 0 still yields a real pointer, so callers can tell success from
    // failure.
    ASSERT_EQ(kCLOk, CLRealloc(lists, &fresh, 0));
    EXPECT_NE(nullptr, fresh);
    // Everything left is released with the context (the leak checker watches).

    const uint8_t bits[] = {0x00, 0x01, 0xFF, 0x80};
    // Leading zero bits don't count: 00 01 FF is 0x1FF, which has 9 significant bits. A lone 0x80
    // has 8, and a zero byte has none.
    EXPECT_EQ(9u, CLBitLength(bits, 3));
    EXPECT_EQ(8u, CLBitLength(bits + 3, 1));
    EXPECT_EQ(0u, CLBitLength(bits, 1));

    // Pairs of a method's status and the library code it becomes. Zero stays zero, and both 2 and
    // 99 end up as 520.
    const std::pair<int32_t, CLStatus> mapping[] = {{0, 0},     {1, 519},  {5, 524},  {6, 525},  {9, 535},
                                                    {10, 536},  {11, 534}, {12, 528}, {15, 513}, {16, 518},
                                                    {18, 523},  {20, 551}, {2, 520},  {99, 520}};
    for (const auto& [status, code] : mapping) EXPECT_EQ(code, CLMapMethodError(status)) << status;
}

}  // namespace
