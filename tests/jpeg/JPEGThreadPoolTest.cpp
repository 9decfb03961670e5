#include <numeric>
#include <stdexcept>

#include "jpeg/include/JPEGThreadPool.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::CodecTest;
using jpegtest::ThreadCount;

// The thread count before a pool exists. A first pool is started and
// destroyed beforehand, since a sanitizer's runtime starts a helper thread
// of its own when the process makes its first thread.
int BaselineThreadCount() {
    static const bool warmed = [] {
        VXJPEGWorkOps ops{};
        VXJPEGCreateThreadPoolWithCount(&ops, nullptr, 1);
        ops.start(ops.context);
        ops.destroy(ops.context);
        return true;
    }();
    (void)warmed;
    return ThreadCount();
}

struct Item {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t sum = 0;
    uint32_t slot = 0;
};

int64_t SumItem(void* argument, uint32_t slot) {
    auto* item = static_cast<Item*>(argument);
    uint64_t sum = 0;
    for (uint64_t i = item->first; i < item->first + item->count; ++i) sum += i * i % 1009;
    item->sum = sum;
    item->slot = slot;
    return 7;
}

int64_t ThrowingItem(void*, uint32_t) { throw std::runtime_error("item failed"); }

// Runs `batches` batches of `perBatch` items over the pool; returns the sums
// and counts how many submits were handed to workers (answered 1).
std::vector<uint64_t> RunBatches(const VXJPEGWorkOps& ops, int batches, int perBatch, int* handedOver) {
    std::vector<uint64_t> sums;
    std::vector<Item> items(static_cast<size_t>(perBatch));
    *handedOver = 0;
    for (int b = 0; b < batches; ++b) {
        for (int i = 0; i < perBatch; ++i) {
            items[size_t(i)] = {uint64_t(b * 100000 + i * 3000), 3000, 0, 0};
            const int64_t answer = ops.submit(ops.context, &items[size_t(i)], SumItem);
            if (answer == 1) ++*handedOver;
            EXPECT_TRUE(answer == 1 || answer == 7);
        }
        EXPECT_EQ(1, ops.waitAll(ops.context));
        for (const Item& item : items) sums.push_back(item.sum);
    }
    return sums;
}

class JPEGThreadPool : public CodecTest {};

TEST_F(JPEGThreadPool, BatchesGiveTheSameResultsOnOneTwoFourAndEightLanes) {
    const int baseline = BaselineThreadCount();
    std::vector<uint64_t> expected;
    for (uint32_t lanes : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(lanes);
        VXJPEGWorkOps ops{};
        VXJPEGCreateThreadPoolWithCount(&ops, nullptr, lanes - 1);
        // Items before the first start run on the caller.
        Item early{5, 10, 0, 0};
        EXPECT_EQ(7, ops.submit(ops.context, &early, SumItem));
        EXPECT_EQ(1, ops.waitAll(ops.context));
        EXPECT_EQ(lanes, ops.start(ops.context));
        EXPECT_EQ(lanes, ops.start(ops.context));  // only the first start acts
        EXPECT_EQ(baseline + int(lanes) - 1, ThreadCount(baseline + int(lanes) - 1));
        int handedOver = 0;
        const std::vector<uint64_t> sums = RunBatches(ops, 5, 11, &handedOver);
        // The first lanes - 1 items of each batch go to the workers, the
        // rest run on the caller.
        EXPECT_EQ(5 * int(lanes - 1), handedOver);
        if (expected.empty()) expected = sums;
        EXPECT_EQ(expected, sums);
        ops.destroy(ops.context);
        // Destruction has joined every worker.
        EXPECT_EQ(baseline, ThreadCount(baseline));
    }
}

TEST_F(JPEGThreadPool, ThreadCreationFailureLeavesTheWorkersStartedBefore) {
    const int baseline = BaselineThreadCount();
    VXJPEGThreadPoolFailAtSlotForTesting(2);
    VXJPEGWorkOps ops{};
    VXJPEGCreateThreadPoolWithCount(&ops, nullptr, 7);
    EXPECT_EQ(3u, ops.start(ops.context));
    VXJPEGThreadPoolFailAtSlotForTesting(-1);
    EXPECT_EQ(baseline + 2, ThreadCount(baseline + 2));
    int handedOver = 0;
    const std::vector<uint64_t> sums = RunBatches(ops, 3, 6, &handedOver);
    EXPECT_EQ(6, handedOver);
    VXJPEGWorkOps inlineOps{};
    VXJPEGCreateInlineWorkOps(&inlineOps);
    int inlineHanded = 0;
    EXPECT_EQ(sums, RunBatches(inlineOps, 3, 6, &inlineHanded));
    EXPECT_EQ(0, inlineHanded);
    ops.destroy(ops.context);
    EXPECT_EQ(baseline, ThreadCount(baseline));
}

TEST_F(JPEGThreadPool, AThrowingItemFailsItsBatchWithoutEndingTheProcess) {
    for (uint32_t workers : {0u, 3u}) {
        SCOPED_TRACE(workers);
        VXJPEGWorkOps ops{};
        VXJPEGCreateThreadPoolWithCount(&ops, nullptr, workers);
        ops.start(ops.context);
        Item items[4];
        for (Item& item : items) ops.submit(ops.context, &item, SumItem);
        ops.submit(ops.context, nullptr, ThrowingItem);
        EXPECT_EQ(0, ops.waitAll(ops.context));
        for (Item& item : items) ops.submit(ops.context, &item, SumItem);
        EXPECT_EQ(1, ops.waitAll(ops.context));
        ops.destroy(ops.context);
    }
}

TEST_F(JPEGThreadPool, PoolsThatNeverStartedOrLackMemoryLeaveNothingBehind) {
    const int baseline = BaselineThreadCount();
    VXJPEGWorkOps ops{};
    VXJPEGCreateThreadPoolWithCount(&ops, nullptr, 3);
    EXPECT_EQ(baseline, ThreadCount(baseline));
    ops.destroy(ops.context);
    ops.destroy(nullptr);  // a null pool is ignored
    // Every allocation of pool creation in turn fails; nothing leaks.
    for (int failAt = 1; failAt <= 4; ++failAt) {
        jpegtest::Alloc().calls = 0;
        jpegtest::Alloc().failAt = failAt;
        EXPECT_THROW(VXJPEGCreateThreadPoolWithCount(&ops, nullptr, 3), std::bad_alloc);
    }
    jpegtest::Alloc().failAt = 0;
    // A start whose semaphore cannot be allocated keeps the workers it has.
    VXJPEGCreateThreadPoolWithCount(&ops, nullptr, 3);
    jpegtest::Alloc().calls = 0;
    jpegtest::Alloc().failAt = 3;  // slot 1's start semaphore
    EXPECT_EQ(2u, ops.start(ops.context));
    jpegtest::Alloc().failAt = 0;
    ops.destroy(ops.context);
    EXPECT_EQ(baseline, ThreadCount(baseline));
}

}  // namespace
