// The thread's cache of decoded JBIG2Globals segments, seen through the
// images of Cos documents as a reader decodes them: a globals stream that
// several images share is parsed once per thread and document, the images
// come out as jbig2dec and the decoder without cache make them, entries go
// with their document, an edited globals stream is parsed again, threads
// keep their own entries, and refused allocations leave nothing behind.
// Skipped without the corpus or jbig2dec.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cos/CosJBIG2GlobalsCache.h"
#include "include/VornInit.h"
#include "support/KELifecycle.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cos/JBIG2SharedGlobals.h"

namespace {

using namespace sharedglobals;

class JBIG2GlobalsCache : public CosTest {
protected:
    void SetUp() override {
        CosTest::SetUp();
        std::string why;
        if (!LoadPages(&pages, &why)) GTEST_SKIP() << why;
    }

    // Three images over one globals stream: both pages, then the first
    // again.
    std::vector<CosObj> Images(_t_CosDoc* in, CosObj globals) {
        return {NewImage(in, pages.page[0], pages.expected[0], globals),
                NewImage(in, pages.page[1], pages.expected[1], globals),
                NewImage(in, pages.page[0], pages.expected[0], globals)};
    }
    const std::string& Expected(size_t image) const { return pages.rows[image == 1 ? 1 : 0]; }

