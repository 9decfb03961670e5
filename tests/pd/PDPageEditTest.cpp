// Page insertion and deletion from the inside: range resolution, the copy
// context an insertion copies through, deletion from a tree that lists a
// page twice, a failed insertion whose pages a client moved (its clean-up
// must not delete other pages), and insertions of real files checked by
// qpdf after a full save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cos/CosObjAPI.h"
#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDDocOpen.h"
#include "pd/PDPageDelete.h"
#include "pd/PDPageInsert.h"
#include "pd/PDPageInsertCopy.h"
#include "pd/PDPageRange.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/pd/PDQpdfJson.h"
#include "tests/pd/PDPageTestUtil.h"

namespace {

using PDPageRangeTest = PDPageFixture;

TEST_F(PDPageRangeTest, ResolvesAllAndLastAndRefusesTheRest) {
    FlatTree(5);
    struct Case {
        int32_t first, last;
        int32_t wantFirst, wantLast;  // -9: refused
    };
    const Case cases[] = {
        {0, 4, 0, 4},   {2, 2, 2, 2},   {PD_ALL_PAGES, 99, 0, 4}, {PD_ALL_PAGES, -7, 0, 4}, {3, PD_LAST_PAGE, 3, 4},
        {4, 3, -9, -9}, {-1, 2, -9, -9}, {0, 5, -9, -9},          {5, 5, -9, -9},           {-2, 4, -9, -9},
        {0, -1, -9, -9}, {0, PD_ALL_PAGES, -9, -9},
    };
    for (const Case& c : cases) {
        int32_t first = c.first;
        int32_t last = c.last;
        int32_t count = -1;
        const KEErrorCode code = Raised([&] { PDPageRangeNormalize(doc, &first, &last, &count); });
        if (c.wantFirst == -9) {
            EXPECT_EQ(KE_ERR_BAD_PARAMETER, code) << c.first << ".." << c.last;
            continue;
        }
        ASSERT_EQ(0, code) << c.first << ".." << c.last;
        EXPECT_EQ(c.wantFirst, first);
        EXPECT_EQ(c.wantLast, last);
        EXPECT_EQ(5, count);
    }
    // No pages: no range at all.
    FlatTree(0);
    int32_t first = PD_ALL_PAGES;
    int32_t last = 0;
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageRangeNormalize(doc, &first, &last, nullptr); }));
}

// A second document to copy into.
class PDPageCopyTest : public PDPageFixture {
public:
    void SetUp() override {
        PDPageFixture::SetUp();
        otherCos = CosDocCheck(CosDocCreate(0));
        other = new _t_PDDoc(otherCos);
        other->openCompleted = 1;
    }
    void TearDown() override {
        PDDocRelease(other);
        PDPageFixture::TearDown();
    }
    _t_CosDoc* otherCos = nullptr;
    _t_PDDoc* other = nullptr;
};

TEST_F(PDPageCopyTest, SharedObjectsOnceWithoutPagesOrBeads) {
    const CosObj root = FlatTree(2);
    const CosObj p0 = PDDocGetPageObjByNum(root, 0);
    const CosObj p1 = PDDocGetPageObjByNum(root, 1);
    const CosObj font = CosNewDict(cosDoc, 1, 2);
    CosDictPut(font, kPDAtomType, Name(KEAtomFromString("Font")));
    const CosObj resources = CosNewDict(cosDoc, 1, 2);
    CosDictPutByString(resources, "F1", font);
    const CosObj bead = CosNewDict(cosDoc, 1, 4);
    CosDictPutByString(bead, "N", bead);
    CosDictPutByString(bead, "V", bead);
    CosDictPut(bead, kPDAtomR, Rect(0, 0, 1, 1));
    CosDictPutByString(bead, "P", p0);
    const CosObj beads = CosNewArray(cosDoc, 0, 1);
    CosArrayInsert(beads, 0, bead);
    const CosObj note = CosNewDict(cosDoc, 1, 2);
    CosDictPutByString(note, "P", p1);
    const CosObj annots = CosNewArray(cosDoc, 0, 1);
    CosArrayInsert(annots, 0, note);
    for (const CosObj page : {p0, p1}) {
        CosDictPut(page, kPDAtomResources, resources);
        CosDictPutByString(page, "Note", note);
    }
    CosDictPutByString(p0, "B", beads);
    CosDictPutByString(p1, "Annots", annots);

    PDPageCopyContext context(other);
    const CosObj c0 = context.Copy(p0);
    const CosObj c1 = context.Copy(p1);
    ASSERT_EQ(kCosDict, CosObjGetType(c0));
    ASSERT_EQ(kCosDict, CosObjGetType(c1));
    EXPECT_EQ(otherCos, CosObjGetDocRecord(c0));
    EXPECT_TRUE(context.HasCopied(p0));
    EXPECT_TRUE(context.HasCopied(font));
    // Shared by both copies, copied once, also when asked for directly.
    const CosObj r0 = CosDictGet(c0, kPDAtomResources);
    EXPECT_TRUE(CosObjSame(r0, CosDictGet(c1, kPDAtomResources)));
    EXPECT_FALSE(CosObjSame(r0, resources));
    EXPECT_TRUE(CosObjSame(r0, context.Copy(resources)));
    EXPECT_TRUE(CosObjSame(CosDictGetByString(c0, "Note"), CosDictGetByString(c1, "Note")));
    // Pages and the tree are left behind.
    EXPECT_TRUE(CosObjIsNull(CosDictGet(c0, kPDAtomParent)));
    const CosObj copiedNote = CosDictGetByString(c0, "Note");
    EXPECT_TRUE(CosObjIsNull(CosDictGetByString(copiedNote, "P")));
    // A bead in an array is dropped; other dictionaries in arrays are not.
    const CosObj copiedBeads = CosDictGetByString(c0, "B");
    ASSERT_EQ(kCosArray, CosObjGetType(copiedBeads));
    EXPECT_TRUE(CosObjIsNull(CosArrayGet(copiedBeads, 0)));
    EXPECT_FALSE(context.HasCopied(bead));
    const CosObj copiedAnnots = CosDictGetByString(c1, "Annots");
    ASSERT_EQ(kCosArray, CosObjGetType(copiedAnnots));
    EXPECT_TRUE(CosObjSame(copiedNote, CosArrayGet(copiedAnnots, 0)));

    // Undone, nothing of the copies is left.
    const CosObj copiedFont = CosDictGetByString(r0, "F1");
    context.UndoCopies();
    for (const CosObj copy : {c0, c1, r0, copiedNote, copiedFont})
        EXPECT_TRUE(CosObjIsNull(copy));
    EXPECT_FALSE(context.HasCopied(p0));
}

