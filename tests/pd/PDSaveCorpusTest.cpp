// Documents saved through the PDModel table, as a client saves them, and
// read back by other readers.
//
// Every corpus PDF and every fault fixture of tests/cosfile/regress/ (a
// glob: fixtures added there for any fault are taken too) is opened and
// saved three ways: in full to a new path (the document then lives on
// that file), in full with object streams from that new file to another
// path as a copy, and, in a copy of the source, as an update after its
// "Title" was set. Every file that opens saves every way. Each file
// written is no worse than its source under qpdf --check (a clean source
// gives a clean file; any warning or error found in the file is of a
// kind found in the source), qpdf counts as many pages in it as in the
// source, and pdftoppm renders every page of it, gray at low resolution,
// to the same bytes as the source's page when the source renders (a page
// poppler cannot make of the source, and the stand-ins it renders where
// the source's tree lists kids that are no pages, set no bar). The
// compressed save holds object streams; the update leaves the source's
// bytes in front unless the source had to be repaired, and carries the
// new title.
//
// A merge: a new document gets every page of two multi-page corpus files,
// loses some, has pages moved (a page inserted from the document into
// itself, then the original deleted), is relabelled, and is saved in full;
// the file passes qpdf --check, holds the pages in the expected order
// (each page renders as its source page) and carries the labels set.
//
// Each source is rendered once; the corpus is split into shards of about
// equal bytes so that ctest -j spreads the work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "include/PDModel.h"
#include "pd/PDPageLabel.h"
#include "support/KEExceptions.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/RegressFixtures.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDRenderCheck.h"
#include "tests/pd/PDSaveChecks.h"

namespace {

using pdclient::ClientTry;
using pdclient::CorpusPdf;
using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;
using pdrender::HavePdftoppm;
using pdrender::QpdfCheck;
using pdrender::Render;
using pdsave::QpdfPages;

constexpr int kShards = 4;
constexpr const char kTitle[] = "Sorvik update check";

std::string Hex(int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(code));
    return text;
}

// Objects that the cross-reference data places in object streams.
int CompressedObjects(const std::string& file) {
    int status = 0;
    const std::string out = RunShell("qpdf --show-xref " + Quote(file) + " 2>/dev/null", &status);
    int count = 0;
    for (size_t at = out.find("compressed"); at != std::string::npos; at = out.find("compressed", at + 1)) ++count;
    return count;
}

// The "Title" of the file's Info dictionary as qpdf's JSON gives it
// ("u:" and the text); empty when there is none.
std::string QpdfTitle(const std::string& file) {
    const auto object = [&](const std::string& which) {
        int status = 0;
        const std::string text = RunShell("qpdf --json=2 --json-key=qpdf --json-object=" + Quote(which) + " " +
                                              Quote(file) + " 2>/dev/null",
                                          &status);
        minijson::Value root;
        const minijson::Value* qpdf = nullptr;
        if ((status == 0 || status == 3) && minijson::Parser(text).Parse(&root)) qpdf = root.Find("qpdf");
        const minijson::Value* found = nullptr;
        if (qpdf && qpdf->items.size() == 2)
            found = qpdf->items[1].Find(which == "trailer" ? which : "obj:" + which);
        const minijson::Value* value = found ? found->Find("value") : nullptr;
        return value ? *value : minijson::Value();
    };
    const minijson::Value trailer = object("trailer");
    const minijson::Value* info = trailer.Find("/Info");
    if (!info) return {};
    const minijson::Value dict = object(info->text);
    const minijson::Value* title = dict.Find("/Title");
    return title ? title->text : std::string();
}

// A temporary folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/sorvik-pdsave-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

class PDSaveCorpus : public pdclient::PDClientTest, public ::testing::WithParamInterface<int> {
protected:
    struct Source {
        std::string path;
        std::vector<std::string> render;
        bool rendered = false;
        pdsave::QpdfVerdict qpdf;
        int pages = -2;  // its pages, once asked for (-1: qpdf cannot tell)

