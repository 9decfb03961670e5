// Object streams compressed on a worker while the next ones are built: the
// packer's output is the in-thread compression's byte for byte, a job that
// fails leaves the stream to the incremental way, and a maker or packer
// dropped with jobs in flight waits for them and leaves nothing behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosScalars.h"
#include "cosfile/save/ObjStmMaker.h"
#include "cosfile/save/ObjStmPacker.h"
#include "filters/KEFlateWhole.h"
#include "support/KEMem.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {
namespace {

std::string Decoded(CosObj stream) {
    KEIOStmPtr data;
    return syntaxtest::ReadAll(CosStreamOpenStm(data, stream, kCosStreamDecoded));
}

std::string Raw(CosObj stream) {
    KEIOStmPtr data;
    return syntaxtest::ReadAll(CosStreamOpenStm(data, stream, kCosStreamRaw));
}

std::string Bytes(size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 13) % 26);
    return text;
}

using ObjStmPackerTest = LibraryTest;

TEST_F(ObjStmPackerTest, JobsGiveTheInThreadBytesAndFailuresGiveNothing) {
    ObjStmPacker packer;
    uint8_t* block = nullptr;
    size_t size = 0;
    EXPECT_FALSE(packer.Wait(0, &block, &size)) << "no job";
    EXPECT_FALSE(packer.Wait(-1, &block, &size));
    EXPECT_FALSE(packer.Wait(ObjStmPacker::kJobSlots, &block, &size));
    const size_t lengths[] = {0, 1, 5000, size_t(3) << 20};
    std::vector<std::string> inputs;
    std::vector<std::string> expected;
    for (const size_t length : lengths) {
        inputs.push_back(Bytes(length));
        uint8_t* deflated = nullptr;
        size_t deflatedSize = 0;
        ASSERT_TRUE(KEFlateDeflateWhole(reinterpret_cast<const uint8_t*>(inputs.back().data()), length, 6, &deflated,
                                        &deflatedSize));
        expected.emplace_back(reinterpret_cast<char*>(deflated), deflatedSize);
        KEMemFree(deflated);
    }
    auto start = [&](size_t input) {
        return packer.Start(reinterpret_cast<const uint8_t*>(inputs[input].data()), inputs[input].size(), 6);
    };
    // Rounds of jobs in flight together, every slot taken, waited for in
    // other orders than they were started; a failed job gives nothing and
    // its slot serves again.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::pair<int, size_t>> jobs;
        for (int k = 0; k < ObjStmPacker::kJobSlots; ++k) {
            const size_t input = size_t(round + k) % inputs.size();
            if (k == round % ObjStmPacker::kJobSlots) packer.FailNextJob();
            const int job = start(input);
            ASSERT_GE(job, 0);
            jobs.push_back({job, k == round % ObjStmPacker::kJobSlots ? SIZE_MAX : input});
        }
        EXPECT_TRUE(packer.Busy());
        EXPECT_EQ(-1, start(0)) << "every slot taken";
        if (round % 2) std::reverse(jobs.begin(), jobs.end());
        for (const auto& [job, input] : jobs) {
            const bool packed = packer.Wait(job, &block, &size);
            KEMemPtr<uint8_t> owned(block);
            if (input == SIZE_MAX) {
                EXPECT_FALSE(packed);
                EXPECT_EQ(nullptr, block);
                continue;
            }
            ASSERT_TRUE(packed);
            EXPECT_EQ(expected[input], std::string(reinterpret_cast<char*>(block), size));
            EXPECT_FALSE(packer.Wait(job, &block, &size)) << "waited for already";
        }
        EXPECT_FALSE(packer.Busy());
    }
    // Dropped with jobs in flight (their data outliving it): waited for,
    // their blocks freed.
    const std::string input = Bytes(1 << 20);
    ObjStmPacker dropped;
    ASSERT_GE(dropped.Start(reinterpret_cast<const uint8_t*>(input.data()), input.size(), 6), 0);
    ASSERT_GE(dropped.Start(reinterpret_cast<const uint8_t*>(input.data()), input.size() / 2, 6), 0);
}

