// The stock of idle started pools kept between codec objects: threads made
// once per process and ended with the codec.

#include <thread>
#include <vector>

#include "jpeg/include/JPEGThreadPool.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGEncoderTestSupport.h"

namespace {

using enctest::Bytes;
using enctest::Capture;
using jpegtest::ThreadCount;

// Worker count read by StockFactory at each call, so a value set by Restart applies to pools made
// after it. The calling thread is one more lane: 3 workers make 4 lanes.
std::atomic<uint32_t>& StockWorkers() {
    static std::atomic<uint32_t> workers{3};
    return workers;
}

// Passed to VXJPEGInit, and also called directly by tests that hold pools without a codec object.
void StockFactory(VXJPEGWorkOps* out, void*, void* argument) {
    VXJPEGCreateStockedThreadPoolWithCount(out, argument, StockWorkers().load());
}

// Tests compare this count only with an earlier reading, so threads made by previous tests do not
// matter.
uint64_t Created() { return VXJPEGThreadPoolThreadsCreatedForTesting(); }

// The codec started with the stocking factory and the test allocator.
class JPEGThreadPoolStock : public jpegtest::CodecTest {
protected:
    // The base goes first because it starts the codec with LaneFactory and notes the live blocks;
    // Restart then puts StockFactory in its place.
    void SetUp() override {
        CodecTest::SetUp();
        Restart(3);
        // A sanitizer's runtime makes a helper thread with the process's
        // first thread: make one before the baseline is taken.
        std::thread([] {}).join();
        baseline_ = ThreadCount();
    }
    void TearDown() override {
        // Ending the codec ends the stock, so no block is left behind.
        VXJPEGTerm();
        EXPECT_EQ(0u, VXJPEGThreadPoolStockedForTesting());
        EXPECT_EQ(baseline_, ThreadCount(baseline_));
        // The base compares live blocks before its own VXJPEGTerm, so a pool still in the stock
        // here would count as a leak.
        CodecTest::TearDown();
    }
    // Ending the codec empties the stock, so the first object after a restart has to start new
    // threads even when the worker count is unchanged.
    static void Restart(uint32_t workers) {
        VXJPEGTerm();
        StockWorkers() = workers;
        VXJPEGInit(nullptr, StockFactory, {&jpegtest::Alloc(), jpegtest::TestAllocProc, jpegtest::TestFreeProc});
    }
    // Threads of the process while no pool exists; the tests expect this plus three for each full
    // pool held or stocked.
    int baseline_ = 0;
};

// Makes and destroys its own encoder, so by the time it returns the pool has been given back.
// Callers use that to inspect the stock between calls, and compare the returned bytes to show that
// lanes do not change the output.
Bytes Encode(const Bytes& pixels, int width, int height) {
    Bytes source = pixels;
    Capture capture;
    VXJPEGEncoder* encoder = nullptr;
    VXJPEGEncoderParams params{};
    params.level = 8;
    params.tableKind = 3;
    EXPECT_EQ(0, VXJPEGEncoderCreate(&encoder, capture.Writer(), params));
    EXPECT_EQ(0, VXJPEGEncoderEncodeImage(encoder, JPEGMakeDimensions(uint16_t(width), uint16_t(height), 3),
                                          kJPEGColorRGB, enctest::Interleaved(source, width, 3)));
    VXJPEGEncoderDestroy(encoder);
    return capture.bytes;
}

// Counterpart of Encode with three bytes per pixel, so 640 x 96 gives 184320 bytes. The decoder is
// destroyed before returning, which gives back its pool too.
Bytes Decode(const Bytes& jpeg, int width, int height) {
    Bytes out(size_t(width) * height * 3);
    VXJPEGDecoder* decoder = nullptr;
    EXPECT_EQ(0, VXJPEGDecoderCreateFromMemory(jpeg.data(), uint32_t(jpeg.size()), 257, 0, nullptr, &decoder));
    JPEGHeaderInfo header{};
    EXPECT_EQ(0, VXJPEGDecoderReadHeader(decoder, nullptr, &header, nullptr, nullptr));
    EXPECT_EQ(0, VXJPEGDecoderDecodeImage(decoder, 1, enctest::Interleaved(out, width, 3)));
    VXJPEGDecoderDestroy(decoder);
    return out;
}

TEST_F(JPEGThreadPoolStock, LaterEncodersAndDecodersReuseTheFirstOnesThreads) {
    const int width = 640, height = 96;
    const Bytes pixels = enctest::Photo(width, height, 3, 3);
    const uint64_t before = Created();
    const uint64_t inUse = VXJPEG::Impl::BytesInUse();
    const Bytes jpeg = Encode(pixels, width, height);
    // A stocked pool is held by no codec object.
    EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse());
    EXPECT_EQ(before + 3, Created()) << "the first codec object starts the pool";
    EXPECT_EQ(1u, VXJPEGThreadPoolStockedForTesting());
    EXPECT_EQ(baseline_ + 3, ThreadCount(baseline_ + 3)) << "its threads wait in the stock";
    const Bytes decoded = Decode(jpeg, width, height);
    EXPECT_GT(enctest::Psnr(pixels, decoded), 25.0);
    // With the first pair, this makes eight codec objects one after another. Exact equality shows
    // that a reused pool gives the same output as a fresh one.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(jpeg, Encode(pixels, width, height));
        EXPECT_EQ(decoded, Decode(jpeg, width, height));
    }
    EXPECT_EQ(before + 3, Created()) << "no thread made after the first object";
    EXPECT_EQ(inUse, VXJPEG::Impl::BytesInUse());
    EXPECT_EQ(baseline_ + 3, ThreadCount(baseline_ + 3));
    // The codec's end joins the stocked threads; a new start makes new ones.
    VXJPEGTerm();
    EXPECT_EQ(0u, VXJPEGThreadPoolStockedForTesting());
    EXPECT_EQ(baseline_, ThreadCount(baseline_));
    Restart(3);
    EXPECT_EQ(decoded, Decode(jpeg, width, height));
    // Three threads from the first start and three from the restart; had the stock outlived
    // VXJPEGTerm, the count would have stayed at 3.
    EXPECT_EQ(before + 6, Created());
}

