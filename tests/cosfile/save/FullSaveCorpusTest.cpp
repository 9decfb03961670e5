// Corpus documents saved in full through the save driver, each way a full
// save can be written: classic table, one pass, cross-reference stream
// with object streams, hybrid. Each written file must pass qpdf --check
// and read back through the library with every object it holds equal to
// the source's object of the same number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cos/CosCollection.h"
#include "cos/CosDocHandle.h"
#include "cos/CosCollectionAPI.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/save/CosSaveDriver.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/SaveWays.h"

namespace savetest {
namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;




const char* const kFiles[] = {
    "pdf/real/groff/penguin.pdf",
    "pdf/real/php-tcpdf/example_012.pdf",
    "pdf/made/reportlab-form.pdf",
    "pdf/real/texlive-xetex/awesomebox.pdf",
    "pdf/real/qtpdf5-examples/test.pdf",
};


_t_CosDoc* OpenDoc(KEFile file) {
    KEIOStmPtr stream;
    CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
    return CosDocOpenFromStream(stream);
}

class FullSaveCorpus : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        char pattern[] = "/tmp/sorvik-fullsave-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }



    // Every object of the written file equals the source's of the same
    // number; returns how many were compared.
    size_t CompareReadBack(_t_CosDoc* doc, const std::string& written) {
        KEFile file = syntaxtest::OpenPath(written, KE_FILE_MODE_READ);
        if (!file) return 0;
        _t_CosDoc* back = nullptr;
        size_t compared = 0;
        const KEErrorCode code = KECatchRaise([&] {
            back = OpenDoc(file);
            std::string where = "root";
            EXPECT_TRUE(DeepEqual(doc->root, back->root, 1, where)) << where;
            CosFileContext* context = back->fileContext;
            for (uint32_t n = 1; n <= context->HighestObjNum(); ++n) {
                CosXrefEntry entry = context->GetEntry(n);
                if (!entry->IsInUse()) continue;
                const CosObj copy = entry->GetMaster();
                if (CosObjIsZero(copy) || IsStructure(copy)) continue;
                const CosObj original = doc->fileContext->GetEntry(n)->GetMaster();
                where = std::to_string(n);
                EXPECT_FALSE(CosObjIsZero(original)) << where;
                if (CosObjIsZero(original)) continue;
                EXPECT_TRUE(DeepEqual(original, copy, 0, where)) << where;
                ++compared;
            }
        });
        EXPECT_EQ(0, code) << std::hex << code;
        if (back) CosDocFree(back);
        KEFileClose(file);
        return compared;
    }

    void CheckFile(const std::string& relative) {
        const std::string path = qpdf_oracle::CorpusDir() + "/" + relative;
        if (!qpdf_oracle::Exists(path)) GTEST_SKIP() << "no corpus file " << relative;
        for (Way way : {Way::kTable, Way::kOnePass, Way::kStreams, Way::kHybrid}) {
            SCOPED_TRACE(relative + " " + Name(way));
            KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
            ASSERT_NE(nullptr, file);
            _t_CosDoc* doc = nullptr;
            ASSERT_EQ(0, KECatchRaise([&] {
                doc = OpenDoc(file);
                // Collections the file's object streams made go: each way
                // decides its own grouping.
                doc->LoadCompressedObjects();
                doc->fileContext->MakeAllHandles();
                if (way == Way::kStreams || way == Way::kHybrid) CollectAll(doc);
            }));
            const std::string written = dir_ + "/" + Name(way) + ".pdf";
            ASSERT_EQ(0, SaveWay(doc, way, written));
            if (!HasFatalFailure()) {
                EXPECT_GT(CompareReadBack(doc, written), 0u);
                int status = 0;
                const std::string check = RunShell("qpdf --check " + Quote(written) + " 2>&1", &status);
                EXPECT_EQ(0, status) << check;
                const std::string xref = RunShell("qpdf --show-xref " + Quote(written) + " 2>/dev/null", &status);
                const bool packed = xref.find(": compressed;") != std::string::npos;
                EXPECT_EQ(way == Way::kStreams || way == Way::kHybrid, packed);
            }
            CosDocFree(doc);
            KEFileClose(file);
        }
    }

    std::string dir_;
};

// Saved without the copy flag, the document goes on with the written file:
// the file it was read from is closed, and every object still reads as
// the original file has it. Collections the object-stream reader made
// survive and are written as object streams again.
TEST_F(FullSaveCorpus, TheDocumentGoesOnWithTheWrittenFile) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    for (const char* relative : {"pdf/real/texlive-xetex/awesomebox.pdf", "pdf/real/php-tcpdf/example_012.pdf"}) {
        SCOPED_TRACE(relative);
        const std::string path = qpdf_oracle::CorpusDir() + "/" + relative;
        if (!qpdf_oracle::Exists(path)) continue;
        const bool packed = std::string(relative).find("awesomebox") != std::string::npos;
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        KEFile again = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        const std::string written = dir_ + "/moved.pdf";
        KEFile out = syntaxtest::OpenPath(written, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
        _t_CosDoc* doc = nullptr;
        _t_CosDoc* original = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] {
            CosDocOpenParams params{};
            params.size = sizeof params;
            params.file = file;
            doc = CosDocCheck(CosDocOpen(&params));
            CosDocSaveWithParams(CosDocHandle(doc), out, COS_SAVE_FULL, nullptr);
        }));
        EXPECT_EQ(out, doc->fileContext->file);
        KEFileClose(file);
        int status = 0;
        const std::string check = RunShell("qpdf --check " + Quote(written) + " 2>&1", &status);
        EXPECT_EQ(0, status) << check;
        const std::string xref = RunShell("qpdf --show-xref " + Quote(written) + " 2>/dev/null", &status);
        EXPECT_EQ(packed, xref.find(": compressed;") != std::string::npos);
        size_t compared = 0;
        EXPECT_EQ(0, KECatchRaise([&] {
            original = OpenDoc(again);
            CosFileContext* context = original->fileContext;
            for (uint32_t n = 1; n <= context->HighestObjNum(); ++n) {
                CosXrefEntry entry = context->GetEntry(n);
                if (!entry->IsInUse()) continue;
                const CosObj before = entry->GetMaster();
                if (CosObjIsZero(before) || IsStructure(before)) continue;
                const CosObj now = doc->fileContext->GetEntry(n)->GetMaster();
                if (CosObjIsZero(now)) continue;  // unreachable, not written
                if (CosObjSame(before, original->root)) {
                    // A full save states the version in the header only.
                    EXPECT_FALSE(CosDictKnown(now, KEAtomFromString("Version")));
                    CosDictRemove(before, KEAtomFromString("Version"));
                }
                std::string where = std::to_string(n);
                EXPECT_TRUE(DeepEqual(before, now, 0, where)) << where;
                ++compared;
            }
        }));
        EXPECT_GT(compared, 10u);
        if (original) CosDocFree(original);
        CosDocClose(CosDocHandle(doc));
        KEFileClose(again);
        KEFileClose(out);
    }
}

TEST_F(FullSaveCorpus, EveryWayReadsBackAndPassesQpdf) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    for (const char* relative : kFiles) CheckFile(relative);
}

}  // namespace
}  // namespace savetest
