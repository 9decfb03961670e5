/*
 * Exercises starting up and shutting down the library through VornInit and VornTerm, both nested
 * on one thread and spread over several. The tests call the real process-wide state rather than a
 * fixture, so each one that initialises also balances its count before it ends; a missing VornTerm
 * would upset the zero counts that other tests expect. Expectations about one thread are read on
 * that thread, because the initialised flag and the globals belong to the calling thread. Helper
 * threads are joined before the results they wrote are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "jpeg/VXJPEGLayer.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "support/KEThreadContext.h"
#include "tests/LibraryFixture.h"

namespace {

// Runs fn on a new thread and waits for it.
template <class Fn>
void OnThread(Fn fn) {
    // Joining before returning makes it sound for fn to capture the caller's locals by reference,
    // and puts whatever fn wrote in place before the caller reads it.
    std::thread thread(fn);
    thread.join();
}

}  // namespace

TEST(Lifecycle, CountsNestAndProcessStateFollowsTheCount) {
    EXPECT_TRUE(VornInitCountIsZero());
    EXPECT_FALSE(KEThreadIsInitialized());
    ASSERT_EQ(0, VornInit(nullptr));
    ASSERT_EQ(0, VornInit(nullptr));
    EXPECT_EQ(2, VornInitCount());
    // The first VornTerm only takes the count from 2 to 1, so the thread must still be
    // initialised; the second reaches 0 and drops the thread state and the memory procedures.
    VornTerm();
    EXPECT_TRUE(KEThreadIsInitialized());
    EXPECT_EQ(1, VornInitCount());
    VornTerm();
    EXPECT_FALSE(KEThreadIsInitialized());
    EXPECT_TRUE(VornInitCountIsZero());
    EXPECT_FALSE(KEMemProcsInstalled());
    VornTerm();  // a thread that is not initialised: nothing happens
    EXPECT_TRUE(VornInitCountIsZero());
}

TEST(Lifecycle, HostConfigurationEntries) {
    ASSERT_EQ(0, VornInit(nullptr));
    EXPECT_EQ(1, KEHostConfigGet(kKEAtomCanEdit));
    EXPECT_STREQ("Orlix PDF Library", reinterpret_cast<const char*>(KEHostConfigGet(kKEAtomProduct)));
    // Both entries give the same integer, which here is the address of one string, so this
    // compares pointers and not text.
    EXPECT_EQ(KEHostConfigGet(kKEAtomProduct), KEHostConfigGet(kKEAtomVariation));
    // An entry that was never set reads as -1; setting it twice keeps the later value, 6.
    EXPECT_EQ(-1, KEHostConfigGet(18));
    KEHostConfigSet(18, 5);
    KEHostConfigSet(18, 6);
    EXPECT_EQ(6, KEHostConfigGet(18));
    EXPECT_EQ(0x000B0000u, VornGetVersion());
    EXPECT_EQ(0, KEGetHostEncoding());
    VornTerm();
}

TEST(Lifecycle, FixedUUIDFlagAndInitBlock) {
    VornInitData data{};
    data.flags = VORN_INIT_FIXED_UUIDS | 0x100;
    data.word0 = 77;
    data.word5 = 99;
    data.cmapFolderCount = 3;
    ASSERT_EQ(0, VornInit(&data));
    EXPECT_EQ(1, KEThreadGetUUIDSwitch());
    VornInitBlock* block = KEThreadGetGlobals()->initBlock;
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(77u, block->word0);
    EXPECT_EQ(0x110u, block->flags);
    EXPECT_EQ(99u, block->word5);
    EXPECT_EQ(0, block->folderCount);  // no folder array is kept, so no count either
    EXPECT_EQ(nullptr, block->folders);
    VornTerm();
}

TEST(Lifecycle, FailingStartupStepPrintsErrorThrownAndStillInitialises) {
    VXJPEGLayerSetFailForTesting(true);
    testing::internal::CaptureStdout();
    const int32_t result = VornInit(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // The failure switch is global, so it is cleared before any expectation runs and later tests
    // start up normally.
    VXJPEGLayerSetFailForTesting(false);
    EXPECT_EQ(0, result);
    EXPECT_EQ("Error thrown\n", out);
    EXPECT_TRUE(KEThreadIsInitialized());
    EXPECT_EQ(1, KEHostConfigGet(kKEAtomCanEdit));  // the steps before the failure stay
    VornTerm();
    EXPECT_TRUE(VornInitCountIsZero());
}

TEST(Lifecycle, FirstThreadMayTerminateBeforeTheOthers) {
    ASSERT_EQ(0, VornInit(nullptr));
    EXPECT_TRUE(KEThreadIsFirst());
    // Handshake between the threads: 1 means the second has initialised, 2 means the first has
    // terminated. It forces the order in which the first thread leaves while the second still
    // works.
    std::atomic<int> stage{0};
    std::thread second([&] {
        ASSERT_EQ(0, VornInit(nullptr));
        EXPECT_FALSE(KEThreadIsFirst());
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        // Process-wide state is still there after the first thread left.
        EXPECT_FALSE(VornInitCountIsZero());
        void* block = KEMemAlloc(40);
        EXPECT_NE(nullptr, block);
        KEMemFree(block);
        EXPECT_EQ(1, KEHostConfigGet(kKEAtomCanEdit));
        EXPECT_EQ(1, KEThreadRegisteredCount());
        VornTerm();
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_EQ(2, KEThreadRegisteredCount());
    VornTerm();
    stage = 2;
    second.join();
    EXPECT_TRUE(VornInitCountIsZero());
}

TEST(Lifecycle, ThreadNumbersAreReusedWhileOthersRemain) {
    ASSERT_EQ(0, VornInit(nullptr));
    // This thread stays initialised while both helpers run, which keeps the numbering alive. If it
    // holds 5, the first helper gets 6 and gives it back, and the second gets 6 again.
    const int32_t mine = KEThreadGetGlobals()->threadNumber;
    int32_t first = 0, second = 0, third = 0;
    OnThread([&] {
        VornInit(nullptr);
        first = KEThreadGetGlobals()->threadNumber;
        VornTerm();
    });
    OnThread([&] {
        VornInit(nullptr);
        second = KEThreadGetGlobals()->threadNumber;
        EXPECT_NE(nullptr, KEThreadFindById(KEThreadGetGlobals()->registrationId));
        VornTerm();
    });
    EXPECT_EQ(mine + 1, first);
    EXPECT_EQ(first, second);  // the freed number is given again
    VornTerm();
    // Once every thread has gone, numbering continues above the highest.
    OnThread([&] {
        VornInit(nullptr);
        third = KEThreadGetGlobals()->threadNumber;
        // Registration ids and the serial start again at 1 once all threads have gone, unlike the
        // thread number, which keeps rising.
        EXPECT_EQ(1, KEThreadGetGlobals()->registrationId);
        EXPECT_EQ(1, KEThreadGetSerial());
        VornTerm();
    });
    EXPECT_GT(third, first);
}

TEST(Lifecycle, ClientThreadDataIsMadeOnceAndFreedAtTheEnd) {
    EXPECT_EQ(nullptr, VornInitThreadLocalData(nullptr, 8));
    ASSERT_EQ(0, VornInit(nullptr));
    uint32_t key = 12345;
    auto* data = static_cast<unsigned char*>(VornInitThreadLocalData(&key, 32));
    ASSERT_NE(nullptr, data);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, data[i]);
    EXPECT_EQ(KEThreadClientDataKey(), key);
    EXPECT_EQ(data, pthread_getspecific(pthread_key_t(key)));
    // Asking again returns the first pointer, even though the size is now 4096 instead of 32.
    EXPECT_EQ(data, VornInitThreadLocalData(&key, 4096));
    VornTerm();
}

TEST(Lifecycle, ContextSnapshotLetsAnotherThreadContinue) {
    ASSERT_EQ(0, VornInit(nullptr));
    KEThreadContextSnapshot* snapshot = KEThreadContextSave();
    const int32_t number = KEThreadGetGlobals()->threadNumber;
    // This thread never calls VornInit; restoring the snapshot alone gives it globals with the
    // saved thread number. It also frees the snapshot, while the thread that saved it makes the
    // single matching VornTerm.
    OnThread([&] {
        KEThreadContextRestore(snapshot);
        ASSERT_NE(nullptr, KEThreadGetGlobals());
        EXPECT_EQ(number, KEThreadGetGlobals()->threadNumber);
        EXPECT_EQ(1, KEHostConfigGet(kKEAtomCanEdit));
        KEThreadContextFree(snapshot);
    });
    VornTerm();
}