TEST_F(JPEGThreadPoolStock, PoolsInUseAtOnceAreDistinctAndTheStockIsBounded) {
    // Six pools held at once are six pools; given back, four are kept.
    std::vector<VXJPEGWorkOps> held(6);
    for (VXJPEGWorkOps& ops : held) {
        StockFactory(&ops, nullptr, nullptr);
        EXPECT_EQ(4u, ops.start(ops.context));
    }
    // Two equal contexts would mean that one pool had been handed to two holders at once.
    for (size_t i = 0; i < held.size(); ++i)
        for (size_t j = i + 1; j < held.size(); ++j) EXPECT_NE(held[i].context, held[j].context);
    EXPECT_EQ(baseline_ + 18, ThreadCount(baseline_ + 18));
    for (VXJPEGWorkOps& ops : held) ops.destroy(ops.context);
    EXPECT_EQ(4u, VXJPEGThreadPoolStockedForTesting());
    // Four stocked pools of three workers keep 12 of the 18 threads; the other two pools were
    // ended and their six threads joined.
    EXPECT_EQ(baseline_ + 12, ThreadCount(baseline_ + 12));
    // A pool of another size is not taken from the stock.
    const uint64_t before = Created();
    VXJPEGWorkOps other{};
    // One worker against the stocked three: start answers 2 lanes, one thread is created and the
    // stock stays at four.
    VXJPEGCreateStockedThreadPoolWithCount(&other, nullptr, 1);
    EXPECT_EQ(2u, other.start(other.context));
    EXPECT_EQ(before + 1, Created());
    EXPECT_EQ(4u, VXJPEGThreadPoolStockedForTesting());
    other.destroy(other.context);
    EXPECT_EQ(4u, VXJPEGThreadPoolStockedForTesting()) << "the stock is full";
    EXPECT_EQ(baseline_ + 12, ThreadCount(baseline_ + 12));
}

