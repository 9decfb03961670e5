// The orphan detector over small hand-made files (what is reachable, what
// the file's structure holds, what is damaged) and over corpus files as
// qpdf rewrites them, which keep only what the trailer reaches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/OrphanDetector.h"
#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"

namespace {

using savetest::SaveCopyToRam;

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

constexpr int kNoAnswer = -1;

std::string Offset10(int64_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(offset));
    return text;
}

void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
}

class OrphanDetectorTest : public LibraryTest {
protected:
    void TearDown() override {
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
        if (!dir_.empty()) std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    // Opens PDF text (kept alive by the fixture).
    void Open(const std::string& text) {
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
        text_ = text;
        ASSERT_EQ(0, KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_)); }));
    }
    void OpenFile(const std::string& path) {
        ASSERT_TRUE(qpdf_oracle::Exists(path)) << path;
        Open(qpdf_oracle::FileBytes(path));
    }
    // The answer for the open document: 1 or 0, or kNoAnswer when it
    // raised (the code into *code).
    int Ask(KEErrorCode* code = nullptr) {
        bool answer = false;
        const KEErrorCode raised = KECatchRaise([&] { answer = CosDocHasOrphans(doc_); });
        if (code) *code = raised;
        return raised ? kNoAnswer : int(answer);
    }
    // The file a full copy-save of the open document with flags writes.
    std::string Save(CosSaveFlags flags) { return SaveCopyToRam(doc_, flags); }
    std::string WorkDir() {
        if (dir_.empty()) {
            std::string pattern = syntaxtest::TempDir() + "/sorvik-orphans-XXXXXX";
            if (mkdtemp(pattern.data())) dir_ = pattern;
        }
        return dir_;
    }

    std::string text_;
    std::string dir_;
    _t_CosDoc* doc_ = nullptr;
};

TEST_F(OrphanDetectorTest, NullDocumentHasNone) { EXPECT_FALSE(CosDocHasOrphans(nullptr)); }

// Object 1 is the catalog; the answer for the file as built.
TEST_F(OrphanDetectorTest, HandMadeFiles) {
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string pages = "<< /Type /Pages /Kids [] /Count 0 >>";
    struct Case {
        const char* name;
        std::vector<std::string> bodies;
        std::string trailerExtra;
        bool orphans;
    };
    const Case cases[] = {
        {"all reachable", {catalog, pages}, "", false},
        {"one unreferenced", {catalog, pages, "<< /Lost true >>"}, "", true},
        {"reached from Info", {catalog, pages, "<< /Title (t) >>"}, " /Info 3 0 R", false},
        {"held only by an orphan", {catalog, pages, "<< /Next 4 0 R >>", "<< >>"}, "", true},
        {"cycle of orphans", {catalog, pages, "<< /Next 4 0 R >>", "<< /Back 3 0 R >>"}, "", true},
        {"reachable cycle",
         {"<< /Type /Catalog /Pages 2 0 R /A 3 0 R >>", pages, "<< /B 4 0 R >>", "<< /C 3 0 R /Root 1 0 R >>"},
         "",
         false},
        {"indirect stream length",
         {"<< /Type /Catalog /Pages 2 0 R /S 3 0 R >>", pages, "<< /Length 4 0 R >>\nstream\nabcde\nendstream",
          "5"},
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pdftest::PdfBuilder builder;
        builder.bodies = c.bodies;
        builder.trailerExtra = c.trailerExtra;
        Open(builder.Build());
        EXPECT_EQ(int(c.orphans), Ask());
    }
}

// A stream whose length is the stream itself: the walk ends with the
// reader's error, it does not go round.
TEST_F(OrphanDetectorTest, SelfReferenceEnds) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /S 2 0 R >>", pdftest::StreamBody("/Length 2 0 R", "abcde")};
    Open(builder.Build());
    KEErrorCode code = 0;
    EXPECT_EQ(kNoAnswer, Ask(&code));
    EXPECT_EQ(kCosErrLoadCycle, code);
}

TEST_F(OrphanDetectorTest, FreedEntryIsNoOrphan) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog >>", "<< /Lost true >>"};
    std::vector<int64_t> offsets;
    std::string text = builder.Build(&offsets);
    // The body stays in the file, its entry says free.
    ReplaceOnce(text, Offset10(offsets[1]) + " 00000 n", "0000000000 00001 f");
    Open(text);
    EXPECT_EQ(0, Ask());
}

TEST_F(OrphanDetectorTest, ObjectLeftBehindInMemory) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /Extra 2 0 R >>", "<< /Kept true >>"};
    Open(builder.Build());
    EXPECT_EQ(0, Ask());
    ASSERT_EQ(0, KECatchRaise([&] { CosDictRemoveByString(doc_->root, "Extra"); }));
    EXPECT_EQ(1, Ask());
}

// Object 1 a linearization dictionary whose /H is hints ("@3" stands for
// object 3's offset), object 3 a hint stream; the catalog is object 2 and
// the page tree object 4, or the other way round. With shiftEntry, the
// linearization dictionary's entry names the byte after its header.
std::string LinearizedFile(const std::string& hints, bool catalogFirst = true, bool shiftEntry = false) {
    const std::string catalog = std::string("<< /Type /Catalog /Pages ") + (catalogFirst ? "4" : "2") + " 0 R >>";
    const std::string pages = "<< /Type /Pages /Kids [] /Count 0 >>";
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Linearized 1 /L 1000 /H " + hints + " /O 5 /E 100 /N 1 /T 900 >>",
                      catalogFirst ? catalog : pages, pdftest::StreamBody("/Length 4", "hint"),
                      catalogFirst ? pages : catalog};
    const size_t mark = builder.bodies[0].find("@3");
    if (mark != std::string::npos) builder.bodies[0].replace(mark, 2, Offset10(0));
    std::vector<int64_t> offsets;
    std::string text = builder.Build(&offsets);
    if (mark != std::string::npos) text.replace(text.find(Offset10(0) + " 20"), 10, Offset10(offsets[2]));
    text.replace(text.find("/Root 1 0 R"), 11, std::string("/Root ") + (catalogFirst ? "2" : "4") + " 0 R");
    if (shiftEntry) {
        const std::string line = Offset10(offsets[0]) + " 00000 n";
        text.replace(text.find(line), line.size(), Offset10(offsets[0] + 1) + " 00000 n");
    }
    return text;
}