        // pdftoppm renders as many pages as the root's "Count" claims,
        // kids that are no dictionaries included (as stand-ins after the
        // pages it could make): the source's pages are its renders up to
        // the page dictionaries qpdf lists.
        size_t Pages() {
            if (pages == -2) pages = pdsave::QpdfPageDictionaries(path);
            return pages >= 0 && size_t(pages) < render.size() ? size_t(pages) : render.size();
        }
    };

    // A page poppler could not make (of no size) renders as a single dot:
    // it shows nothing to compare with.
    static bool Unmade(const std::string& pgm) { return pgm.compare(0, 7, "P5\n1 1\n") == 0; }

    // A file written from source: what qpdf and pdftoppm make of it.
    void CheckWritten(Source& source, const std::string& file, const char* way) {
        SCOPED_TRACE(way);
        std::string why;
        EXPECT_TRUE(pdsave::NoWorse(source.qpdf, pdsave::QpdfCheckOf(file), &why)) << why;
        if (!source.rendered) return;
        std::vector<std::string> render;
        ASSERT_TRUE(Render(file, &render)) << "pdftoppm cannot render the file written";
        if (render.size() != source.render.size()) ASSERT_EQ(source.Pages(), render.size()) << "pages rendered";
        for (size_t n = 0; n < render.size(); ++n)
            EXPECT_TRUE(source.render[n] == render[n] || Unmade(source.render[n]))
                << "page " << n + 1 << " renders differently";
    }

