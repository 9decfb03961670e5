// The small-block allocator used by several threads at once: blocks made on
// one thread and freed on another, blocks kept by threads that exit, and the
// pages all of that leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/KEMem.h"
#include "support/KESmallBlock.h"
#include "tests/LibraryFixture.h"

namespace {

using SmallBlockThreads = LibraryTest;

constexpr int kThreads = 4;

// A block's bytes all hold the same mark.
void Fill(void* block, size_t length, uint8_t mark) { memset(block, mark, length); }
bool Holds(const void* block, size_t length, uint8_t mark) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != mark) return false;
    return true;
}

// The request lengths of a round: every size class, and a large block.
size_t LengthOf(int i) { return i % 9 == 8 ? 200 + size_t(i % 50) : size_t(i % 129); }

struct Handed {
    void* block;
    size_t length;
    uint8_t mark;
};

}  // namespace

TEST_F(SmallBlockThreads, BlocksFreedOnOtherThreadsAndCachesGivenBackAtExit) {
    const int32_t before = KESmallBlockPageCount();
    // Each thread makes blocks and hands them to the next thread, which checks
    // and frees them while its own are being checked by the thread after it.
    std::vector<std::vector<Handed>> inbox(kThreads);
    std::vector<std::mutex> locks(kThreads);
    std::atomic<int> made{0};
    std::atomic<bool> bad{false};
    constexpr int kRounds = 40;
    constexpr int kPerRound = 300;
    auto work = [&](int self) {
        const int next = (self + 1) % kThreads;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<Handed> mine;
            for (int i = 0; i < kPerRound; ++i) {
                const size_t length = LengthOf(i + round);
                void* block = KEMemAlloc(length);
                if (!block) {
                    bad = true;
                    return;
                }
                const auto mark = uint8_t(self * 50 + round);
                Fill(block, length, mark);
                mine.push_back({block, length, mark});
            }
            {
                std::lock_guard<std::mutex> hold(locks[next]);
                for (const Handed& h : mine) inbox[next].push_back(h);
            }
            made += kPerRound;
            std::vector<Handed> received;
            {
                std::lock_guard<std::mutex> hold(locks[self]);
                received.swap(inbox[self]);
            }
            for (const Handed& h : received) {
                if (!Holds(h.block, h.length, h.mark)) bad = true;
                KEMemFree(h.block);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(bad) << "a block was overwritten while another thread held it";
    EXPECT_EQ(kThreads * kRounds * kPerRound, made.load());
    // What is left over is freed here, on another thread again.
    for (std::vector<Handed>& left : inbox)
        for (const Handed& h : left) {
            EXPECT_TRUE(Holds(h.block, h.length, h.mark));
            KEMemFree(h.block);
        }
    // The threads have exited: what they kept has gone back, so every page
    // they made is free again.
    EXPECT_EQ(before, KESmallBlockPageCount());
}

TEST_F(SmallBlockThreads, LiveBlocksOfAllThreadsAreDistinct) {
    constexpr int kBlocks = 2000;
    std::vector<std::vector<void*>> blocks(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kBlocks; ++i) {
                const size_t length = size_t(i % 4) * 8 + 1;  // four neighbouring classes
                void* block = KEMemAlloc(length);
                if (block) Fill(block, length, uint8_t(t + 1));
                blocks[size_t(t)].push_back(block);
            }
        });
    for (std::thread& thread : threads) thread.join();
    std::set<void*> distinct;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kBlocks; ++i) {
            void* block = blocks[size_t(t)][size_t(i)];
            ASSERT_NE(nullptr, block);
            EXPECT_TRUE(distinct.insert(block).second) << "a block was handed out twice";
            EXPECT_TRUE(Holds(block, size_t(i % 4) * 8 + 1, uint8_t(t + 1)));
            EXPECT_EQ(KESmallBlockElementSize(KESmallBlockClassOf(size_t(i % 4) * 8 + 1)),
                      KESmallBlockUsableSize(block));
        }
    for (void* block : distinct) KEMemFree(block);
}

TEST_F(SmallBlockThreads, ThreadThatFreesAfterItsCacheWentUsesTheSharedLists) {
    // A block freed by a destructor that runs after the allocator's own
    // per-thread state has gone at thread exit.
    struct FreeAtExit {
        void* block = nullptr;
        ~FreeAtExit() { KEMemFree(block); }
    };
    const int32_t before = KESmallBlockPageCount();
    std::thread thread([] {
        static thread_local FreeAtExit late;
        late.block = KEMemAlloc(121);
        void* early = KEMemAlloc(121);  // the cache is made after late
        KEMemFree(early);
    });
    thread.join();
    EXPECT_EQ(before, KESmallBlockPageCount());
}