    Pages pages;
};

TEST_F(JBIG2GlobalsCache, ImagesSharingGlobalsParseThemOnceAndDecodeAsWithout) {
    const CosObj globals = NewGlobals(doc, pages.globals);
    const std::vector<CosObj> images = Images(doc, globals);
    const ParseCounter parsed;
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(Decoded(images[i]) == Expected(i)) << round << i;
    EXPECT_EQ(1u, parsed());
    EXPECT_EQ(1u, CosJBIG2GlobalsCacheCount(doc));
    EXPECT_EQ(1u, CosJBIG2GlobalsCacheFilledCount(doc));

    // Another stream with the same bytes is another key: it is parsed once
    // of its own.
    const CosObj copy = NewGlobals(doc, pages.globals, "");
    const CosObj other = NewImage(doc, pages.page[1], pages.expected[1], copy);
    EXPECT_TRUE(Decoded(other) == pages.rows[1]);
    EXPECT_TRUE(Decoded(other) == pages.rows[1]);
    EXPECT_TRUE(Decoded(images[0]) == pages.rows[0]);
    EXPECT_EQ(2u, parsed());
    EXPECT_EQ(2u, CosJBIG2GlobalsCacheFilledCount(doc));
}

TEST_F(JBIG2GlobalsCache, EntriesGoWithTheirDocumentAndANewDocumentParsesAfresh) {
    const ParseCounter parsed;
    for (int run = 0; run < 2; ++run) {
        _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
        const std::vector<CosObj> images = Images(other, NewGlobals(other, pages.globals));
        for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(Decoded(images[i]) == Expected(i)) << run << i;
        EXPECT_EQ(1u, CosJBIG2GlobalsCacheFilledCount(other));
        // The fixture's document has none.
        EXPECT_EQ(0u, CosJBIG2GlobalsCacheCount(doc));
        CosDocClose(CosDocHandle(other));
        EXPECT_EQ(0u, CosJBIG2GlobalsCacheCount());
        EXPECT_EQ(uint32_t(run + 1), parsed());
    }
}

// A filter open while its entry is dropped keeps the segments it holds
// until it is closed. Filters opened together before the entry was filled
// look for segments at their first read: the first to read fills the
// entry, the others use it.
TEST_F(JBIG2GlobalsCache, OpenFiltersKeepTheirSegmentsWhileEntriesGo) {
    const std::vector<CosObj> images = Images(doc, NewGlobals(doc, pages.globals));
    auto read = [&](KEStm stm, size_t i) {
        std::string rows;
        char buffer[4096];
        for (int32_t n; (n = KEStmRead(buffer, 1, sizeof buffer, stm)) > 0;) rows.append(buffer, size_t(n));
        EXPECT_FALSE(stm->flags & KE_STM_FLAG_ERROR);
        KEStmClose(stm);
        return Masked(rows, pages.expected[i == 1 ? 1 : 0].w);
    };

    const ParseCounter parsed;
    KEStm first = CosStreamOpen(images[0], kCosStreamDecoded);
    KEStm second = CosStreamOpen(images[1], kCosStreamDecoded);
    EXPECT_TRUE(read(second, 1) == Expected(1));
    EXPECT_TRUE(read(first, 0) == Expected(0));
    EXPECT_EQ(1u, parsed());
    EXPECT_EQ(1u, CosJBIG2GlobalsCacheCount(doc));
    EXPECT_EQ(1u, CosJBIG2GlobalsCacheFilledCount(doc));

    KEStm held = CosStreamOpen(images[2], kCosStreamDecoded);
    CosJBIG2GlobalsCacheDropDoc(doc);
    EXPECT_EQ(0u, CosJBIG2GlobalsCacheCount());
    EXPECT_TRUE(read(held, 2) == Expected(2));
    EXPECT_EQ(1u, parsed());

    // Dropped before its first read, an entry that was empty is not filled
    // any more: the next image parses again.
    held = CosStreamOpen(images[0], kCosStreamDecoded);
    CosJBIG2GlobalsCacheDropAll();
    EXPECT_TRUE(read(held, 0) == Expected(0));
    EXPECT_EQ(2u, parsed());
    EXPECT_EQ(0u, CosJBIG2GlobalsCacheCount());
    EXPECT_TRUE(Decoded(images[1]) == Expected(1));
    EXPECT_EQ(3u, parsed());
    EXPECT_EQ(1u, CosJBIG2GlobalsCacheFilledCount(doc));
}

// Edits of the globals stream's dictionary change what it decodes to: each
// edit makes the next image parse the globals again, as the stream is now.
TEST_F(JBIG2GlobalsCache, AnEditedGlobalsStreamIsNotServedStale) {
    const CosObj globals = NewGlobals(doc, pages.globals, "ASCIIHexDecode");
    const std::vector<CosObj> images = Images(doc, globals);
    const CosObj dict = CosStreamDict(globals);
    const ParseCounter parsed;
    EXPECT_TRUE(Decoded(images[0]) == Expected(0));
    EXPECT_EQ(1u, parsed());

    // Without its filter the globals are hexadecimal text, no segments.
    CosDictRemoveByString(dict, "Filter");
    EXPECT_TRUE(Decoded(images[1]).empty());
    EXPECT_EQ(2u, parsed());
    EXPECT_EQ(0u, CosJBIG2GlobalsCacheFilledCount(doc));

    CosDictPutByString(dict, "Filter", CosNewNameFromString(doc, 0, "ASCIIHexDecode"));
    for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(Decoded(images[i]) == Expected(i)) << i;
    EXPECT_EQ(3u, parsed());
    EXPECT_EQ(1u, CosJBIG2GlobalsCacheCount(doc));

    // An entry the stream's decoding does not depend on still changes it.
    CosDictPutByString(dict, "Note", CosNewInteger(doc, 0, 1));
    EXPECT_TRUE(Decoded(images[2]) == Expected(2));
    EXPECT_EQ(4u, parsed());
    EXPECT_EQ(1u, CosJBIG2GlobalsCacheCount(doc));
}

// Images with globals streams of their own: the thread keeps the segments
// of the most recently used few, and every image still decodes.
TEST_F(JBIG2GlobalsCache, ManyGlobalsStreamsKeepOnlyTheRecentOnes) {
    std::vector<CosObj> images;
    for (int i = 0; i < 20; ++i) images.push_back(NewImage(doc, pages.page[i % 2], pages.expected[i % 2],
                                                           NewGlobals(doc, pages.globals, "")));
    const ParseCounter parsed;
    for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(Decoded(images[i]) == pages.rows[i % 2]) << i;
    EXPECT_EQ(20u, parsed());
    const uint32_t kept = CosJBIG2GlobalsCacheFilledCount(doc);
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 20u);
    // The last image's globals are among those kept.
    EXPECT_TRUE(Decoded(images.back()) == pages.rows[1]);
    EXPECT_EQ(20u, parsed());
}

