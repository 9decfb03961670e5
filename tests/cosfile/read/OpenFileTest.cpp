// Opening PDF files held in memory: the header, the "startxref" record,
// classic cross-reference tables with their /Prev chain, lazy loading of
// objects, and files that must be refused quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using pdftest::PdfBuilder;

// Body i becomes object i + 1, so bodies[1] is object 2, the page tree that each page names as its
// parent. Object 3 carries one value of several kinds, and object 5 refers to object 99, which has
// no body. Tests change single members of the returned builder before building.
PdfBuilder ThreePages() {
    PdfBuilder b;
    b.bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                "<< /Type /Page /Parent 2 0 R /Rotate 90 /UserUnit 1.5 /Title (A\\(b\\)) /Flag true >>",
                "<< /Type /Page /Parent 2 0 R >>",
                "<< /Type /Page /Parent 2 0 R /Missing 99 0 R >>"};
    return b;
}

class OpenFileTest : public LibraryTest {
protected:
    // Opens text (kept alive by the test) and returns the code raised.
    KEErrorCode Open(const std::string& text, _t_CosDoc** out) {
        // Objects are read from these bytes on first use, long after this call returns, so the
        // copy has to live as long as the document. It also lets callers pass a temporary.
        text_ = text;
        *out = nullptr;
        // When opening raises, the assignment never takes place and *out stays null. The result is
        // 0 when nothing was raised.
        return KECatchRaise([&] { *out = CosDocOpenFromStream(syntaxtest::Reader(text_)); });
    }
    // Frees a document that a test left open, including after a failed ASSERT, and does so before
    // the base class tears down.
    void TearDown() override {
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
        LibraryTest::TearDown();
    }
    std::string text_;
    // A test that frees the document itself must set this back to null, or TearDown would free it
    // a second time.
    _t_CosDoc* doc_ = nullptr;
};

