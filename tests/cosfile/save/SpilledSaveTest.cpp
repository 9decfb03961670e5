// A full save of a document whose objects wait in the cache file writes the
// same bytes as the save of the same document held in memory: the marking
// walk reads spilled containers from their records, and objects read back
// and spilled again unchanged keep their records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cos/CacheFileMgr.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosGlobals.h"
#include "cos/CosObjAPI.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosSpillRecord.h"
#include "cos/CosStorage.h"
#include "cosfile/save/OrphanDetector.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveTestSupport.h"
#include "tests/cosfile/save/SpillEverything.h"

namespace savetest {
namespace {

// Every object reachable from the trailer, loaded.
void LoadAll(_t_CosDoc* doc) {
    std::vector<CosObj> todo = {doc->root, doc->info};
    std::set<uint64_t> seen;
    while (!todo.empty()) {
        const CosObj obj = todo.back();
        todo.pop_back();
        if (!CosHandleIsDocObj(obj)) continue;
        uint64_t key;
        memcpy(&key, &obj, sizeof key);
        if (!seen.insert(key).second) continue;
        CosObj walked = obj;
        if (CosObjGetType(obj) == kCosStream) walked = CosStreamDict(obj);
        CosObjEnum(walked, [](CosObj, CosObj value, void* data) -> KEBool16 {
            static_cast<std::vector<CosObj>*>(data)->push_back(value);
            return 1;
        }, &todo);
        if (CosObjGetType(obj) == kCosStream) todo.push_back(walked);
    }
}

// What a full save of doc into a new RAM file raises (0 when it succeeds).
KEErrorCode FullSaveError(_t_CosDoc* doc) {
    tams::ke::File file = tams::ke::File::FromPathName(
        tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName()),
        KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, false);
    KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
    return KECatchRaise([&] {
        CosDocSave(doc, file.GetKEFile(), COS_SAVE_FULL | COS_SAVE_COPY, nullptr, CosSaveCryptInfo(), &monitor,
                   nullptr, nullptr);
    });
}

using SpilledSave = LibraryTest;

TEST_F(SpilledSave, BuiltDocumentSavesTheSameWhenEverythingIsSpilled) {
    pdftest::PdfBuilder builder;
    builder.bodies = {
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests [(a) 4 0 R (b) [3 0 R /XYZ null null 0]] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Shared 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> "
        "/Annots [<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>] >>",
        "[3 0 R /FitH 700]",
        "<< /Length 8 0 R >>\nstream\nBT /F1 12 Tf (hello) Tj ET\nendstream",
        "<< /Cycle 2 0 R /Text (some bytes) /Hex <00FF> /Deep [[[1 2 [3 << /X 6 0 R >>]]]] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Weak 6 0 R >>",
        "27",
    };
    const std::string text = builder.Build();
    std::string saved[2];
    for (int spill = 0; spill < 2; ++spill) {
        _t_CosDoc* doc = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] { doc = CosDocOpenFromStream(syntaxtest::Reader(text)); }));
        LoadAll(doc);
        // A weak entry keeps its container on the usual way.
        CosDictSetWeakByString(doc->fileContext->GetEntry(7)->GetMaster(), "Weak", 1);
        if (spill) {
            // Read back and spilled again: some records are written twice.
            EXPECT_GT(SpillEverything(doc), 10u);
            LoadAll(doc);
            EXPECT_GT(SpillEverything(doc), 5u);
        }
        saved[spill] = SaveCopyToRam(doc, COS_SAVE_KEEP_XREF);
        CosDocFree(doc);
    }
    EXPECT_FALSE(saved[0].empty());
    EXPECT_EQ(saved[0], saved[1]);
}

// A key read from a file as an extended name packs as an atom once that
// atom exists: the dictionary has not changed, and the record it was read
// back from still holds it.
TEST_F(SpilledSave, AKeyThatBecomesAnAtomLeavesItsDictionaryUnchanged) {
    const char* key = "SpilledSaveKeyNotYetAnAtom";
    KEAtom atom = kKEAtomNone;
    ASSERT_FALSE(KEAtomExistsForString(key, &atom));
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /SpilledSaveKeyNotYetAnAtom 7 >>"};
    _t_CosDoc* doc = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { doc = CosDocOpenFromStream(syntaxtest::Reader(builder.Build())); }));
    const CosObj dict = doc->fileContext->GetEntry(1)->GetMaster();
    ASSERT_EQ(kCosDict, CosObjGetType(dict));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_EQ(2, CosDictCount(dict));
    ASSERT_FALSE(KEAtomExistsForString(key, &atom));
    atom = KEAtomFromString(key);
    // Spilled again unchanged: nothing is written.
    const uint64_t end = doc->storage->CacheManager()->end;
    ASSERT_TRUE(CosSpillObjectNow(dict));
    EXPECT_EQ(end, doc->storage->CacheManager()->end);
    EXPECT_EQ(7, CosIntegerValue(CosDictGet(dict, atom)));
    EXPECT_EQ(2, CosDictCount(dict));
    CosDocFree(doc);
}