    // Saves in full (the document moves to full.pdf), then in full with
    // object streams as a copy; true when the source opened.
    bool FullSaves(Source& source, const std::string& dir, int32_t* pages) {
        int32_t code = -1;
        PDDoc doc = Open(source.path, &code);
        if (code != 0 || !doc) {
            if (doc) PD(t_, PDDocClose)(doc);
            return false;
        }
        EXPECT_EQ(0, ClientTry(t_, [&] { *pages = PD(t_, PDDocGetNumPages)(doc); }));

        const std::string full = dir + "/full.pdf";
        KEPathName path = Path(full);
        code = ClientTry(t_, [&] { PD(t_, PDDocSave)(doc, PD_SAVE_FULL, path, nullptr, nullptr, nullptr); });
        ReleasePath(path);
        EXPECT_EQ(0, code) << "full save raised " << Hex(code);
        // The document now reads from the file written.
        int32_t after = -1;
        EXPECT_EQ(0, ClientTry(t_, [&] { after = PD(t_, PDDocGetNumPages)(doc); }));
        EXPECT_EQ(*pages, after) << "pages after the full save";

        const std::string packed = dir + "/compressed.pdf";
        path = Path(packed);
        PDSaveParams params;
        std::memset(&params, 0, sizeof params);
        params.size = sizeof params;
        params.flags = PD_SAVE_FULL | PD_SAVE_COPY;
        params.path = path;
        params.flags2 = PD_SAVE2_COMPRESS_FULL;
        const int32_t packedCode = ClientTry(t_, [&] { PD(t_, PDDocSaveWithParams)(doc, &params); });
        ReleasePath(path);
        EXPECT_EQ(0, packedCode) << "compressed save raised " << Hex(packedCode);
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));

        if (code == 0) CheckWritten(source, full, "full save");
        if (packedCode == 0) {
            CheckWritten(source, packed, "compressed save");
            if (*pages > 0) EXPECT_GT(CompressedObjects(packed), 0) << "no object in an object stream";
        }
        return true;
    }

    // A copy of the source gets a title and is saved as an update.
    void UpdateSave(Source& source, const std::string& dir) {
        const std::string copy = dir + "/update.pdf";
        std::filesystem::copy_file(source.path, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        int32_t code = -1;
        PDDoc doc = Open(copy, &code);
        ASSERT_EQ(0, code) << "the copy does not open: " << Hex(code);
        PDDocFlags flags = 0;
        code = ClientTry(t_, [&] {
            flags = PD(t_, PDDocGetFlags)(doc);
            PD(t_, PDDocSetInfoString)(doc, "Title", kTitle, int32_t(sizeof kTitle - 1));
            PD(t_, PDDocSave)(doc, PD_SAVE_INCREMENTAL, nullptr, nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(0, code) << "update raised " << Hex(code);
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
        if (code != 0) return;
        CheckWritten(source, copy, "update");
        // (qpdf reads no title from a file whose source it cannot open.)
        if (source.qpdf.opened) EXPECT_EQ(std::string("u:") + kTitle, QpdfTitle(copy)) << "title after the update";
        if ((flags & PD_DOC_WAS_REPAIRED) == 0) {
            const std::string before = qpdf_oracle::FileBytes(source.path);
            const std::string written = qpdf_oracle::FileBytes(copy);
            EXPECT_GT(written.size(), before.size()) << "the update appended nothing";
            EXPECT_TRUE(written.compare(0, before.size(), before) == 0) << "the source's bytes are not kept in front";
        }
    }
};

// The unencrypted corpus PDFs and the fault fixtures of one shard (full
// paths): the largest first, each to the shard with the fewest bytes so
// far.
std::vector<CorpusPdf> ShardFiles(int shard, int* encrypted) {
    std::vector<CorpusPdf> files;
    for (CorpusPdf& file : pdclient::CorpusPdfs()) {
        file.path = qpdf_oracle::CorpusDir() + "/" + file.path;
        files.push_back(std::move(file));
    }
    for (const std::string& fixture : savetest::RegressPdfs())
        files.push_back({fixture, false, int64_t(qpdf_oracle::FileBytes(fixture).size())});
    std::stable_sort(files.begin(), files.end(),
                     [](const CorpusPdf& a, const CorpusPdf& b) { return a.bytes > b.bytes; });
    int64_t load[kShards] = {};
    std::vector<CorpusPdf> mine;
    for (const CorpusPdf& file : files) {
        if (file.encrypted) {
            ++*encrypted;
            continue;
        }
        const int lightest = int(std::min_element(load, load + kShards) - load);
        load[lightest] += file.bytes;
        if (lightest == shard) mine.push_back(file);
    }
    return mine;
}

TEST_P(PDSaveCorpus, SavedFilesCheckCleanAndRenderAsTheSource) {
    if (!qpdf_oracle::HaveQpdf() || !HavePdftoppm()) GTEST_SKIP() << "qpdf or pdftoppm missing";
    int encrypted = 0;
    const std::vector<CorpusPdf> files = ShardFiles(GetParam(), &encrypted);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    int saved = 0;
    int pagesCompared = 0;
    std::string notOpened;
    for (const CorpusPdf& file : files) {
        SCOPED_TRACE(file.path);
        TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        Source source;
        source.path = file.path;
        source.qpdf = pdsave::QpdfCheckOf(source.path);
        source.rendered = Render(source.path, &source.render);
        int32_t pages = -1;
        if (!FullSaves(source, dir.path, &pages)) {
            // Every fixture is a file other readers open.
            EXPECT_NE(0u, file.path.rfind(savetest::RegressDir(), 0)) << "a fault fixture does not open";
            notOpened += " " + file.path;
            continue;
        }
        if (source.rendered) {
            if (size_t(pages) != source.render.size())
                EXPECT_EQ(size_t(pages), source.Pages()) << "pages against pdftoppm's";
            pagesCompared += int(source.render.size());
        }
        UpdateSave(source, dir.path);
        ++saved;
    }
    EXPECT_GT(saved, 0);
    std::printf("shard %d: %d files saved three ways, %d pages compared (%d encrypted in the corpus);%s%s\n",
                GetParam(), saved, pagesCompared, encrypted, notOpened.empty() ? "" : " not opened:",
                notOpened.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, PDSaveCorpus, ::testing::Range(0, kShards));

// The merge: two sources into a new document, edited, relabelled, saved.
class PDSaveMerge : public pdclient::PDClientTest {
protected:
    int32_t Pages(PDDoc doc) {
        int32_t pages = -1;
        EXPECT_EQ(0, ClientTry(t_, [&] { pages = PD(t_, PDDocGetNumPages)(doc); }));
        return pages;
    }
    // Inserts every page of the file after page `after` of target.
    void InsertFile(PDDoc target, int32_t after, const std::string& file) {
        int32_t code = -1;
        PDDoc source = Open(file, &code);
        ASSERT_EQ(0, code) << file << " does not open: " << Hex(code);
        code = ClientTry(t_, [&] {
            PD(t_, PDDocInsertPages)(target, after, source, 0, PD_ALL_PAGES, PD_INSERT_ALL, nullptr, nullptr, nullptr,
                                     nullptr);
        });
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(source); }));
        ASSERT_EQ(0, code) << "inserting " << file << " raised " << Hex(code);
    }
    void Delete(PDDoc doc, int32_t first, int32_t last) {
        const int32_t code = ClientTry(t_, [&] { PD(t_, PDDocDeletePages)(doc, first, last, nullptr, nullptr); });
        ASSERT_EQ(0, code) << "deleting " << first << ".." << last << " raised " << Hex(code);
    }
    // Moves page from to follow page to (numbers before the move): a copy
    // of the page inserted from the document into itself, then the
    // original deleted.
    void Move(PDDoc doc, int32_t from, int32_t to) {
        const int32_t code = ClientTry(t_, [&] {
            PD(t_, PDDocInsertPages)(doc, to, doc, from, 1, 0, nullptr, nullptr, nullptr, nullptr);
        });
        ASSERT_EQ(0, code) << "inserting page " << from << " after " << to << " raised " << Hex(code);
        const int32_t original = from > to ? from + 1 : from;
        Delete(doc, original, original);
    }
    KEAtom Atom(const char* name) {
        return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    }
};

TEST_F(PDSaveMerge, EditedMergeSavesCleanInOrderWithItsLabels) {
    if (!qpdf_oracle::HaveQpdf() || !HavePdftoppm()) GTEST_SKIP() << "qpdf or pdftoppm missing";
    const std::string a = qpdf_oracle::CorpusDir() + "/pdf/made/htmldoc-pdf13.pdf";  // 11 pages, labelled
    const std::string b = qpdf_oracle::CorpusDir() + "/pdf/real/groff/mon_premier_doc.pdf";  // 5 pages, links
    if (!qpdf_oracle::Exists(a) || !qpdf_oracle::Exists(b)) GTEST_SKIP() << "no corpus";
    std::vector<std::string> renderA, renderB;
    ASSERT_TRUE(Render(a, &renderA));
    ASSERT_TRUE(Render(b, &renderB));
    ASSERT_EQ(11u, renderA.size());
    ASSERT_EQ(5u, renderB.size());
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());

    PDDoc doc = nullptr;
    ASSERT_EQ(0, ClientTry(t_, [&] { doc = PD(t_, PDDocCreate)(); }));
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(0, Pages(doc));
    // A0..A10, then B0..B4 after A3.
    InsertFile(doc, PD_LAST_PAGE, a);
    EXPECT_EQ(11, Pages(doc));
    InsertFile(doc, 3, b);
    EXPECT_EQ(16, Pages(doc));
    // A0 A1 A2 A3 B0 B1 B2 B3 B4 A4 .. A10: A1 and A2 go, and the last page.
    Delete(doc, 1, 2);
    Delete(doc, 13, PD_LAST_PAGE);
    EXPECT_EQ(13, Pages(doc));
    // A0 A3 B0 B1 B2 B3 B4 A4 .. A9: B4 to the front, A9 after A3, A0 after B3.
    Move(doc, 6, PD_BEFORE_FIRST_PAGE);
    Move(doc, 12, 2);
    Move(doc, 1, 7);
    ASSERT_EQ(13, Pages(doc));
    struct From {
        const std::vector<std::string>* render;
        int page;
        const char* name;
    };
    const std::vector<From> expected = {{&renderB, 4, "B4"}, {&renderA, 3, "A3"}, {&renderA, 9, "A9"},
                                        {&renderB, 0, "B0"}, {&renderB, 1, "B1"}, {&renderB, 2, "B2"},
                                        {&renderB, 3, "B3"}, {&renderA, 0, "A0"}, {&renderA, 4, "A4"},
                                        {&renderA, 5, "A5"}, {&renderA, 6, "A6"}, {&renderA, 7, "A7"},
                                        {&renderA, 8, "A8"}};

    // Ranges: i..iv, B-1..B-4, C..E, then "End" without numbers.
    struct Range {
        int32_t page;
        const char* style;  // null: no numbering
        const char* prefix;
        int32_t start;
    };
    const Range ranges[] = {{0, "r", nullptr, 1}, {4, "D", "B-", 1}, {8, "A", nullptr, 3}, {11, nullptr, "End", 1}};
    for (const Range& range : ranges) {
        const KEErrorCode code = KECatchRaise([&] {
            const PDPageLabel label = PDDocNewPageLabel(doc, Atom(range.style ? range.style : "None"), range.prefix,
                                                        range.prefix ? int32_t(std::strlen(range.prefix)) : 0,
                                                        range.start);
            PDDocSetPageLabelAt(doc, range.page, label);
        });
        ASSERT_EQ(0, code) << "label at " << range.page << " raised " << Hex(code);
    }

    const std::string out = dir.path + "/merged.pdf";
    KEPathName path = Path(out);
    const int32_t code = ClientTry(t_, [&] { PD(t_, PDDocSave)(doc, PD_SAVE_FULL, path, nullptr, nullptr, nullptr); });
    ReleasePath(path);
    EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
    ASSERT_EQ(0, code) << "full save raised " << Hex(code);

    std::string report;
    EXPECT_EQ(0, QpdfCheck(out, &report)) << report.substr(0, 3000);
    EXPECT_EQ(13, QpdfPages(out));
    std::vector<std::string> render;
    ASSERT_TRUE(Render(out, &render));
    ASSERT_EQ(expected.size(), render.size());
    for (size_t n = 0; n < render.size(); ++n)
        EXPECT_TRUE((*expected[n].render)[size_t(expected[n].page)] == render[n])
            << "page " << n << " does not render as " << expected[n].name;

    int status = 0;
    const std::string json = RunShell("qpdf --json " + Quote(out) + " 2>/dev/null", &status);
    ASSERT_EQ(0, status);
    minijson::Value top;
    ASSERT_TRUE(minijson::Parser(json).Parse(&top));
    const minijson::Value* labels = top.Find("pagelabels");
    ASSERT_NE(nullptr, labels);
    ASSERT_EQ(std::size(ranges), labels->items.size());
    for (size_t k = 0; k < std::size(ranges); ++k) {
        SCOPED_TRACE(k);
        const minijson::Value& item = labels->items[k];
        ASSERT_NE(nullptr, item.Find("index"));
        EXPECT_EQ(std::to_string(ranges[k].page), item.Find("index")->text);
        const minijson::Value* label = item.Find("label");
        ASSERT_NE(nullptr, label);
        const minijson::Value* style = label->Find("/S");
        if (ranges[k].style) {
            ASSERT_NE(nullptr, style);
            EXPECT_EQ(std::string("/") + ranges[k].style, style->text);
        } else {
            EXPECT_EQ(nullptr, style);
        }
        // qpdf lists every range's start, 1 where the file has none.
        ASSERT_NE(nullptr, label->Find("/St"));
        EXPECT_EQ(std::to_string(ranges[k].start), label->Find("/St")->text);
        const minijson::Value* prefix = label->Find("/P");
        if (ranges[k].prefix) {
            ASSERT_NE(nullptr, prefix);
            EXPECT_EQ(std::string("u:") + ranges[k].prefix, prefix->text);
        } else {
            EXPECT_EQ(nullptr, prefix);
        }
    }
}

}  // namespace
