// Trees written to a file as a reader finds them: a document made in
// memory gets a "PageLabels" number tree and a "Dests" name tree large
// enough to split into several levels, plus outline items that name the
// destinations; after a full save, qpdf's JSON must list every label range
// and resolve every named destination to its page.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "cos/CosNames.h"
#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "pd/PDNameTree.h"
#include "pd/PDNumTree.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/pd/PDQpdfJson.h"
#include "tests/pd/PDTreeTestUtil.h"

namespace {

constexpr int32_t kPages = 300;

class PDTreeSaveTest : public PDTreeFixture {
public:
    static std::string DestName(int32_t page) {
        char text[16];
        std::snprintf(text, sizeof text, "dest-%03d", page);
        return text;
    }
    CosObj Name(const char* text) { return CosNewName(cosDoc, 0, KEAtomFromString(text)); }

    // kPages pages under one "Pages" node.
    std::vector<CosObj> MakePages() {
        const CosObj pages = Dict();
        CosDictPut(pages, kPDAtomType, Name("Pages"));
        CosDictPut(pages, kPDAtomMediaBox, Array({Int(0), Int(0), Int(200), Int(200)}));
        std::vector<CosObj> list;
        for (int32_t i = 0; i < kPages; ++i) {
            const CosObj page = Dict();
            CosDictPut(page, kPDAtomType, Name("Page"));
            CosDictPut(page, kPDAtomParent, pages);
            list.push_back(page);
        }
        CosDictPut(pages, kPDAtomKids, Array(list));
        CosDictPut(pages, kPDAtomCount, Int(kPages));
        CosDictPut(doc->catalog, kPDAtomPages, pages);
        return list;
    }

    // One outline item per page, each naming the page's destination.
    void MakeOutlines() {
        const CosObj outlines = Dict();
        CosObj previous = CosNullObj();
        for (int32_t i = 0; i < kPages; ++i) {
            const CosObj item = Dict();
            CosDictPutByString(item, "Title", Str("item " + std::to_string(i)));
            CosDictPutByString(item, "Dest", Str(DestName(i)));
            CosDictPut(item, kPDAtomParent, outlines);
            if (CosObjIsNull(previous)) {
                CosDictPutByString(outlines, "First", item);
            } else {
                CosDictPutByString(previous, "Next", item);
                CosDictPutByString(item, "Prev", previous);
            }
            previous = item;
        }
        CosDictPutByString(outlines, "Last", previous);
        CosDictPut(outlines, kPDAtomCount, Int(kPages));
        CosDictPut(doc->catalog, kPDAtomOutlines, outlines);
    }
};

TEST_F(PDTreeSaveTest, QpdfReadsTheWrittenTrees) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    const std::vector<CosObj> pages = MakePages();
    std::mt19937 random(3);

    // Label ranges start at every third page and on page 0, put in random
    // order; a range's prefix names its first page.
    std::vector<int32_t> starts;
    for (int32_t i = 0; i < kPages; i += 3) starts.push_back(i);
    std::shuffle(starts.begin(), starts.end(), random);
    const CosObj labels = PDNumTreeNew(doc);
    for (int32_t start : starts) {
        const CosObj label = CosNewDict(cosDoc, 0, 3);
        CosDictPut(label, KEAtomFromString("S"), Name("D"));
        CosDictPut(label, KEAtomFromString("P"), Str("p" + std::to_string(start) + "-"));
        PDNumTreePut(labels, start, label);
    }
    CosDictPut(doc->catalog, kPDAtomPageLabels, labels);

    // Destinations, put in random order; then a few removed and put back
    // so that removal's changes reach the file too.
    std::vector<int32_t> order;
    for (int32_t i = 0; i < kPages; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), random);
    const CosObj dests = PDDocCreateNameTree(doc, kPDAtomDests);
    auto putDest = [&](int32_t i) {
        PDNameTreePut(dests, Str(DestName(i)), Array({pages[size_t(i)], Name("Fit")}));
    };
    for (int32_t i : order) putDest(i);
    for (size_t k = 0; k < 40; ++k) PDNameTreeRemove(dests, DestName(order[k]).data(), 8);
    for (size_t k = 0; k < 40; ++k) putDest(order[k]);
    ASSERT_TRUE(CosDictKnown(CosArrayGet(CosDictGet(dests, kPDAtomKids), 0), kPDAtomLimits));
    MakeOutlines();

    minijson::Value top;
    ASSERT_TRUE(PDSavedQpdfJson(cosDoc, &top));

    const minijson::Value* ranges = top.Find("pagelabels");
    ASSERT_NE(nullptr, ranges);
    ASSERT_EQ(size_t((kPages + 2) / 3), ranges->items.size());
    for (size_t k = 0; k < ranges->items.size(); ++k) {
        const minijson::Value& range = ranges->items[k];
        const std::string start = std::to_string(3 * k);
        ASSERT_NE(nullptr, range.Find("index"));
        EXPECT_EQ(start, range.Find("index")->text);
        const minijson::Value* label = range.Find("label");
        ASSERT_NE(nullptr, label);
        ASSERT_NE(nullptr, label->Find("/P"));
        EXPECT_EQ("u:p" + start + "-", label->Find("/P")->text);
    }

    const minijson::Value* outlines = top.Find("outlines");
    ASSERT_NE(nullptr, outlines);
    ASSERT_EQ(size_t(kPages), outlines->items.size());
    for (int32_t i = 0; i < kPages; ++i) {
        const minijson::Value* page = outlines->items[size_t(i)].Find("destpageposfrom1");
        ASSERT_NE(nullptr, page) << i;
        EXPECT_EQ(std::to_string(i + 1), page->text) << "destination " << DestName(i);
    }
}

}  // namespace