// Each thread parses the globals of its own documents and keeps its own
// entries; a thread's end drops them (also those of a document it left
// open) and leaves the others' alone.
TEST_F(JBIG2GlobalsCache, ThreadsKeepTheirOwnEntries) {
    const std::vector<CosObj> mine = Images(doc, NewGlobals(doc, pages.globals));
    const ParseCounter parsed;
    EXPECT_TRUE(Decoded(mine[0]) == Expected(0));

    constexpr int kThreads = 2;
    std::barrier<> decodedAll(kThreads);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (VornInit(nullptr) != 0) return;
            _t_CosDoc* own = CosDocCheck(CosDocCreate(0));
            const std::vector<CosObj> images = Images(own, NewGlobals(own, pages.globals));
            const ParseCounter threadParsed;
            bool ok = true;
            for (int round = 0; round < 2; ++round)
                for (size_t i = 0; i < images.size(); ++i) ok = ok && Decoded(images[i]) == Expected(i);
            // Every thread has decoded before any looks at its counts.
            decodedAll.arrive_and_wait();
            ok = ok && threadParsed() == 1 && CosJBIG2GlobalsCacheCount() == 1 &&
                 CosJBIG2GlobalsCacheFilledCount(own) == 1;
            if (t == 0) CosDocClose(CosDocHandle(own));
            VornTerm();
            ok = ok && CosJBIG2GlobalsCacheCount() == 0;
            if (ok) ++good;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(kThreads, good.load());

    EXPECT_EQ(1u, CosJBIG2GlobalsCacheCount());
    EXPECT_TRUE(Decoded(mine[1]) == Expected(1));
    EXPECT_EQ(1u, parsed());
}

// Client memory procedures that count the calls and live blocks of a run
// and refuse one call of it.
struct Heap {
    std::atomic<long> calls{0};
    std::atomic<long> refuseAt{0};
    std::atomic<bool> refused{false};
    std::atomic<long long> blocks{0};
};
Heap g_heap;
constexpr size_t kHeader = 16;

bool RefuseThisCall() {
    const long call = ++g_heap.calls;
    if (g_heap.refuseAt == 0 || call != g_heap.refuseAt) return false;
    g_heap.refused = true;
    return true;
}
void* HeapMalloc(void*, size_t size) {
    if (RefuseThisCall()) return nullptr;
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    ++g_heap.blocks;
    return block + kHeader;
}
void* HeapRealloc(void*, void* block, size_t size) {
    if (RefuseThisCall()) return nullptr;
    if (!block) {
        auto* fresh = static_cast<char*>(std::malloc(size + kHeader));
        if (fresh) ++g_heap.blocks;
        return fresh ? fresh + kHeader : nullptr;
    }
    auto* moved = static_cast<char*>(std::realloc(static_cast<char*>(block) - kHeader, size + kHeader));
    return moved ? moved + kHeader : nullptr;
}
void HeapFree(void*, void* block) {
    if (!block) return;
    --g_heap.blocks;
    std::free(static_cast<char*>(block) - kHeader);
}

