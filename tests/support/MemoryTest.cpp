/*
 * Checks the library allocator from the outside, through block sizes, page counts and return
 * values. Small requests are rounded up to a size class, and a page is taken for a class when
 * needed and given back once its blocks are freed, so the tests compare page counts before and
 * after. The purge tests register procedures that append to a vector through g_order, which must
 * point at the running test's vector before a purge starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KESmallBlock.h"
#include "tests/LibraryFixture.h"

using MemoryTest = LibraryTest;

// Requests up to 16 bytes get 16, and larger ones the next multiple of 8: 17 gives 24, 100 gives
// 104, and 129 gives 136.
TEST_F(MemoryTest, SizeClassesOfSmallRequests) {
    struct Case {
        size_t length;
        size_t usable;
    };
    const Case cases[] = {{0, 16}, {1, 16}, {8, 16}, {9, 16}, {16, 16}, {17, 24},
                          {24, 24}, {25, 32}, {100, 104}, {127, 128}, {128, 128}, {129, 136}, {1000, 1000}};
    for (const Case& c : cases) {
        void* block = KEMemAlloc(c.length);
        ASSERT_NE(nullptr, block) << c.length;
        EXPECT_EQ(c.usable, KESmallBlockUsableSize(block)) << "request of " << c.length;
        memset(block, 0xA5, c.length);
        KEMemFree(block);
    }
}

TEST_F(MemoryTest, ClassTableMatchesElementSizes) {
    for (size_t length = 0; length <= 128; ++length) {
        const int32_t cls = KESmallBlockClassOf(length);
        EXPECT_GE(KESmallBlockElementSize(cls), length);
        // The class below must be too small, so the chosen one is the tightest fit.
        if (cls > 1) EXPECT_LT(KESmallBlockElementSize(cls - 1), length) << length;
    }
    // 128 is the last length with a class, though KEMemAlloc still serves 129.
    EXPECT_EQ(-1, KESmallBlockClassOf(129));
}

// A request length whose size class has no page yet (its first block
// takes a new page); 0 when every class has one.
size_t UnusedClassLength() {
    for (int32_t cls = KESmallBlockClassOf(128); cls >= 1; --cls) {
        const size_t length = KESmallBlockElementSize(cls);
        const int32_t before = KESmallBlockPageCount();
        void* probe = KEMemAlloc(length);
        const bool fresh = KESmallBlockPageCount() == before + 1;
        // Freeing the probe empties its new page, which goes back, so the class is unused again
        // for the caller.
        KEMemFree(probe);
        if (fresh) return length;
    }
    return 0;
}

TEST_F(MemoryTest, EmptyPageGoesBackAndLastFreedIsReusedFirst) {
    const size_t length = UnusedClassLength();
    ASSERT_NE(0u, length);
    const int32_t before = KESmallBlockPageCount();
    void* first = KEMemAlloc(length);
    EXPECT_EQ(before + 1, KESmallBlockPageCount());
    void* second = KEMemAlloc(length);
    EXPECT_EQ(before + 1, KESmallBlockPageCount());
    KEMemFree(second);
    void* again = KEMemAlloc(length);
    EXPECT_EQ(second, again);
    KEMemFree(again);
    // This was the page's last block, so the page count drops back.
    KEMemFree(first);
    EXPECT_EQ(before, KESmallBlockPageCount());
    void* fresh = KEMemAlloc(length);
    EXPECT_EQ(before + 1, KESmallBlockPageCount());
    KEMemFree(fresh);
}

TEST_F(MemoryTest, FullPageSpillsToASecondPage) {
    const int32_t before = KESmallBlockPageCount();
    std::vector<void*> blocks;
    for (int i = 0; i < 257; ++i) blocks.push_back(KEMemAlloc(113));
    // A lower bound, as the number of pages depends on how many blocks fit in one.
    EXPECT_GE(KESmallBlockPageCount(), before + 2);
    for (void* block : blocks) KEMemFree(block);
    EXPECT_EQ(before, KESmallBlockPageCount());
}

TEST_F(MemoryTest, ReallocRules) {
    // Null block: a fresh allocation.
    auto* block = static_cast<char*>(KEMemRealloc(nullptr, 10));
    ASSERT_NE(nullptr, block);
    memcpy(block, "abcdefghi", 10);
    // Always moved, even within one class; contents kept.
    auto* moved = static_cast<char*>(KEMemRealloc(block, 12));
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(block, moved);
    EXPECT_STREQ("abcdefghi", moved);
    // Growing to a large block and shrinking back keep the prefix.
    auto* large = static_cast<char*>(KEMemRealloc(moved, 5000));
    ASSERT_NE(nullptr, large);
    EXPECT_STREQ("abcdefghi", large);
    // Four bytes cut off the terminator, so the check compares bytes and not strings.
    auto* small = static_cast<char*>(KEMemRealloc(large, 4));
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(0, memcmp(small, "abcd", 4));
    // Size 0 frees and returns null.
    EXPECT_EQ(nullptr, KEMemRealloc(small, 0));
}

TEST_F(MemoryTest, CallocZeroFillsAndRefusesOverflowingProducts) {
    auto* block = static_cast<unsigned char*>(KEMemCalloc(10, 30));
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(0, block[i]);
    KEMemFree(block);
    void* empty = KEMemCalloc(0, 8);
    EXPECT_NE(nullptr, empty);
    KEMemFree(empty);
    // The product is 2^32, which would wrap to 0 in 32 bits and pass for the empty request above.
    EXPECT_EQ(nullptr, KEMemCalloc(65536, 65536));
    EXPECT_EQ(nullptr, KEMemCalloc(1, size_t(1) << 32 | 1));  // not truncated to 1 byte
    // 2^31 bytes is refused even though the product fits in 32 unsigned bits.
    EXPECT_EQ(nullptr, KEMemCalloc(0x80000000u, 1));
}

TEST_F(MemoryTest, OrRaiseVariantsRaiseOutOfMemory) {
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([] { KEMemAllocOrRaise(size_t(1) << 40); }));
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([] { KEMemCallocOrRaise(65536, 65536); }));
    void* block = KEMemAlloc(8);
    EXPECT_EQ(KE_ERR_NO_MEMORY, KECatchRaise([&] { KEMemReallocOrRaise(block, size_t(1) << 40); }));
    KEMemFree(block);  // a failed realloc leaves the block alone
}

// 64 MiB, the amount the purge tests measure needs against: 1000 bytes fit in it, 2^30 do not.
TEST_F(MemoryTest, AvailableIsConstant) { EXPECT_EQ(size_t(0x4000000), KEMemGetAvailable()); }

namespace {
std::vector<int>* g_order;
template <int N>
uint16_t Purge(size_t, void*) {
    g_order->push_back(N);
    return 0;
}
uint16_t PurgeThatRaises(size_t, void*) {
    // Recorded before the raise, which ends the procedure.
    g_order->push_back(-1);
    KERaiseFatal(KE_ERR_GENERAL);
}
uint16_t PurgeThatPurges(size_t needed, void*) {
    // 100 means the nested purge succeeded, 101 that it was refused.
    g_order->push_back(KEMemPurge(needed) ? 100 : 101);
    return 1;
}
}  // namespace

TEST_F(MemoryTest, PurgeProceduresRunByPriorityAndSurviveRaises) {
    std::vector<int> order;
    g_order = &order;
    KEMemPurgeProcAdd(Purge<3>, nullptr, 3);
    KEMemPurgeProcAdd(Purge<51>, nullptr, 5);
    KEMemPurgeProcAdd(PurgeThatRaises, nullptr, 4);
    KEMemPurgeProcAdd(Purge<52>, nullptr, 5);  // after the earlier 5
    KEMemPurgeProcAdd(Purge<9>, nullptr, 9);
    EXPECT_EQ(0u, KEMemReclaim(1000));  // within the available amount: nothing runs
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(0, KEMemPurge(size_t(1) << 30));
    // Higher priorities run first and equal ones in the order added; the 3 after -1 shows that the
    // raise did not end the purge.
    EXPECT_EQ((std::vector<int>{9, 51, 52, -1, 3}), order);
    order.clear();
    EXPECT_EQ(0u, KEMemReclaim(size_t(1) << 30));  // runs them all, gains nothing
    EXPECT_EQ(5u, order.size());
    KEMemPurgeProcRemove(Purge<51>, nullptr);
    KEMemPurgeProcRemove(Purge<51>, nullptr);  // absent: nothing happens
    order.clear();
    KEMemPurge(size_t(1) << 30);
    EXPECT_EQ((std::vector<int>{9, 52, -1, 3}), order);
    // Left registered, they would write through g_order to a vector that is gone.
    for (KEMemPurgeProc proc : {Purge<3>, Purge<52>, PurgeThatRaises, Purge<9>}) KEMemPurgeProcRemove(proc, nullptr);
}

TEST_F(MemoryTest, PurgeIsNotReentrantAndSucceedsWhenTheNeedFits) {
    std::vector<int> order;
    g_order = &order;
    KEMemPurgeProcAdd(PurgeThatPurges, nullptr, 1);
    EXPECT_EQ(1, KEMemPurge(100));  // a result and a need below the available amount
    // One entry only: the nested purge returned 0 without running the procedure again.
    EXPECT_EQ((std::vector<int>{101}), order);
    KEMemPurgeProcRemove(PurgeThatPurges, nullptr);
}