TEST_F(OrphanDetectorTest, LinearizationObjects) {
    struct Case {
        const char* name;
        std::string text;
        bool orphans;
    };
    const Case cases[] = {
        {"dictionary and hint stream", LinearizedFile("[ @3 20 ]"), false},
        {"dictionary entry elsewhere", LinearizedFile("[ @3 20 ]", true, true), true},
        {"hint offset past the end", LinearizedFile("[ 99999999 20 ]"), true},
        {"hint offset not a number", LinearizedFile("[ /X 20 ]"), true},
        {"hint stream not named", LinearizedFile("[ 0 20 ]"), true},
        {"not numbered just below the catalog", LinearizedFile("[ @3 20 ]", false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.text);
        EXPECT_EQ(int(c.orphans), Ask());
    }
}

// What the library's own full saves write keeps only what is reached, in
// each layout: a classic table, object streams with a cross-reference
// stream, and a hybrid file whose table has a companion stream.
TEST_F(OrphanDetectorTest, OwnFullSavesHaveNone) {
    struct Layout {
        const char* name;
        bool packed;
        CosSaveFlags flags;
        const char* marker;
    };
    const Layout layouts[] = {
        {"table", false, COS_SAVE_KEEP_XREF, "\nxref\n"},
        {"object streams", true, 0, "/Type/XRef"},
        {"hybrid", true, COS_SAVE_HYBRID_XREF, "/XRefStm "},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        pdftest::PdfBuilder builder;
        builder.bodies = {"<< /Type /Catalog /M 2 0 R /S 3 0 R >>", "<< /Member 1 >>",
                          pdftest::StreamBody("/Length 3", "abc"), "<< /Title (T) >>", "<< /Lost true >>"};
        builder.trailerExtra = " /Info 4 0 R";
        Open(builder.Build());
        EXPECT_EQ(1, Ask());
        if (layout.packed)
            ASSERT_EQ(0, KECatchRaise([&] {
                const CosObj member = doc_->fileContext->GetEntry(2)->GetMaster();
                ASSERT_TRUE(CosObjCollectionAddObj(CosDocNewObjCollection(CosDocHandle(doc_)), member));
            }));
        const std::string written = Save(layout.flags);
        EXPECT_NE(std::string::npos, written.find(layout.marker));
        Open(written);
        EXPECT_EQ(0, Ask());
    }
}

// An encrypted file whose encryption dictionary only the trailer names.
TEST_F(OrphanDetectorTest, EncryptionDictionaryIsNeeded) {
    const std::string path =
        qpdf_oracle::CorpusDir() + "/pdf/real/golang-github-jung-kurt-gofpdf-dev/Fpdf_SetProtection.pdf";
    if (!qpdf_oracle::Exists(path)) GTEST_SKIP() << "no corpus file";
    OpenFile(path);
    EXPECT_EQ(0, Ask());
}

// Corpus files rewritten by qpdf hold only what the trailer reaches, in
// each of the layouts qpdf writes: none has orphans. The same linearized
// file with the linearization dictionary's entry moved by one byte has.
TEST_F(OrphanDetectorTest, QpdfRewritesHaveNone) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "no qpdf";
    const char* const files[] = {
        "pdf/real/cups-filters/secret.pdf",          "pdf/real/texlive-luatex/002-upca.pdf",
        "pdf/real/php-tcpdf/example_012.pdf",        "pdf/images/png-rgb.img2pdf.pdf",
        "pdf/real/qtpdf5-examples/test.pdf",         "pdf/made/reportlab-form.pdf",
    };
    struct Layout {
        const char* name;
        const char* options;
    };
    const Layout layouts[] = {
        {"plain", "--object-streams=disable"},
        {"objstm", "--object-streams=generate"},
        {"linearized", "--linearize --object-streams=disable"},
        {"linearized objstm", "--linearize --object-streams=generate"},
    };
    const std::string dir = WorkDir();
    ASSERT_FALSE(dir.empty());
    int checked = 0;
    for (const char* relative : files) {
        const std::string source = qpdf_oracle::CorpusDir() + "/" + relative;
        if (!qpdf_oracle::Exists(source)) continue;
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(relative) + " " + layout.name);
            const std::string written = dir + "/out.pdf";
            int status = 0;
            const std::string said =
                RunShell(std::string("qpdf ") + layout.options + " " + Quote(source) + " " + Quote(written) + " 2>&1",
                         &status);
            ASSERT_TRUE(status == 0 || status == 3) << said;
            OpenFile(written);
            if (HasFatalFailure()) return;
            EXPECT_EQ(0, Ask());
            ++checked;
            if (std::string(layout.name) != "linearized") continue;
            // The first cross-reference table of the file lists the
            // linearization dictionary first.
            std::string moved = text_;
            const size_t table = moved.find("\nxref\n");
            ASSERT_NE(std::string::npos, table);
            const size_t line = moved.find('\n', table + 6) + 1;
            const long long at = std::atoll(moved.substr(line, 10).c_str());
            moved.replace(line, 10, Offset10(at + 1));
            Open(moved);
            EXPECT_EQ(1, Ask());
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