TEST_F(JPEGThreadPoolStock, CodecObjectsOnSeveralThreadsAtOnceEachGetTheirOwnPool) {
    const int width = 400, height = 64;
    const Bytes pixels = enctest::Photo(width, height, 3, 8);
    // Reference results made on one thread, against which the parallel rounds are checked.
    const Bytes jpeg = Encode(pixels, width, height);
    const Bytes expected = Decode(jpeg, width, height);
    constexpr int kThreads = 4;
    // One element per thread, written by that thread alone and read after the joins, so no lock is
    // needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                if (Decode(jpeg, width, height) != expected) ++mismatches[size_t(t)];
                if (Encode(pixels, width, height) != jpeg) ++mismatches[size_t(t)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, mismatches[size_t(t)]) << "thread " << t;
    EXPECT_LE(VXJPEGThreadPoolStockedForTesting(), 4u);
    // Each thread holds one codec object at a time, so at least one fit pool must have come back
    // by now, while the limit of four still holds.
    EXPECT_GE(VXJPEGThreadPoolStockedForTesting(), 1u);
}

// Each case spoils a pool in one way, then expects an empty stock and the baseline thread count
// after destroy. The cases share one codec run, so a pool wrongly kept by one would show in its
// own checks.
TEST_F(JPEGThreadPoolStock, PoolsUnfitForAnotherObjectAreEndedNotStocked) {
    struct Case {
        const char* what;
        int32_t failAtSlot;  // thread creation fails there (-1: never)
        bool start;
        bool openBatch;      // destroyed with an item outstanding
        bool endCodecFirst;  // the codec ended while the pool was held
    } const cases[] = {
        {"a thread could not be made", 1, true, false, false},
        {"never started", -1, false, false, false},
        {"destroyed with a batch open", -1, true, true, false},
        {"made before the codec's end", -1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before start, where the threads are made, and cleared right after it so that later
        // pools are unaffected.
        VXJPEGThreadPoolFailAtSlotForTesting(c.failAtSlot);
        VXJPEGWorkOps ops{};
        StockFactory(&ops, nullptr, nullptr);
        // Failing at slot 1 leaves the worker of slot 0 and the caller, so start answers 2; with
        // no failure it answers 4.
        if (c.start) EXPECT_EQ(c.failAtSlot < 0 ? 4u : uint32_t(c.failAtSlot) + 1, ops.start(ops.context));
        VXJPEGThreadPoolFailAtSlotForTesting(-1);
        uint64_t sum = 0;
        // No waitAll follows, so destroy meets an unfinished batch. It has to complete the item
        // before returning, since the item writes to sum on this stack frame.
        if (c.openBatch)
            ops.submit(ops.context, &sum, [](void* argument, uint32_t) -> int64_t {
                *static_cast<uint64_t*>(argument) = 42;
                return 1;
            });
        // The pool outlives the codec that made it and is destroyed before the restart, so it must
        // not turn up in the next codec's stock.
        if (c.endCodecFirst) {
            VXJPEGTerm();
            ops.destroy(ops.context);
            Restart(3);
        } else {
            ops.destroy(ops.context);
        }
        if (c.openBatch) EXPECT_EQ(42u, sum) << "the open batch was finished";
        EXPECT_EQ(0u, VXJPEGThreadPoolStockedForTesting());
        EXPECT_EQ(baseline_, ThreadCount(baseline_));
    }
    // A short pool still works with the workers it has.
    VXJPEGThreadPoolFailAtSlotForTesting(2);
    const int width = 640, height = 48;
    const Bytes pixels = enctest::Photo(width, height, 3, 5);
    const Bytes jpeg = Encode(pixels, width, height);
    VXJPEGThreadPoolFailAtSlotForTesting(-1);
    // Zero workers leave only the calling thread, which gives the reference for the encode done
    // with two of three workers.
    Restart(0);
    EXPECT_EQ(jpeg, Encode(pixels, width, height)) << "the same bytes as one lane";
}

}  // namespace
