// The registry of live streams: which handles it takes for streams, for how
// long, and that it holds up when threads make and end streams at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "files/KEStmRegistry.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

class StmRegistry : public LibraryTest {};

uint8_t g_bytes[4] = {1, 2, 3, 4};

TEST_F(StmRegistry, PlainStreamsAreLiveFromMakingToClosing) {
    struct Kind {
        const char* name;
        KEStm (*make)();
    } kinds[] = {
        {"memory vector", [] { return KEStmNewCharVec(g_bytes, 4, true); }},
        {"counting sink", [] { return KEStmNewCountStm(); }},
        {"client procedure reader", [] {
             return KEStmNewClientProc([](uint8_t**, int32_t, int32_t, void*) { return 0; }, 0, nullptr);
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        KEStm stm = kind.make();
        ASSERT_NE(nullptr, stm);
        EXPECT_TRUE(KEStmIsLive(stm));
        EXPECT_EQ(stm, KEStmCheck(stm));
        KEStmClose(stm);
        EXPECT_FALSE(KEStmIsLive(stm));
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEStmCheck(stm); }));
    }
    EXPECT_FALSE(KEStmIsLive(nullptr));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KEStmCheck(nullptr); }));
}

// An object's record is a stream while at least one handle of it is out,
// not while the object merely lives.
TEST_F(StmRegistry, ObjectRecordIsLiveWhileHandlesAreOut) {
    KEIOStmPtr object;
    KEIOStmNewMemoryReader(object, g_bytes, 4, nullptr, nullptr);
    EXPECT_FALSE(KEStmIsLive(object->Record()));
    KEStm first = KEIOStmGetKEStm(object);
    KEStm second = KEIOStmGetKEStm(object);
    ASSERT_EQ(first, second);
    EXPECT_TRUE(KEStmIsLive(first));
    EXPECT_EQ(0, KEStmCloseChecked(first));
    EXPECT_TRUE(KEStmIsLive(second)) << "one handle is still out";
    EXPECT_EQ(0, KEStmCloseChecked(second));
    EXPECT_FALSE(KEStmIsLive(first));
    // The object lives on for its counted pointer; a third close is refused
    // instead of dropping that pointer's reference.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEStmCloseChecked(first); }));
    EXPECT_EQ(1, object->refCount);
}

TEST(StmRegistryThreads, StreamsMadeAndEndedOnManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            if (VornInit(nullptr) != 0) {
                ++wrong;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                KEStm stm = KEStmNewCharVec(g_bytes, 4, true);
                if (!stm || !KEStmIsLive(stm)) ++wrong;
                KEStmClose(stm);
            }
            VornTerm();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