TEST_F(SpilledSave, MarkingWalksSpilledStreamsWithoutRebuildingThem) {
    // Object 7 is reached only through the dictionary of stream 5, and
    // object 8 only through that of stream 6 (whose length is direct).
    pdftest::PdfBuilder builder;
    builder.bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 6 0 R] >>",
        "3",
        "<< /Length 4 0 R /Extra 7 0 R >>\nstream\nq Q\nendstream",
        "<< /Length 3 /Extra [8 0 R] >>\nstream\nq Q\nendstream",
        "(only through stream 5)",
        "<< /Only (through stream 6) >>",
    };
    const std::string text = builder.Build();
    std::string saved[2];
    for (int spill = 0; spill < 2; ++spill) {
        SCOPED_TRACE(spill ? "spilled" : "in memory");
        _t_CosDoc* doc = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] { doc = CosDocOpenFromStream(syntaxtest::Reader(text)); }));
        LoadAll(doc);
        const CosObj streams[] = {doc->fileContext->GetEntry(5)->GetMaster(),
                                  doc->fileContext->GetEntry(6)->GetMaster()};
        // Every object in memory, then (in the second round) in the cache file.
        for (uint32_t n = 1; n <= 8; ++n) (void)CosObjGetType(doc->fileContext->GetEntry(n)->GetMaster());
        if (spill) EXPECT_GT(SpillEverything(doc), 8u);
        // A walk that missed a stream's dictionary would find orphans.
        bool orphans = true;
        ASSERT_EQ(0, KECatchRaise([&] { orphans = CosDocHasOrphans(doc); }));
        EXPECT_FALSE(orphans);
        for (const CosObj stream : streams) EXPECT_EQ(spill != 0, CosSpillIsSpilled(stream));
        saved[spill] = SaveCopyToRam(doc, COS_SAVE_KEEP_XREF);
        if (spill) {
            // A stream record that does not read back takes the usual way,
            // which reports it.
            SpillEverything(doc);
            ASSERT_TRUE(CosSpillIsSpilled(streams[1]));
            ASSERT_TRUE(CosSpillAlterRecord(streams[1], 3, 0x01, false));
            EXPECT_EQ(kCosErrBadSpillRecord, FullSaveError(doc));
        }
        CosDocFree(doc);
    }
    EXPECT_NE(std::string::npos, saved[0].find("(only through stream 5)"));
    EXPECT_NE(std::string::npos, saved[0].find("(through stream 6)"));
    EXPECT_EQ(saved[0], saved[1]);
}

// The marking passes over a spilled array of numbers without reading it;
// the save still reads it when it writes it, and a damaged record fails the
// save there.
TEST_F(SpilledSave, ADamagedRecordTheMarkingPassesOverStillFailsTheSave) {
    pdftest::PdfBuilder builder;
    builder.bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
    };
    const std::string text = builder.Build();
    _t_CosDoc* doc = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { doc = CosDocOpenFromStream(syntaxtest::Reader(text)); }));
    LoadAll(doc);
    const CosObj box = CosDictGetByString(doc->fileContext->GetEntry(3)->GetMaster(), "MediaBox");
    ASSERT_EQ(kCosArray, CosObjGetType(box));
    const std::string clean = SaveCopyToRam(doc, COS_SAVE_FULL);
    EXPECT_NE(std::string::npos, clean.find("[0 0 612 792]"));
    SpillEverything(doc);
    ASSERT_TRUE(CosSpillHoldsNoObjects(box));
    EXPECT_EQ(clean, SaveCopyToRam(doc, COS_SAVE_FULL));
    SpillEverything(doc);
    ASSERT_TRUE(CosSpillHoldsNoObjects(box));
    ASSERT_TRUE(CosSpillAlterRecord(box, 3, 0x01, false));
    EXPECT_EQ(kCosErrBadSpillRecord, FullSaveError(doc));
    CosDocFree(doc);
}

TEST_F(SpilledSave, CorpusFilesSaveTheSameWithTheSmallestBudget) {
    // A few unencrypted files with classic tables and object streams.
    const std::string corpus = qpdf_oracle::CorpusDir();
    std::vector<std::string> files;
    int tables = 0, streams = 0;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (cols.size() < 12 || cols[0].rfind("pdf/real/", 0) != 0 || cols[6] != "ok" || !cols[5].empty() ||
            cols[4].find("encrypt") != std::string::npos)
            continue;
        const long long bytes = std::atoll(cols[11].c_str());
        if (bytes < 100000 || bytes > 1000000) continue;
        int& count = cols[4].find("object-streams") != std::string::npos ? streams : tables;
        if (count >= 2) continue;
        ++count;
        files.push_back(corpus + "/" + cols[0]);
    }
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::string saved[2];
        for (int budget = 0; budget < 2; ++budget) {
            // A second document holding more than the whole budget keeps
            // the thread over it: the file's objects spill at every growth.
            CosDoc filler = nullptr;
            if (budget) {
                CosSetObjCacheBudget(0);
                filler = CosDocCreate(0);
                const std::string big(3 * 1048576, 'f');
                CosNewString(filler, 1, big.data(), int32_t(big.size()));
            }
            const KEErrorCode code = WithDocAt(path, [&](_t_CosDoc* doc) {
                LoadAll(doc);
                saved[budget] = SaveCopyToRam(doc, 0);
            });
            if (filler) CosDocClose(filler);
            CosSetObjCacheBudget(int32_t(kCosDefaultDocBudget));
            ASSERT_EQ(0, code) << std::hex << code;
        }
        EXPECT_GT(saved[0].size(), 1000u);
        EXPECT_TRUE(saved[0] == saved[1]) << "the saves differ";
    }
}

}  // namespace
}  // namespace savetest