using PDPageDeleteTest = PDPageFixture;

// A page listed twice is two pages: the walk that counts the pages makes
// the second listing a copy of its own, and the deletion of every page
// leaves none.
TEST_F(PDPageDeleteTest, PageListedTwiceIsDeletedAsTwoPages) {
    const CosObj root = Node();
    const CosObj p0 = Page(0, root);
    Page(1, root);
    Append(root, p0);
    UseRoot(root);
    ASSERT_EQ(3, PDDocCountPages(doc));
    EXPECT_EQ(3, CosArrayLength(CosDictGet(root, kPDAtomKids)));
    EXPECT_FALSE(CosObjEqual(p0, CosArrayGet(CosDictGet(root, kPDAtomKids), 2)));
    // The deletion tidies the catalog's page labels.
    doc->catalog = CosNewDict(cosDoc, 1, 2);
    EXPECT_EQ(0, Raised([&] { PDDocDeletePages(doc, 0, 2, nullptr, nullptr); }));
    doc->pageCount = -1;
    EXPECT_EQ(0, PDDocCountPages(doc));
    EXPECT_EQ(PDPageTreeCountPages(root), PDDocCountPages(doc));
}

// A client that moves pages while an insertion runs, then makes it fail.
struct Meddler {
    _t_PDDoc* doc;
    int32_t calls = 0;
};

void MeddleWithValue(int32_t, void* data) {
    auto* m = static_cast<Meddler*>(data);
    // 1, 2 and 3 come before the first page; the fourth report follows it.
    if (++m->calls != 4) return;
    PDDocDeletePageRange(m->doc, 0, 0, nullptr, nullptr, false);
    KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

TEST_F(PDPageDeleteTest, FailedInsertionLeavesPagesItCannotFind) {
    FlatTree(4);
    KEProgressMonitorProcs procs{};
    procs.size = sizeof procs;
    procs.setCurrValue = MeddleWithValue;
    Meddler meddler{doc};
    const KEErrorCode code =
        Raised([&] { PDDocInsertPagesCore(doc, PD_LAST_PAGE, doc, 0, 2, 0, &procs, &meddler, nullptr, nullptr); });
    EXPECT_EQ(PD_ERR_INSERT_CLEANUP, code);
    // The copy of page 1 no longer stands where it went in, so nothing was
    // deleted for it: no page of the document went by mistake.
    doc->pageCount = -1;
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 1}), Leaves(doc->pagesRoot));
    EXPECT_EQ(4, PDDocCountPages(doc));
}

// Insertions of real files into a small document, saved in full and read
// back by qpdf.
class PDPageEditCorpusTest : public LibraryTest {
protected:
    void TearDown() override {
        for (_t_PDDoc* doc : docs_) PDDocClose(doc);
        for (const std::string& path : paths_) std::remove(path.c_str());
        LibraryTest::TearDown();
    }

