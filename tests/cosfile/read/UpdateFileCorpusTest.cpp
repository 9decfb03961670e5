// Merging an update into real files of the corpus: the update redefines the
// catalog and the first page with one entry more each (their text as qpdf
// prints it) and adds an object. Afterwards both carry the new entry and
// every entry they had, the added object is there, every page still
// loads, as many as qpdf counts, and objects the update left alone read
// from the document's own file. Skipped without the corpus or qpdf.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosUpdateFile.h"
#include "files/KEFileAPI.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/read/UpdateFileBuilder.h"

namespace {

using namespace qpdf_oracle;

// Page leaves in order, each node visited once.
void CollectPages(CosObj node, std::set<uint64_t>* seen, std::vector<CosObj>* pages, int depth) {
    // The node is marked before its type is checked, so a /Kids loop or a node listed twice stops
    // here. The depth test comes first and lets levels 0 to 64 through. Anything but a dictionary
    // is dropped without a page.
    if (depth > 64 || !seen->insert(node.payload).second || CosObjGetType(node) != kCosDict) return;
    const CosObj kids = CosDictGetByString(node, "Kids");
    // A dictionary without a /Kids array counts as a page, whatever its /Type says.
    if (CosObjGetType(kids) != kCosArray) {
        pages->push_back(node);
        return;
    }
    // Going down in array order keeps the pages in document order, so the first one collected is
    // page one.
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) CollectPages(CosArrayGet(kids, i), seen, pages, depth + 1);
}

// A few corpus files with classic tables, not encrypted, that qpdf reads
// without complaint.
std::vector<std::string> CorpusFiles(const std::string& corpus, size_t max) {
    std::vector<std::string> files;
    for (const std::vector<std::string>& cols : CorpusManifest(corpus)) {
        if (files.size() >= max) break;
        // Twelve columns are required because the size test below reads cols[11].
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("xref-table") == std::string::npos || cols[4].find("encrypted") != std::string::npos)
            continue;
        // A last column that is not a number parses as 0 and so passes the limit.
        if (cols[6] != "ok" || std::atoll(cols[11].c_str()) > 600000) continue;
        files.push_back(corpus + "/" + cols[0]);
    }
    return files;
}

// A dictionary's text as qpdf prints it, with an entry added.
std::string TextWith(const std::string& path, int32_t number, const std::string& entry) {
    int status = 0;
    std::string text =
        RunShell("qpdf --show-object=" + std::to_string(number) + " " + Quote(path) + " 2>/dev/null", &status);
    // The last ">>" closes the outermost dictionary, as nested ones end earlier: "<< /A << /B 1 >>
    // >>" is cut after the inner ">>" and the entry goes in there. Without any ">>" the result is
    // empty, which UpdateBuilder would write as a free entry.
    const size_t end = text.rfind(">>");
    return end == std::string::npos ? std::string() : text.substr(0, end) + entry + " >>";
}

class UpdateFileCorpusTest : public LibraryTest {};

TEST_F(UpdateFileCorpusTest, CatalogAndFirstPageReplaced) {
    const std::string corpus = CorpusDir();
    if (!HaveQpdf() || !Exists(corpus + "/manifest.tsv")) GTEST_SKIP() << "no corpus or qpdf";
    const std::vector<std::string> files = CorpusFiles(corpus, 4);
    if (files.empty()) GTEST_SKIP() << "no classic corpus file";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        int status = 0;
        const int pages = std::atoi(RunShell("qpdf --show-npages " + Quote(path) + " 2>/dev/null", &status).c_str());
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        _t_CosDoc* doc = nullptr;
        // Declared outside the lambda so that the bytes still exist while the merged document is
        // used and freed.
        std::string update;
        // A failed ASSERT inside the lambda returns from the lambda only, so the cleanup after it
        // still runs.
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream);
            const CosObj root = doc->root;
            std::set<uint64_t> seen;
            std::vector<CosObj> before;
            CollectPages(CosDictGetByString(root, "Pages"), &seen, &before, 0);
            ASSERT_FALSE(before.empty());
            const int32_t rootNum = CosObjGetObjNum(root);
            const int32_t pageNum = CosObjGetObjNum(before[0]);
            // Both counts are taken before the merge, since the same handles show the new entries
            // afterwards.
            const int32_t rootKeys = CosDictCount(root);
            const int32_t pageKeys = CosDictCount(before[0]);
            // One past the highest number cannot collide with an object of the file: with 120 as
            // the highest, the new object is 121 and /Size becomes 122.
            const uint32_t added = doc->fileContext->HighestObjNum() + 1;

            updatetest::UpdateBuilder u;
            std::string trailer = "/Size " + std::to_string(added + 1) + " /Root " + std::to_string(rootNum) + " " +
                                  std::to_string(CosObjGetGeneration(root)) + " R";
            // Only an indirect /Info can be named by reference; otherwise the trailer goes without
            // it.
            if (CosObjIsIndirect(doc->info))
                trailer += " /Info " + std::to_string(CosObjGetObjNum(doc->info)) + " " +
                           std::to_string(CosObjGetGeneration(doc->info)) + " R";
            // A single section, so Build writes no /Prev. Catalog and page keep their number and
            // generation, so references to them elsewhere in the file still match.
            u.sections = {{{{uint32_t(rootNum), uint16_t(CosObjGetGeneration(root)),
                             TextWith(path, rootNum, " /UpdateMark " + std::to_string(added) + " 0 R")},
                            {uint32_t(pageNum), uint16_t(CosObjGetGeneration(before[0])),
                             TextWith(path, pageNum, " /UpdateMark true")},
                            {added, 0, "<< /Added (yes) >>"}},
                           trailer}};
            update = u.Build();
            ASSERT_TRUE(CosDocMergeUpdateFile(doc, syntaxtest::Reader(update)));

            EXPECT_EQ(rootNum, CosObjGetObjNum(doc->root));
            EXPECT_EQ(rootKeys + 1, CosDictCount(doc->root));
            const CosObj mark = CosDictGetByString(doc->root, "UpdateMark");
            EXPECT_EQ(kCosDict, CosObjGetType(mark));
            EXPECT_EQ(kCosString, CosObjGetType(CosDictGetByString(mark, "Added")));
            // The first page keeps its handle across the merge, so a set still holding the old
            // payloads would make the second walk drop it.
            seen.clear();
            std::vector<CosObj> after;
            CollectPages(CosDictGetByString(doc->root, "Pages"), &seen, &after, 0);
            EXPECT_EQ(size_t(pages), after.size());
            ASSERT_FALSE(after.empty());
            // Same handle as before, now with the update's content behind it.
            EXPECT_TRUE(CosObjSame(before[0], after[0]));
            EXPECT_EQ(pageKeys + 1, CosDictCount(after[0]));
            EXPECT_TRUE(CosBooleanValue(CosDictGetByString(after[0], "UpdateMark")));
            for (const CosObj& page : after) EXPECT_EQ(kCosDict, CosObjGetType(CosDictGetByString(page, "Parent")));
            EXPECT_TRUE(CosDocIsDirty(doc));
            EXPECT_EQ(nullptr, doc->fileContext->alternate);
        });
        EXPECT_EQ(0, code);
        // The document stays null if opening raised. It is freed before the file its stream was
        // opened on is closed.
        if (doc) CosDocFree(doc);
        KEFileClose(file);
    }
}

}  // namespace