class JBIG2GlobalsCacheMemory : public ::testing::Test {
protected:
    void SetUp() override {
        if (VornInitCount() != 0) GTEST_SKIP() << "memory procedures can only be installed by a first VornInit";
        procs = KEMemProcs{HeapMalloc, HeapRealloc, HeapFree, nullptr, nullptr};
        VornInitData data{};
        data.memProcs = &procs;
        ASSERT_EQ(0, VornInit(&data));
        initialised = true;
        std::string why;
        if (!LoadPages(&pages, &why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        if (initialised) VornTerm();
    }

    // One run: a document with three images over one globals stream is
    // made, then each image is decoded while call refuseAt of the decoding
    // (0: none) is refused, then the document is closed. The images that
    // decoded (each right or not at all), the globals parsed, and the calls
    // the decoding made.
    struct Run {
        KEErrorCode code = 0;
        int decoded = 0;
        bool wrong = false;
        uint32_t parsed = 0;
        long calls = 0;
        long firstCalls = 0;  // of the first image
        bool refused = false;
    };
    Run Once(long refuseAt) {
        Run run;
        _t_CosDoc* doc = nullptr;
        std::vector<CosObj> images;
        run.code = KECatchRaise([&] {
            doc = CosDocCheck(CosDocCreate(0));
            const CosObj globals = NewGlobals(doc, pages.globals);
            for (int i : {0, 1, 0}) images.push_back(NewImage(doc, pages.page[i], pages.expected[i], globals));
        });
        if (run.code != 0) return run;
        const ParseCounter parsed;
        g_heap.calls = 0;
        g_heap.refused = false;
        g_heap.refuseAt = refuseAt;
        for (size_t n = 0; n < images.size(); ++n) {
            const std::string got = Decoded(images[n]);
            if (got.empty()) continue;
            ++run.decoded;
            run.wrong = run.wrong || got != pages.rows[n == 1 ? 1 : 0];
            if (n == 0) run.firstCalls = g_heap.calls;
        }
        g_heap.refuseAt = 0;
        run.refused = g_heap.refused;
        run.calls = g_heap.calls;
        run.parsed = parsed();
        CosDocClose(CosDocHandle(doc));
        return run;
    }

    Pages pages;
    KEMemProcs procs{};
    bool initialised = false;
};

// Calls of the decoding refused one at a time: every call in the opening
// of the first image's filters (where its cache entry is made), then every
// third call to the end of its decoding (its globals read and kept), then
// every seventh (the images that use the kept segments). A refused run
// decodes each image right or not at all; nothing is left once the
// document is closed, and the next run parses the globals once again.
TEST_F(JBIG2GlobalsCacheMemory, RefusedAllocationsLeaveNothingBehind) {
    // The first run sets up what the library keeps for good.
    Run run = Once(0);
    ASSERT_EQ(0, run.code);
    const long long blocks = g_heap.blocks;
    run = Once(0);
    ASSERT_EQ(0, run.code);
    ASSERT_EQ(3, run.decoded);
    ASSERT_EQ(1u, run.parsed);
    ASSERT_EQ(blocks, g_heap.blocks.load());
    const long total = run.calls;
    const long first = run.firstCalls;
    ASSERT_GT(first, 0);
    int refusals = 0;
    for (long n = 1; n <= total * 2 + 50; n += n < 40 ? 1 : (n < first ? 3 : 7)) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) + " refused");
        run = Once(n);
        if (!run.refused) break;
        ++refusals;
        EXPECT_EQ(0, run.code);
        EXPECT_FALSE(run.wrong);
        EXPECT_EQ(0u, CosJBIG2GlobalsCacheCount());
        EXPECT_EQ(blocks, g_heap.blocks.load());
        // The next run goes as though nothing had happened.
        if (refusals % 8 == 0) {
            run = Once(0);
            EXPECT_EQ(0, run.code);
            EXPECT_EQ(3, run.decoded);
            EXPECT_FALSE(run.wrong);
            EXPECT_EQ(1u, run.parsed);
            EXPECT_EQ(blocks, g_heap.blocks.load());
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(refusals, 0);
    run = Once(0);
    EXPECT_EQ(3, run.decoded);
    EXPECT_FALSE(run.wrong);
    EXPECT_EQ(1u, run.parsed);
}

}  // namespace