    _t_PDDoc* Open(const std::string& path) {
        KEPathName name = nullptr;
        _t_PDDoc* doc = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
            doc = PDDocOpen(name, nullptr, nullptr, 0);
        });
        KEFileSysReleasePathName(nullptr, name);
        EXPECT_EQ(0, code) << path << std::hex << " 0x" << code;
        if (doc) docs_.push_back(doc);
        return doc;
    }

    _t_PDDoc* OpenText(const std::string& text) {
        const std::string path = "/tmp/sorvik-pageedit-" + std::to_string(getpid()) + ".pdf";
        paths_.push_back(path);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return Open(path);
    }

    // Tags every page of doc with base + its number.
    static void TagPages(_t_PDDoc* doc, int32_t base) {
        for (int32_t i = 0; i < PDDocCountPages(doc); ++i)
            CosDictPutByString(PDDocGetPageObjByNum(doc->pagesRoot, i), "Tag",
                               CosNewInteger(doc->cosDoc, 0, base + i));
    }

    std::vector<_t_PDDoc*> docs_;
    std::vector<std::string> paths_;
};

// A one-page file with a correct table.
std::string OnePage() {
    const std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Tag 0 /Contents 4 0 R >>",
        "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream",
    };
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t at : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

TEST_F(PDPageEditCorpusTest, InsertedReorderedAndDeletedPagesReadBackByQpdf) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "no qpdf";
    const std::string corpus = qpdf_oracle::CorpusDir();
    const std::string a = corpus + "/pdf/real/groff/mon_premier_doc.pdf";
    const std::string b = corpus + "/pdf/real/texlive-xetex/awesomebox.pdf";
    if (!qpdf_oracle::Exists(a) || !qpdf_oracle::Exists(b)) GTEST_SKIP() << "corpus files missing";
    _t_PDDoc* target = OpenText(OnePage());
    _t_PDDoc* first = Open(a);
    _t_PDDoc* second = Open(b);
    ASSERT_TRUE(target && first && second);
    ASSERT_EQ(5, PDDocCountPages(first));
    ASSERT_EQ(8, PDDocCountPages(second));
    TagPages(first, 100);
    TagPages(second, 200);

    const auto run = [&](auto&& body) {
        const KEErrorCode code = KECatchRaise(body);
        EXPECT_EQ(0, code) << std::hex << code;
    };
    run([&] { PDDocInsertPages(target, PD_LAST_PAGE, first, 0, PD_ALL_PAGES, 0, nullptr, nullptr, nullptr, nullptr); });
    run([&] { PDDocInsertPages(target, -1, second, 0, 0, PD_INSERT_ALL, nullptr, nullptr, nullptr, nullptr); });
    // 200..207, 0, 100..104; then without 202..204.
    run([&] { PDDocDeletePages(target, 2, 4, nullptr, nullptr); });
    // Page 100 moves to the front: copied there, the original deleted.
    run([&] { PDDocInsertPages(target, -1, target, 6, 1, 0, nullptr, nullptr, nullptr, nullptr); });
    run([&] { PDDocDeletePages(target, 7, 7, nullptr, nullptr); });
    // 205 and 206 once more at the end.
    run([&] { PDDocInsertPages(target, PD_LAST_PAGE, target, 3, 2, 0, nullptr, nullptr, nullptr, nullptr); });
    const std::vector<int32_t> want = {100, 200, 201, 205, 206, 207, 0, 101, 102, 103, 104, 205, 206};
    ASSERT_EQ(int32_t(want.size()), PDDocCountPages(target));

    char dir[] = "/tmp/sorvik-pageedit-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/saved.pdf";
    const KEErrorCode saved = PDSaveCosDocCopy(target->cosDoc, path);
    ASSERT_EQ(0, saved) << std::hex << saved;

    int status = 0;
    const std::string check = qpdf_oracle::RunShell("qpdf --check " + qpdf_oracle::Quote(path) + " 2>&1", &status);
    EXPECT_EQ(0, status) << check;
    EXPECT_NE(std::string::npos, check.find("No syntax or stream encoding errors")) << check;
    const std::string json = qpdf_oracle::RunShell("qpdf --json " + qpdf_oracle::Quote(path) + " 2>&1", &status);
    std::system(("rm -rf " + qpdf_oracle::Quote(dir)).c_str());
    ASSERT_EQ(0, status) << json.substr(0, 2000);
    minijson::Value top;
    ASSERT_TRUE(minijson::Parser(json).Parse(&top));
    const minijson::Value* pages = top.Find("pages");
    const minijson::Value* qpdf = top.Find("qpdf");
    ASSERT_TRUE(pages && qpdf && qpdf->items.size() == 2);
    const minijson::Value& objects = qpdf->items[1];
    ASSERT_EQ(want.size(), pages->items.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const minijson::Value* ref = pages->items[i].Find("object");
        ASSERT_NE(nullptr, ref);
        const minijson::Value* obj = objects.Find("obj:" + ref->text);
        ASSERT_NE(nullptr, obj) << ref->text;
        const minijson::Value* value = obj->Find("value");
        const minijson::Value* tag = value ? value->Find("/Tag") : nullptr;
        ASSERT_NE(nullptr, tag) << "page " << i;
        EXPECT_EQ(std::to_string(want[i]), tag->text) << "page " << i;
        // Each copy has what it needs to be drawn.
        EXPECT_NE(nullptr, value->Find("/Contents")) << "page " << i;
        EXPECT_NE(nullptr, value->Find("/MediaBox")) << "page " << i;
    }
}

}  // namespace
