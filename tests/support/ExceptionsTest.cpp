/*
 * Checks how errors travel from the place that raises them to the frame that handles them. Three
 * kinds of frame share one stack per thread: library frames caught as C++ exceptions, client
 * frames whose restore procedure jumps away, and jump frames resumed through setjmp. The helpers
 * build a realistic failure, raised several calls deep while a lock and memory are held. Many
 * tests end by checking that the frame stack is empty again. The death tests cover what happens
 * when no frame is there to receive a raise, and a failed assertion.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <thread>

#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEReentrantLock.h"
#include "support/KEThreadContext.h"
#include "tests/LibraryFixture.h"

namespace {

using ExceptionsTest = LibraryTest;

// Each level above the last holds a 64-byte block when the raise happens, so a depth of 5 leaves
// five blocks for unwinding to release.
[[noreturn]] void RaiseDeep(int depth, KEErrorCode code) {
    if (depth == 0) KERaiseFatal(code);
    KEMemPtr<char> held(static_cast<char*>(KEMemAllocOrRaise(64)));
    RaiseDeep(depth - 1, code);
}

// Client-frame machinery as a client uses it: the restore procedure jumps
// back into the code that pushed the frame.
jmp_buf g_jump;
int64_t RestoreByJump(void* data) { longjmp(*static_cast<jmp_buf*>(data), 1); }

KEStaticLock g_entryLock;

// A library entry that raises from deep inside a locked, allocating
// operation.
int32_t LockedEntry(KEErrorCode code) {
    // A longjmp runs no destructors. The lock holder and scratch memory must therefore be unwound
    // inside this boundary before the client's restore procedure jumps.
    return KEEntryBoundary<int32_t>([&]() -> int32_t {
        KELockHolder hold(g_entryLock);
        KEMemPtr<char> scratch(static_cast<char*>(KEMemAllocOrRaise(4096)));
        RaiseDeep(5, code);
    });
}

// Runs one client-protected call; returns the code caught, or 0.
int32_t ClientCall(KEErrorCode code, int* pops) {
    // The direct return gives 0 and runs the protected call; the jump comes back here with 1 and
    // falls to the code below. The client pops on whichever path it takes, and the counter shows
    // that just one ran.
    if (setjmp(g_jump) == 0) {
        KEExceptionPushHandler(&g_jump, RestoreByJump);
        LockedEntry(code);
        KEExceptionPopHandler();
        ++*pops;
        return 0;
    }
    KEExceptionPopHandler();
    ++*pops;
    return KEExceptionGetErrorCode();
}

}  // namespace

TEST_F(ExceptionsTest, LibraryFrameCatchesRaiseWithCodeAndDetail) {
    int marker = 0;
    // Starts as a non-null dummy, so a match with the marker's address shows that the raise
    // delivered it.
    void* detail = reinterpret_cast<void*>(1);
    const KEErrorCode code = [&] {
        try {
            KELibraryFrame frame;
            KERaise(KE_ERR_BAD_PARAMETER, &marker);
        } catch (const _KEExceptionInfo& info) {
            detail = info.detail;
            return KEErrorCode(info.code);
        }
        return KEErrorCode(0);
    }();
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, code);
    EXPECT_EQ(&marker, detail);
    EXPECT_EQ(nullptr, *KEGetExceptionFrameTop());
}

TEST_F(ExceptionsTest, NestedFramesReraiseTheSameCodeWithANullDetail) {
    int marker = 0;
    std::vector<std::pair<KEErrorCode, void*>> seen;
    try {
        KELibraryFrame outer;
        // The helper hands back just the code, so the detail is lost at this point. The first
        // pair's marker is put in by the test; the second pair comes from the new raise.
        const KEErrorCode inner = KECatchRaise([&] { KERaise(0x400A0006, &marker); });
        seen.emplace_back(inner, &marker);
        KERaiseFatal(inner);
    } catch (const _KEExceptionInfo& info) {
        seen.emplace_back(info.code, info.detail);
    }
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(0x400A0006, seen[1].first);
    EXPECT_EQ(nullptr, seen[1].second);
    EXPECT_EQ(nullptr, *KEGetExceptionFrameTop());
}

TEST_F(ExceptionsTest, RaiseReachesClientFrameWithLockFreeAndMemoryReleased) {
    int pops = 0;
    EXPECT_EQ(KE_ERR_NO_MEMORY, ClientCall(KE_ERR_NO_MEMORY, &pops));
    EXPECT_EQ(1, pops);
    // The lock is reentrant, so this thread could take it again even if it had leaked. That is why
    // a second thread tries it next.
    EXPECT_EQ(0, g_entryLock.Depth());
    // Another thread can take the lock at once.
    std::thread other([] { KELockHolder hold(g_entryLock); });
    other.join();
    EXPECT_EQ(nullptr, *KEGetExceptionFrameTop());
    EXPECT_EQ(0, KEClientFramePoolInUse(KEExceptionContextGet()->clientPool));
    // A second failing call reports its own code.
    EXPECT_EQ(0x400A0001, ClientCall(0x400A0001, &pops));
}

TEST_F(ExceptionsTest, ErrorCodeIsZeroBeforeAnyRaiseAndKeptAfterwards) {
    EXPECT_EQ(0, KEExceptionGetErrorCode());
    int pops = 0;
    ClientCall(KE_ERR_BAD_PARAMETER, &pops);
    // Read twice, because reading the code must not clear it.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KEExceptionGetErrorCode());
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KEExceptionGetErrorCode());
}

TEST_F(ExceptionsTest, ClientFramePoolGrowsByBlocksAndShrinksWithSlack) {
    KEClientFramePool* pool = KEExceptionContextGet()->clientPool;
    // Blocks hold 200 frames, so the 201st push adds a second block.
    for (int i = 0; i < 201; ++i) KEExceptionPushHandler(nullptr, RestoreByJump);
    EXPECT_EQ(201, KEClientFramePoolInUse(pool));
    EXPECT_EQ(400, KEClientFramePoolCapacity(pool));
    for (int i = 0; i < 50; ++i) KEExceptionPopHandler();
    EXPECT_EQ(400, KEClientFramePoolCapacity(pool));  // 249 free
    KEExceptionPopHandler();                          // 250 free: a block goes back
    EXPECT_EQ(200, KEClientFramePoolCapacity(pool));
    // After these pops 200 frames are free, short of the 250 that release a block, so the last
    // block stays.
    for (int i = 0; i < 150; ++i) KEExceptionPopHandler();
    EXPECT_EQ(200, KEClientFramePoolCapacity(pool));
    EXPECT_EQ(0, KEClientFramePoolInUse(pool));
    EXPECT_EQ(nullptr, *KEGetExceptionFrameTop());
}

TEST_F(ExceptionsTest, UnmatchedClientPopLeavesLibraryFramesAlone) {
    KELibraryFrame frame;
    KEExceptionFrame* top = *KEGetExceptionFrameTop();
    // The frame on top belongs to the library, so a client pop finds nothing of its own and must
    // leave the stack as it is.
    KEExceptionPopHandler();
    KEExceptionPopHandler();
    EXPECT_EQ(top, *KEGetExceptionFrameTop());
    EXPECT_EQ(0, KEExceptionGetTopFrameKind());
}

TEST_F(ExceptionsTest, JumpFrameReceivesCodeAndIsPopped) {
    KEJumpFrame frame{};
    frame.base.handler = nullptr;
    if (setjmp(frame.jump) == 0) {
        KEExceptionContext* context = KEExceptionContextGet();
        // The old top is saved in the frame before the frame becomes the top; otherwise the rest
        // of the stack would be lost when the raise unlinks it.
        frame.base.prev = context->top;
        context->top = &frame.base;
        EXPECT_EQ(1, KEExceptionGetTopFrameKind());
        KERaise(0x40010005, nullptr);
        FAIL() << "KERaise returned through a jump frame";
    }
    EXPECT_EQ(0x40010005, frame.code);
    EXPECT_EQ(nullptr, *KEGetExceptionFrameTop());
    EXPECT_EQ(2, KEExceptionGetTopFrameKind());
}

TEST_F(ExceptionsTest, RaiseObserverSeesEveryRaise) {
    // Static because the observer is a captureless function, and reset below because the value
    // outlives one run of the test.
    static int32_t observed;
    observed = 0;
    KEExceptionSetRaiseObserver([](int32_t code, void*) { observed = code; });
    KECatchRaise([] { KERaiseFatal(0x40000004); });
    KEExceptionSetRaiseObserver(nullptr);
    EXPECT_EQ(0x40000004, observed);
}

TEST_F(ExceptionsTest, EntryBoundaryReturnsValueWhenNothingRaises) {
    EXPECT_EQ(42, KEEntryBoundary<int>([] { return 42; }));
    EXPECT_EQ(nullptr, *KEGetExceptionFrameTop());
}

// The library is started inside the statement, so this happens in the child process that is
// expected to exit.
TEST(ExceptionsDeathTest, RaiseWithNoFrameExitsWithStatusOne) {
    EXPECT_EXIT(
        {
            VornInit(nullptr);
            KERaise(KE_ERR_GENERAL, nullptr);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(ExceptionsDeathTest, NoFrameHookRunsBeforeExit) {
    EXPECT_EXIT(
        {
            VornInit(nullptr);
            KEExceptionSetNoHandlerHook([](int32_t code, void*) { fprintf(stderr, "hook 0x%x\n", code); });
            KERaise(0x40000003, nullptr);
        },
        ::testing::ExitedWithCode(1), "hook 0x40000003");
}

TEST(ExceptionsDeathTest, AssertFailTrapCallsHookThenAborts) {
    EXPECT_DEATH(
        {
            VornInit(nullptr);
            KEAssertSetHook([](void*, int32_t) -> int64_t {
                fprintf(stderr, "assert hook\n");
                // Returning from the hook doesn't resume the program; the trap still ends the
                // process.
                return 0;
            });
            KEAssertFailTrap();
        },
        "assert hook");
}