TEST_F(OpenFileTest, OpensAndLoadsObjectsOnFirstUse) {
    for (const std::string junk : {"", "garbage"}) {
        PdfBuilder b = ThreePages();
        b.junk = junk;
        ASSERT_EQ(0, Open(b.Build(), &doc_)) << junk;
        // The start of the PDF is counted past the leading junk: 0 for the empty string, 7 for
        // "garbage".
        EXPECT_EQ(int64_t(junk.size()), doc_->fileContext->readStart);
        EXPECT_EQ(1, doc_->fileMajorVersion);
        EXPECT_EQ(4, doc_->fileMinorVersion);
        EXPECT_FALSE(doc_->IsDirty());

        const CosObj root = doc_->root;
        ASSERT_EQ(kCosDict, CosObjGetType(root));
        const CosObj pages = CosDictGetByString(root, "Pages");
        ASSERT_EQ(kCosDict, CosObjGetType(pages));
        EXPECT_EQ(3, CosInteger64Value(CosDictGetByString(pages, "Count")));
        const CosObj kids = CosDictGetByString(pages, "Kids");
        ASSERT_EQ(3, CosArrayLength(kids));
        const CosObj page = CosArrayGet(kids, 0);
        EXPECT_TRUE(CosObjIsIndirect(page));
        EXPECT_EQ(90, CosInteger64Value(CosDictGetByString(page, "Rotate")));
        EXPECT_EQ(kCosReal, CosObjGetType(CosDictGetByString(page, "UserUnit")));
        EXPECT_EQ(kCosBoolean, CosObjGetType(CosDictGetByString(page, "Flag")));
        int32_t length = 0;
        const char* title = CosStringValue(CosDictGetByString(page, "Title"), &length);
        // The body holds (A\(b\)); the backslashes only escape the parentheses, which leaves four
        // bytes.
        EXPECT_EQ("A(b)", std::string(title, size_t(length)));
        EXPECT_STREQ("Page", CosNameTextOrNull(CosDictGetByString(page, "Type")));
        // The parent is the same object as the one reached from the root.
        EXPECT_TRUE(CosObjEqual(pages, CosDictGetByString(page, "Parent")));
        // A reference to an object no table lists is null.
        EXPECT_EQ(kCosNull, CosObjGetType(CosDictGetByString(CosArrayGet(kids, 2), "Missing")));
        // Asked again here because the lookups above loaded objects from the file, and reading
        // must not count as a change.
        EXPECT_FALSE(doc_->IsDirty());
        // Open overwrites the pointer without freeing, so each pass has to release its own
        // document.
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

TEST_F(OpenFileTest, HeaderVersions) {
    // Spaces before the number are passed over and an unreadable minor counts as 0. A major of 0,
    // an unreadable major and a minor of 40000, which does not fit an int16_t, all give 1.9.
    const struct {
        const char* header;
        int16_t major, minor;
    } cases[] = {
        {"%PDF-1.7\n", 1, 7},   {"%PDF-  1.5\n", 1, 5}, {"%PDF-1.x\n", 1, 0},
        {"%PDF-0.5\n", 1, 9},   {"%PDF-x\n", 1, 9},    {"%PDF-1.40000\n", 1, 9},
        {"%PDF-2.0\n", 2, 0},
    };
    for (const auto& c : cases) {
        PdfBuilder b = ThreePages();
        b.header = c.header;
        ASSERT_EQ(0, Open(b.Build(), &doc_)) << c.header;
        EXPECT_EQ(c.major, doc_->fileMajorVersion) << c.header;
        EXPECT_EQ(c.minor, doc_->fileMinorVersion) << c.header;
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

TEST_F(OpenFileTest, NewerSectionsWinAndFreeEntriesLoadAsNull) {
    PdfBuilder b = ThreePages();
    int64_t firstXref = 0;
    // firstXref receives the offset of the original table, which the update's /Prev needs below.
    std::string text = b.Build(nullptr, &firstXref);
    // An update: object 4 is replaced, object 5 is freed.
    const int64_t obj4 = int64_t(text.size());
    text += "4 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 180 >>\nendobj\n";
    // Taken before the table is appended, so it is exactly where the "xref" keyword will stand.
    const int64_t xref = int64_t(text.size());
    char line[64];
    // A classic row is exactly 20 bytes: ten digits of offset, five of generation, the letter, and
    // a two-byte line end. Offset 1234 gives "0000001234 00000 n ".
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(obj4));
    // "4 2" covers objects 4 and 5 only, in that order. Objects 1 to 3, the catalog among them,
    // can be found only by following /Prev.
    text += std::string("xref\n4 2\n") + line + "0000000000 00001 f \ntrailer\n<< /Size 6 /Root 1 0 R /Prev " +
            std::to_string(firstXref) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    ASSERT_EQ(0, Open(text, &doc_));
    const CosObj kids = CosDictGetByString(CosDictGetByString(doc_->root, "Pages"), "Kids");
    // The original object 4 has no /Rotate, so 180 can come only from the new body.
    EXPECT_EQ(180, CosInteger64Value(CosDictGetByString(CosArrayGet(kids, 1), "Rotate")));
    EXPECT_EQ(kCosNull, CosObjGetType(CosArrayGet(kids, 2)));
    EXPECT_EQ(kCosDict, CosObjGetType(CosArrayGet(kids, 0)));
}

TEST_F(OpenFileTest, FreedObjectIsNotReadAgain) {
    ASSERT_EQ(0, Open(ThreePages().Build(), &doc_));
    const CosObj kids = CosDictGetByString(CosDictGetByString(doc_->root, "Pages"), "Kids");
    const CosObj page = CosArrayGet(kids, 0);
    // Asked for twice, the same object; unread objects are handed out too.
    EXPECT_TRUE(CosObjSame(page, doc_->fileContext->GetOrMakeObj(3, 0)));
    EXPECT_EQ(kCosDict, CosObjGetType(page));
    EXPECT_EQ(0u, KECatchRaise([&] { CosObjDestroy(page); }));
    // The table and the file's bytes still describe object 3, yet after the destroy it must stay
    // null and not be loaded afresh.
    EXPECT_EQ(kCosNull, CosObjGetType(CosArrayGet(kids, 0)));
    EXPECT_EQ(kCosNull, CosObjGetType(doc_->fileContext->GetOrMakeObj(3, 0)));
    // A generation other than the table's names nothing.
    EXPECT_EQ(kCosNull, CosObjGetType(doc_->fileContext->GetOrMakeObj(4, 1)));
}

TEST_F(OpenFileTest, ObjectWhoseHeaderDoesNotMatchIsRefused) {
    PdfBuilder b = ThreePages();
    b.bodies[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string text = b.Build();
    // Object 3's header now names object 7.
    const size_t at = text.find("3 0 obj");
    // One digit replaces one digit, so every offset in the table stays right and only the header
    // is wrong.
    text.replace(at, 1, "7");
    // Opening succeeds because object 3 is not read until its type is asked for.
    ASSERT_EQ(0, Open(text, &doc_));
    const CosObj kids = CosDictGetByString(CosDictGetByString(doc_->root, "Pages"), "Kids");
    const CosObj page = CosArrayGet(kids, 0);
    EXPECT_EQ(kCosErrObjMismatch, KECatchRaise([&] { CosObjGetType(page); }));
    // The object stays not loaded and fails the same way again.
    EXPECT_EQ(kCosErrObjMismatch, KECatchRaise([&] { CosObjGetType(page); }));
}

TEST_F(OpenFileTest, BadFilesAreRefusedQuickly) {
    const std::string good = ThreePages().Build();
    const std::string startxref = good.substr(good.rfind("startxref"));
    const std::string beforeTail = good.substr(0, good.rfind("startxref"));
    // The record at the end cannot match this, since "startxref" is followed by an offset and not
    // by "0 ".
    const size_t xrefAt = good.find("xref\n0 ");
    struct Case {
        const char* name;
        std::string text;
        KEErrorCode expected;
    };
    std::string prevLoop = ThreePages().Build();
    {
        PdfBuilder b = ThreePages();
        int64_t xref = 0;
        b.Build(nullptr, &xref);
        // The trailer follows the table, so the extra text does not move it. The offset from the
        // first build therefore still holds, and /Prev points at its own table.
        b.trailerExtra = " /Prev " + std::to_string(xref);
        prevLoop = b.Build();
    }
    std::string hugeCount = good;
    // Only the seven bytes "xref\n0 " are replaced. The section now claims 99999999 rows, close to
    // 2 GB at 20 bytes each, in a tiny file.
    hugeCount.replace(xrefAt, 7, "xref\n0 99999999\n");
    // A second subsection naming an object beyond the cap, and one whose
    // first number is not a 31-bit integer.
    std::string bigNumber = good;
    bigNumber.insert(bigNumber.find("trailer"), "8388608 1\n0000000009 00000 n \n");
    std::string hugeNumber = good;
    // 4294967200 fits 32 unsigned bits but would turn into -96 as a signed 32-bit number.
    hugeNumber.insert(hugeNumber.find("trailer"), "4294967200 1\n0000000009 00000 n \n");
    // good.substr(9) drops the nine bytes of "%PDF-1.4\n" so that another header can take their
    // place.
    const std::vector<Case> cases = {
        {"prev loop", prevLoop, kCosErrCannotOpen},
        {"startxref 0", beforeTail + "startxref\n0\n%%EOF\n", kCosErrCannotOpen},
        {"startxref beyond end", beforeTail + "startxref\n999999\n%%EOF\n", kCosErrCannotOpen},
        {"no %%EOF", beforeTail + "startxref\n" + std::to_string(xrefAt) + "\n", kCosErrCannotOpen},
        {"startxref not at a table", beforeTail + "startxref\n20\n%%EOF\n", kCosErrCannotOpen},
        {"bad header", "%PFD-1.4\n" + good.substr(9), kCosErrBadHeader},
        {"no header at all", std::string(2000, ' ') + good, kCosErrBadHeader},
        {"header without point", "%PDF-14\n" + good.substr(9), kCosErrBadHeader},
        {"truncated", good.substr(0, good.size() / 2), kCosErrCannotOpen},
        {"tiny", "%PDF-1.4\n%%EOF", kCosErrCannotOpen},
        {"entry count beyond the file", hugeCount, kCosErrCannotOpen},
        {"object number beyond the cap", bigNumber, kCosErrCannotOpen},
        {"object number beyond 31 bits", hugeNumber, kCosErrCannotOpen},
        {"table cut short", good.substr(0, xrefAt + 40) + "\n" + startxref, kCosErrCannotOpen},
    };
    for (const Case& c : cases) {
        const auto start = syntaxtest::ThreadCpuClock::now();
        _t_CosDoc* doc = nullptr;
        EXPECT_EQ(c.expected, Open(c.text, &doc)) << c.name;
        EXPECT_EQ(nullptr, doc) << c.name;
        // The limit catches a reader that works through a huge claimed count before refusing the
        // file.
        EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::seconds(2)) << c.name;
    }
}

TEST_F(OpenFileTest, SyntaxErrorsInABodyPropagateAndOthersStillLoad) {
    PdfBuilder b = ThreePages();
    // Object 4's body is now a reference to itself, which must raise instead of being followed
    // round and round.
    b.bodies[3] = "4 0 R";
    ASSERT_EQ(0, Open(b.Build(), &doc_));
    const CosObj kids = CosDictGetByString(CosDictGetByString(doc_->root, "Pages"), "Kids");
    // Starts as null so that the last check proves the second read really assigned it.
    CosType type = kCosNull;
    EXPECT_EQ(kCosErrObjMismatch, KECatchRaise([&] { type = CosObjGetType(CosArrayGet(kids, 1)); }));
    EXPECT_EQ(0u, KECatchRaise([&] { type = CosObjGetType(CosArrayGet(kids, 2)); }));
    EXPECT_EQ(kCosDict, type);
}

}  // namespace