// Threads of this process.
size_t ThreadCount() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return count;
}

// The first KB of a save are compressed on its own thread: jobs as small
// as a small file's object streams start no worker (its start and end cost
// more than they do), and the worker starts once more has come. Both ways
// give the in-thread bytes.
TEST_F(ObjStmPackerTest, ASmallSaveStartsNoThread) {
    const std::string small = Bytes(20000);
    const std::string large = Bytes(size_t(1) << 20);
    auto deflated = [](const std::string& input) {
        uint8_t* block = nullptr;
        size_t size = 0;
        EXPECT_TRUE(KEFlateDeflateWhole(reinterpret_cast<const uint8_t*>(input.data()), input.size(), 6, &block, &size));
        KEMemPtr<uint8_t> owned(block);
        return std::string(reinterpret_cast<char*>(block), size);
    };
    auto take = [](ObjStmPacker& packer, int job) {
        uint8_t* block = nullptr;
        size_t size = 0;
        EXPECT_TRUE(packer.Wait(job, &block, &size));
        KEMemPtr<uint8_t> owned(block);
        return std::string(reinterpret_cast<char*>(block), size);
    };
    const size_t before = ThreadCount();
    ASSERT_GT(before, 0u);
    ObjStmPacker packer;
    int jobs[3];
    for (int& job : jobs) {
        job = packer.Start(reinterpret_cast<const uint8_t*>(small.data()), small.size(), 6);
        ASSERT_GE(job, 0);
    }
    EXPECT_EQ(before, ThreadCount()) << "three small jobs start no thread";
    for (const int job : jobs) EXPECT_EQ(deflated(small), take(packer, job));
    const int big = packer.Start(reinterpret_cast<const uint8_t*>(large.data()), large.size(), 6);
    ASSERT_GE(big, 0);
    EXPECT_EQ(before + 1, ThreadCount()) << "more than the first KB go to the worker";
    EXPECT_EQ(deflated(large), take(packer, big));
}

class ObjStmPackingTest : public SaveTest {};

TEST_F(ObjStmPackingTest, PackedOnTheWorkerAsFinishPacksAndFailuresTakeTheIncrementalWay) {
    OpenObjects(1);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    const std::string text = Bytes(40000);
    std::vector<CosObj> members;
    for (int i = 0; i < 20; ++i) members.push_back(CosNewString(doc_, 1, text.data(), int32_t(text.size()) - i));
    members.push_back(CosNewInteger(doc_, 1, 42));
    auto fill = [&](ObjStmMaker& maker) {
        for (const CosObj member : members) maker.AddObject(member);
    };
    ObjStmMaker reference(doc_);
    fill(reference);
    const CosObj finished = reference.Finish();
    const std::string decoded = Decoded(finished);
    ASSERT_GT(decoded.size(), 20u * 39000u);

    ObjStmPacker packer;
    // A job that fails leaves the stream to Finish's other ways, which
    // give the same bytes.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "worker failed" : "packed on the worker");
        ObjStmMaker maker(doc_);
        fill(maker);
        if (fail) packer.FailNextJob();
        ASSERT_TRUE(maker.BeginPacking(packer));
        // The next stream is built meanwhile.
        ObjStmMaker next(doc_);
        fill(next);
        const CosObj stream = maker.EndPacking();
        EXPECT_FALSE(packer.Busy());
        EXPECT_EQ(decoded, Decoded(stream));
        EXPECT_TRUE(Raw(finished) == Raw(stream));
        EXPECT_EQ(int64_t(Raw(stream).size()), CosInteger64Value(CosDictGetByString(CosStreamDict(stream), "Length")));
        for (const char* key : {"First", "N"})
            EXPECT_EQ(CosInteger64Value(CosDictGetByString(CosStreamDict(finished), key)),
                      CosInteger64Value(CosDictGetByString(CosStreamDict(stream), key)))
                << key;
    }
    // Not handed over (every slot in flight already): EndPacking does it
    // all. The makers in flight complete in any order.
    {
        std::vector<std::unique_ptr<ObjStmMaker>> busy;
        for (int k = 0; k < ObjStmPacker::kJobSlots; ++k) {
            busy.push_back(std::make_unique<ObjStmMaker>(doc_));
            fill(*busy.back());
            ASSERT_TRUE(busy.back()->BeginPacking(packer));
        }
        ObjStmMaker maker(doc_);
        fill(maker);
        EXPECT_FALSE(maker.BeginPacking(packer));
        EXPECT_EQ(decoded, Decoded(maker.EndPacking()));
        for (auto k = busy.rbegin(); k != busy.rend(); ++k) EXPECT_EQ(Raw(finished), Raw((*k)->EndPacking()));
    }
    // Without the first half, the second is Finish.
    {
        ObjStmMaker maker(doc_);
        fill(maker);
        EXPECT_EQ(Raw(finished), Raw(maker.EndPacking()));
    }
    // A maker dropped with its job in flight waits for it.
    {
        ObjStmMaker dropped(doc_);
        fill(dropped);
        ASSERT_TRUE(dropped.BeginPacking(packer));
    }
    EXPECT_FALSE(packer.Busy());
}

