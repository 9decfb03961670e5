// Object streams compressed on a worker while the next one is built: the
// packer's output is the in-thread compression's byte for byte, a job that
// fails leaves the stream to the incremental way, and a maker or packer
// dropped with a job in flight waits for it and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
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
    EXPECT_FALSE(packer.Wait(&block, &size)) << "no job";
    for (const size_t length : {size_t(0), size_t(1), size_t(5000), size_t(3) << 20}) {
        SCOPED_TRACE(length);
        const std::string input = Bytes(length);
        const auto* in = reinterpret_cast<const uint8_t*>(input.data());
        uint8_t* expected = nullptr;
        size_t expectedSize = 0;
        ASSERT_TRUE(KEFlateDeflateWhole(in, input.size(), 6, &expected, &expectedSize));
        KEMemPtr<uint8_t> expectedOwned(expected);
        ASSERT_TRUE(packer.Start(in, input.size(), 6));
        EXPECT_TRUE(packer.Busy());
        EXPECT_FALSE(packer.Start(in, input.size(), 6)) << "one job at a time";
        ASSERT_TRUE(packer.Wait(&block, &size));
        KEMemPtr<uint8_t> owned(block);
        EXPECT_FALSE(packer.Busy());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(expected), expectedSize),
                  std::string(reinterpret_cast<char*>(block), size));
        // A failed job gives nothing; the next works again.
        packer.FailNextJob();
        ASSERT_TRUE(packer.Start(in, input.size(), 6));
        EXPECT_FALSE(packer.Wait(&block, &size));
        EXPECT_EQ(nullptr, block);
    }
    // Dropped with a job in flight (its data outliving it): waited for,
    // its block freed.
    const std::string input = Bytes(1 << 20);
    ObjStmPacker dropped;
    ASSERT_TRUE(dropped.Start(reinterpret_cast<const uint8_t*>(input.data()), input.size(), 6));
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
    // Not handed over (a job in flight already): EndPacking does it all.
    {
        ObjStmMaker busy(doc_);
        fill(busy);
        ASSERT_TRUE(busy.BeginPacking(packer));
        ObjStmMaker maker(doc_);
        fill(maker);
        EXPECT_FALSE(maker.BeginPacking(packer));
        EXPECT_EQ(decoded, Decoded(maker.EndPacking()));
        EXPECT_EQ(Raw(finished), Raw(busy.EndPacking()));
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