using ObjStmPipeSave = LibraryTest;

TEST_F(ObjStmPipeSave, SavesCancelledWhileStreamsAreBuiltRaiseAndLeaveNothing) {
    // A file with object streams: its members are packed again, with a
    // stream in flight at most points of the save.
    const std::string corpus = qpdf_oracle::CorpusDir();
    std::string path;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (cols.size() < 12 || cols[0].rfind("pdf/real/", 0) != 0 || cols[6] != "ok" || !cols[5].empty() ||
            cols[4].find("encrypt") != std::string::npos || cols[4].find("object-streams") == std::string::npos)
            continue;
        const long long bytes = std::atoll(cols[11].c_str());
        if (bytes < 100000 || bytes > 1000000) continue;
        path = corpus + "/" + cols[0];
        break;
    }
    if (path.empty()) GTEST_SKIP() << "no corpus";
    SCOPED_TRACE(path);
    // The steps of a whole save, counted by a cancel procedure that never
    // cancels; then saves cancelled at points spread over them.
    std::string whole;
    int steps = 0;
    KEErrorCode code = WithDocAt(path, [&](_t_CosDoc* doc) {
        int left = 1 << 30;
        whole = SaveCopyToRam(doc, 0);
        tams::ke::File file = tams::ke::File::FromPathName(
            tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName()),
            KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, false);
        KEProgressMonitorC monitor(nullptr, nullptr, CancelAfter, &left, kCosErrSaveCancelled);
        CosDocSave(doc, file.GetKEFile(), COS_SAVE_FULL | COS_SAVE_COPY, nullptr, CosSaveCryptInfo(), &monitor,
                   nullptr, nullptr);
        steps = (1 << 30) - left;
    });
    ASSERT_EQ(0, code) << std::hex << code;
    ASSERT_GT(whole.size(), 1000u);
    ASSERT_GT(steps, 8);
    code = WithDocAt(path, [&](_t_CosDoc* doc) {
        for (int eighth = 1; eighth < 8; ++eighth) {
            const int after = steps * eighth / 8;
            SCOPED_TRACE(after);
            tams::ke::File file = tams::ke::File::FromPathName(
                tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName()),
                KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, false);
            int left = after;
            KEProgressMonitorC monitor(nullptr, nullptr, CancelAfter, &left, kCosErrSaveCancelled);
            EXPECT_EQ(kCosErrSaveCancelled, KECatchRaise([&] {
                          CosDocSave(doc, file.GetKEFile(), COS_SAVE_FULL | COS_SAVE_COPY, nullptr,
                                     CosSaveCryptInfo(), &monitor, nullptr, nullptr);
                      }));
        }
        // The document still saves afterwards (SaveCopyToRam checks the
        // code); a save after the first raises the version and packs
        // differently, so only the start of the file is compared.
        const std::string again = SaveCopyToRam(doc, 0);
        EXPECT_GT(again.size(), 1000u);
        EXPECT_EQ(whole.substr(0, 5), again.substr(0, 5));
    });
    EXPECT_EQ(0, code) << std::hex << code;
}

}  // namespace
}  // namespace savetest
