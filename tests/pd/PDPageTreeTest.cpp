#include "tests/pd/PDPageTestUtil.h"

#include <vector>

#include "pd/PDGlobals.h"
#include "support/KEAtom.h"

namespace {

using PDPageTreeTest = PDPageFixture;

// Every page of the tree is found at its index, and reports that index.
void ExpectEveryPageInOrder(CosObj root, int32_t pages, int32_t (*tag)(CosObj)) {
    for (int32_t i = 0; i < pages; ++i) {
        CosObj page = CosNullObj();
        int32_t index = -2;
        const KEErrorCode code = KECatchRaise([&] {
            page = PDPageTreeFindPage(root, i);
            index = PDPageTreeGetPageIndex(page);
        });
        ASSERT_EQ(0, code) << "page " << i;
        EXPECT_EQ(i, tag(page));
        EXPECT_EQ(i, index);
    }
}

}  // namespace

// The count is the pages a walk of the tree reaches, whatever the root's
// "Count" says; a count that is wrong is set right.
TEST_F(PDPageTreeTest, CountIsThePagesTheTreeReaches) {
    struct Case {
        const char* what;
        int64_t count;  // -1000: no "Count"
    };
    const Case cases[] = {
        {"as written", 3},
        {"negative", -5},
        {"absent", -1000},
        {"larger than the leaves", 1000000},
        {"largest", INT32_MAX},
        {"beyond 32 bits", 99999999999},
    };
    for (const Case& c : cases) {
        const CosObj root = FlatTree(3);
        if (c.count == -1000)
            CosDictRemove(root, kPDAtomCount);
        else
            CosDictPut(root, kPDAtomCount, CosNewInteger64(cosDoc, false, c.count));
        int32_t pages = -1;
        EXPECT_EQ(0, Raised([&] { pages = PDDocGetNumPages(doc); })) << c.what;
        EXPECT_EQ(3, pages) << c.what;
        EXPECT_EQ(3, CosIntegerValue(CosDictGet(root, kPDAtomCount))) << c.what;
    }
    // A count that is not a number at all.
    CosObj root = FlatTree(2);
    CosDictPut(root, kPDAtomCount, Name(kPDAtomPages));
    EXPECT_EQ(2, PDDocGetNumPages(doc));
    // A page as the root is the only page; no page tree, no pages.
    UseRoot(Page(0));
    EXPECT_EQ(1, PDDocGetNumPages(doc));
    UseRoot(CosNullObj(), false);
    EXPECT_EQ(0, PDDocGetNumPages(doc));
    UseRoot(Int(5), false);
    EXPECT_EQ(0, PDDocGetNumPages(doc));
    // Nothing is counted (or kept) while the document is being opened.
    FlatTree(2);
    doc->openCompleted = 0;
    EXPECT_EQ(0, PDDocGetNumPages(doc));
    doc->openCompleted = 1;
    EXPECT_EQ(2, PDDocGetNumPages(doc));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocGetNumPages(reinterpret_cast<PDDoc>(&cosDoc)); }));
}

TEST_F(PDPageTreeTest, FindsEveryPageOfANestedTree) {
    // root [A [0 1] 2 B [C [3] 4 D []]]
    const CosObj root = Node();
    const CosObj a = Node(root);
    Page(0, a);
    Page(1, a);
    Page(2, root);
    const CosObj b = Node(root);
    Page(3, Node(b));
    Page(4, b);
    Node(b);
    UseRoot(root);
    EXPECT_EQ(5, PDDocGetNumPages(doc));
    ExpectEveryPageInOrder(root, 5, Tag);
    CosObj page = CosNullObj();
    EXPECT_EQ(0, Raised([&] { page = PDDocGetPageObjByNum(root, 3); }));
    EXPECT_EQ(3, Tag(page));
    EXPECT_EQ(3, PDPageObjGetPageNum(page));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocGetPageObjByNum(root, 5); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocGetPageObjByNum(root, -1); }));
    // Pages outside any tree have no number.
    EXPECT_EQ(-1, PDPageTreeGetPageIndex(Page(9)));
    EXPECT_EQ(-1, PDPageTreeGetPageIndex(CosNullObj()));
}

TEST_F(PDPageTreeTest, DeepTreesAreWalkedToTheBottom) {
    // 200 levels: each node holds a page and the next node.
    constexpr int32_t kLevels = 200;
    const CosObj root = DeepTree(kLevels);
    ASSERT_EQ(kLevels, PDDocGetNumPages(doc));
    ExpectEveryPageInOrder(root, kLevels, Tag);
    const CosObj deepest = PDPageTreeFindPage(root, kLevels - 1);
    EXPECT_EQ(90, CosIntegerValue(PDPageTreeGetInherited(deepest, kPDAtomRotate)));
    KEDoubleRect box{};
    EXPECT_EQ(1, PDPageTreeGetInheritedRect(deepest, kPDAtomMediaBox, &box));
    EXPECT_EQ(300.0, box.right);
    EXPECT_FALSE(PDPageTreeHasInherited(deepest, kPDAtomCropBox));
}

// Reading the inherited attributes of every page of a deep tree climbs
// each node about once per key: the node that answered is kept for the
// nodes a climb passed, until the document changes. Climbing from every
// page to the root instead takes the square of the levels.
TEST_F(PDPageTreeTest, InheritedAttributesOfADeepTreeClimbEachNodeOnce) {
    constexpr int32_t kLevels = 600;
    std::vector<CosObj> nodes;
    std::vector<CosObj> pages;
    DeepTree(kLevels, &nodes, &pages);
    const CosObj middle = nodes[kLevels / 2];
    ASSERT_EQ(kLevels, PDDocGetNumPages(doc));
    const uint64_t before = doc->inherited.steps;
    for (const CosObj page : pages) {
        ASSERT_EQ(90, CosIntegerValue(PDPageTreeGetInherited(page, kPDAtomRotate)));
        KEDoubleRect box{};
        ASSERT_EQ(1, PDPageTreeGetInheritedRect(page, kPDAtomMediaBox, &box));
        EXPECT_EQ(400.0, box.top);
        EXPECT_FALSE(PDPageTreeHasInherited(page, kPDAtomCropBox));
    }
    // Three keys: a page and its node each, and the root's climb once.
    EXPECT_LE(doc->inherited.steps - before, uint64_t(3 * 3 * kLevels));
    // A change anywhere is seen at once: a value set half way down holds
    // for the pages below it, and taking it out again gives the root's.
    CosDictPut(middle, kPDAtomRotate, Int(180));
    EXPECT_EQ(90, CosIntegerValue(PDPageTreeGetInherited(pages[kLevels / 2 - 1], kPDAtomRotate)));
    EXPECT_EQ(180, CosIntegerValue(PDPageTreeGetInherited(pages[kLevels / 2], kPDAtomRotate)));
    EXPECT_EQ(180, CosIntegerValue(PDPageTreeGetInherited(pages[kLevels - 1], kPDAtomRotate)));
    CosDictRemove(middle, kPDAtomRotate);
    EXPECT_EQ(90, CosIntegerValue(PDPageTreeGetInherited(pages[kLevels - 1], kPDAtomRotate)));
    CosDictPut(pages[kLevels - 1], kPDAtomRotate, Int(270));
    EXPECT_EQ(270, CosIntegerValue(PDPageTreeGetInherited(pages[kLevels - 1], kPDAtomRotate)));
}

TEST_F(PDPageTreeTest, WideTreesAreCountedAndSearched) {
    constexpr int32_t kKids = 5000;
    const CosObj root = FlatTree(kKids);
    ASSERT_EQ(kKids, PDDocGetNumPages(doc));
    for (const int32_t i : {0, 1, 2500, kKids - 1}) {
        CosObj page = CosNullObj();
        ASSERT_EQ(0, Raised([&] { page = PDDocGetPageObjByNum(root, i); })) << i;
        EXPECT_EQ(i, Tag(page));
        EXPECT_EQ(i, PDPageTreeGetPageIndex(page));
    }
}

// Kids that lead back up the tree, or to a node met before, are passed
// over: the pages reached are counted and found, the tree is mended to
// them, and edits work on it as on any tree.
TEST_F(PDPageTreeTest, KidsThatLoopAreCutAndTheRestCounted) {
    struct Case {
        const char* what;
        int32_t pages;
        void (*make)(PDPageTreeTest* t, CosObj root);
    };
    const Case cases[] = {
        {"a node lists itself", 1,
         [](PDPageTreeTest* t, CosObj root) {
             t->Page(0, root);
             const CosObj a = t->Node(root);
             t->Append(a, a);
             CosDictPut(a, kPDAtomCount, t->Int(5));
             CosDictPut(root, kPDAtomCount, t->Int(5));
         }},
        {"a node lists the root", 2,
         [](PDPageTreeTest* t, CosObj root) {
             t->Page(0, root);
             const CosObj a = t->Node(root);
             const CosObj kids = CosDictGet(a, kPDAtomKids);
             CosArrayInsert(kids, 0, root);
             t->Page(1, a);
             CosDictPut(a, kPDAtomCount, t->Int(3));
             CosDictPut(root, kPDAtomCount, t->Int(3));
         }},
        {"a node listed twice", 2,
         [](PDPageTreeTest* t, CosObj root) {
             t->Page(0, root);
             const CosObj a = t->Node(root);
             t->Page(1, a);
             t->Append(root, a);
             CosDictPut(a, kPDAtomCount, t->Int(1));
             CosDictPut(root, kPDAtomCount, t->Int(3));
         }},
        {"an empty node on the way", 1,
         [](PDPageTreeTest* t, CosObj root) {
             const CosObj a = t->Node(root);
             CosDictPut(a, kPDAtomCount, t->Int(2));
             t->Page(0, root);
             CosDictPut(root, kPDAtomCount, t->Int(2));
         }},
    };
    for (const Case& c : cases) {
        const CosObj root = Node();
        c.make(this, root);
        UseRoot(root, false);
        ASSERT_EQ(c.pages, PDDocGetNumPages(doc)) << c.what;
        ExpectEveryPageInOrder(root, c.pages, Tag);
        // Mended: every count and parent stands, nothing loops.
        std::vector<int32_t> tags;
        for (int32_t i = 0; i < c.pages; ++i) tags.push_back(i);
        EXPECT_EQ(tags, Leaves(root)) << c.what;
        for (int32_t i = 0; i < c.pages; ++i) {
            PDStrictErrorsScope strict(1);
            PDPage page = nullptr;
            ASSERT_EQ(0, Raised([&] { page = PDDocAcquirePage(doc, i); })) << c.what;
            EXPECT_EQ(0u, page->flags & PD_PAGE_GEOMETRY_FAULT) << c.what;
            PDPageRelease(page);
        }
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocAcquirePage(doc, c.pages); })) << c.what;
        ASSERT_EQ(0, Raised([&] { PDPageTreeInsertPage(cosDoc, root, Page(c.pages), c.pages - 1); })) << c.what;
        doc->pageCount = -1;
        EXPECT_EQ(c.pages + 1, PDDocGetNumPages(doc)) << c.what;
        ExpectEveryPageInOrder(root, c.pages + 1, Tag);
    }
}

TEST_F(PDPageTreeTest, ParentChainsThatLoopAreReportedNotWalked) {
    // A page whose node is its own parent, outside the document's tree: a
    // climb that never adds anything.
    FlatTree(1);
    const CosObj node = Node();
    const CosObj page = Page(0, node);
    CosDictPut(node, kPDAtomParent, node);
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeGetPageIndex(page); }));
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeGetInherited(page, kPDAtomResources); }));
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeHasInherited(page, kPDAtomRotate); }));
    KEDoubleRect box{};
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeGetInheritedRect(page, kPDAtomMediaBox, &box); }));
    // A value before the loop is still found.
    CosDictPut(node, kPDAtomRotate, Int(180));
    EXPECT_EQ(180, CosIntegerValue(PDPageTreeGetInherited(page, kPDAtomRotate)));
    // A longer loop above the tree, and removal climbing into it.
    const CosObj a = Node();
    const CosObj b = Node();
    CosDictPut(node, kPDAtomParent, a);
    CosDictPut(a, kPDAtomParent, b);
    CosDictPut(b, kPDAtomParent, a);
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeGetInherited(page, kPDAtomResources); }));
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeRemovePage(page, false); }));

    // The document's own root loses a "Parent" when its tree is walked:
    // nothing is above it.
    const CosObj root = Node();
    const CosObj first = Page(0, root);
    CosDictPut(root, kPDAtomParent, root);
    UseRoot(root);
    EXPECT_EQ(1, PDDocGetNumPages(doc));
    EXPECT_FALSE(CosDictKnown(root, kPDAtomParent));
    EXPECT_EQ(0, PDPageTreeGetPageIndex(first));
    CosDictPut(root, kPDAtomRotate, Int(90));
    EXPECT_EQ(90, CosIntegerValue(PDPageTreeGetInherited(first, kPDAtomRotate)));
}

TEST_F(PDPageTreeTest, APageAsTheRootIsPageZero) {
    const CosObj root = Page(0);
    UseRoot(root, false);
    ASSERT_EQ(1, PDDocGetNumPages(doc));
    EXPECT_TRUE(CosObjEqual(root, PDPageTreeFindPage(root, 0)));
    EXPECT_EQ(0, PDPageTreeGetPageIndex(root));
    PDPage page = PDDocAcquirePage(doc, 0);
    EXPECT_TRUE(CosObjEqual(root, PDPageGetCosObj(page)));
    EXPECT_EQ(0u, page->flags);
    PDPageRelease(page);
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeInsertPage(cosDoc, root, Page(1), 0); }));
}

// Counts that are wrong are set to the pages below their nodes when the
// tree is walked: no page is lost and none made up.
TEST_F(PDPageTreeTest, WrongCountsAreSetToThePages) {
    // More pages claimed than there are leaves.
    CosObj root = FlatTree(3);
    CosDictPut(root, kPDAtomCount, Int(10));
    ASSERT_EQ(3, PDDocGetNumPages(doc));
    EXPECT_EQ(2, Tag(PDPageTreeFindPage(root, 2)));
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeFindPage(root, 5); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocGetPageObjByNum(root, 5); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocAcquirePage(doc, 5); }));
    // Fewer: the last leaves are pages too.
    root = FlatTree(3);
    CosDictPut(root, kPDAtomCount, Int(2));
    ASSERT_EQ(3, PDDocGetNumPages(doc));
    const CosObj last = CosArrayGet(CosDictGet(root, kPDAtomKids), 2);
    EXPECT_EQ(2, PDPageTreeGetPageIndex(last));
    // A node that claims more than it holds hides no page after it.
    root = Node();
    const CosObj a = Node(root);
    Page(0, a);
    Page(1, root);
    UseRoot(root);
    CosDictPut(a, kPDAtomCount, Int(100));
    ASSERT_EQ(2, PDDocGetNumPages(doc));
    EXPECT_EQ(1, Tag(PDPageTreeFindPage(root, 1)));
    EXPECT_EQ(1, CosIntegerValue(CosDictGet(a, kPDAtomCount)));
    // A negative count.
    root = Node();
    const CosObj b = Node(root);
    Page(0, b);
    Page(1, root);
    UseRoot(root);
    CosDictPut(b, kPDAtomCount, Int(-5));
    EXPECT_EQ(0, PDPageTreeCountPages(b));
    ASSERT_EQ(2, PDDocGetNumPages(doc));
    EXPECT_EQ(0, Tag(PDPageTreeFindPage(root, 0)));
    EXPECT_EQ(0, PDPageTreeGetPageIndex(PDPageTreeFindPage(root, 0)));
    EXPECT_EQ(1, PDPageTreeCountPages(b));
    // A leaf its parent does not list has no place.
    const CosObj stray = Page(5);
    CosDictPut(stray, kPDAtomParent, root);
    EXPECT_EQ(PD_ERR_PAGE_TREE, Raised([&] { PDPageTreeGetPageIndex(stray); }));
}

// A page listed twice is two pages, as other readers show it: the second
// listing becomes a copy of its own, so that each page has one place.
TEST_F(PDPageTreeTest, APageListedTwiceBecomesTwoPages) {
    const CosObj root = Node();
    const CosObj page = Page(0, root);
    const CosObj a = Node(root);
    Page(1, a);
    Append(a, page);
    CosDictPut(page, kPDAtomParent, root);
    CosDictPut(root, kPDAtomCount, Int(2));
    UseRoot(root, false);
    ASSERT_EQ(3, PDDocGetNumPages(doc));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 0}), Leaves(root));
    const CosObj copy = PDPageTreeFindPage(root, 2);
    EXPECT_FALSE(CosObjEqual(copy, page));
    EXPECT_TRUE(CosObjEqual(a, CosDictGet(copy, kPDAtomParent)));
    EXPECT_TRUE(CosObjEqual(root, CosDictGet(page, kPDAtomParent)));
    EXPECT_EQ(0, PDPageTreeGetPageIndex(page));
    EXPECT_EQ(2, PDPageTreeGetPageIndex(copy));
    // Mended once: walked afresh, the tree has the same pages.
    doc->pageList.Clear();
    doc->pageCount = -1;
    EXPECT_EQ(3, PDDocGetNumPages(doc));
    EXPECT_TRUE(CosObjEqual(copy, PDPageTreeFindPage(root, 2)));
}

// Kids that are no dictionaries, or cannot be read, are no pages: they
// leave the tree, and the pages around them keep their order. A leaf
// dictionary is a page whatever its "Type" says (other readers show it),
// a node without kids none.
TEST_F(PDPageTreeTest, KidsThatAreNoPagesArePassedOver) {
    const CosObj root = Node();
    Page(0, root);
    const CosObj kids = CosDictGet(root, kPDAtomKids);
    CosArrayInsert(kids, CosArrayLength(kids), Int(42));
    CosArrayInsert(kids, CosArrayLength(kids), CosNullObj());
    const CosObj font = CosNewDict(cosDoc, 1, 2);
    CosDictPut(font, kPDAtomType, Name(KEAtomFromString("Font")));
    CosDictPutByString(font, "Tag", Int(1));
    CosArrayInsert(kids, CosArrayLength(kids), font);
    const CosObj empty = CosNewDict(cosDoc, 1, 2);
    CosDictPut(empty, kPDAtomType, Name(kPDAtomPages));
    CosArrayInsert(kids, CosArrayLength(kids), empty);
    Page(2, root);
    // A node whose "Kids" is no array holds no pages.
    const CosObj odd = Node(root);
    CosDictPut(odd, kPDAtomKids, Page(99));
    // A leaf without "Type" is a page.
    const CosObj untyped = Page(3, root);
    CosDictRemove(untyped, kPDAtomType);
    CosDictPut(root, kPDAtomCount, Int(8));
    UseRoot(root, false);
    ASSERT_EQ(4, PDDocGetNumPages(doc));
    ExpectEveryPageInOrder(root, 4, Tag);
    EXPECT_EQ(4, CosArrayLength(CosDictGet(root, kPDAtomKids)));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), Leaves(root));
    // The font keeps its place, and its "Type".
    EXPECT_TRUE(CosObjEqual(font, CosArrayGet(CosDictGet(root, kPDAtomKids), 1)));
    EXPECT_TRUE(CosObjEqual(Name(KEAtomFromString("Font")), CosDictGet(font, kPDAtomType)));
}

TEST_F(PDPageTreeTest, InsertionSplitsTheRootAndKeepsIt) {
    const CosObj root = FlatTree(10);
    ASSERT_EQ(0, Raised([&] { PDPageTreeInsertPage(cosDoc, root, Page(100), 3); }));
    const CosObj kids = CosDictGet(root, kPDAtomKids);
    ASSERT_EQ(2, CosArrayLength(kids));
    EXPECT_EQ(6, PDPageTreeCountPages(CosArrayGet(kids, 0)));
    EXPECT_EQ(5, PDPageTreeCountPages(CosArrayGet(kids, 1)));
    EXPECT_EQ(11, PDPageTreeCountPages(root));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 100, 4, 5, 6, 7, 8, 9}), Leaves(root));
    // The halves carry the root's inheritable entries.
    EXPECT_TRUE(CosObjEqual(Name(kPDAtomPages), CosDictGet(CosArrayGet(kids, 1), kPDAtomType)));
}

TEST_F(PDPageTreeTest, InsertionSplitsANodeBesideItself) {
    const CosObj root = Node();
    const CosObj a = Node(root);
    for (int32_t i = 0; i < 10; ++i) Page(i, a);
    Page(10, root);
    UseRoot(root);
    ASSERT_EQ(0, Raised([&] { PDPageTreeInsertPage(cosDoc, root, Page(100), 7); }));
    const CosObj kids = CosDictGet(root, kPDAtomKids);
    ASSERT_EQ(3, CosArrayLength(kids));
    EXPECT_TRUE(CosObjEqual(a, CosArrayGet(kids, 0)));
    EXPECT_EQ(5, PDPageTreeCountPages(a));
    EXPECT_EQ(6, PDPageTreeCountPages(CosArrayGet(kids, 1)));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 100, 8, 9, 10}), Leaves(root));
}

TEST_F(PDPageTreeTest, InsertionPutsPagesWhereAsked) {
    struct Case {
        int32_t after;
        int32_t at;
    };
    // after -1 and below: first; at or past the count: last.
    const Case cases[] = {{-1, 0}, {-7, 0}, {0, 1}, {2, 3}, {3, 4}, {4, 4}, {100, 4}};
    for (const Case& c : cases) {
        const CosObj root = Node();
        const CosObj a = Node(root);
        Page(0, a);
        Page(1, a);
        Page(2, root);
        Page(3, Node(root));
        UseRoot(root);
        ASSERT_EQ(0, Raised([&] { PDPageTreeInsertPage(cosDoc, root, Page(100), c.after); })) << c.after;
        const std::vector<int32_t> leaves = Leaves(root);
        ASSERT_EQ(5u, leaves.size());
        EXPECT_EQ(100, leaves[size_t(c.at)]) << c.after;
    }
    // An empty tree takes its first page.
    const CosObj empty = Node();
    UseRoot(empty);
    ASSERT_EQ(0, Raised([&] { PDPageTreeInsertPage(cosDoc, empty, Page(100), 5); }));
    EXPECT_EQ((std::vector<int32_t>{100}), Leaves(empty));
    // A node is no page.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageTreeInsertPage(cosDoc, empty, Node(), 0); }));
}

TEST_F(PDPageTreeTest, ManyInsertionsKeepTheTreeOrderedAndCounted) {
    // Into a flat tree of 100 pages, one page after every other page from
    // the end, then the tree is walked and checked.
    const CosObj root = FlatTree(100);
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 100; ++i) {
        expected.push_back(i);
        expected.push_back(1000 + i);
    }
    for (int32_t i = 99; i >= 0; --i)
        ASSERT_EQ(0, Raised([&] { PDPageTreeInsertPage(cosDoc, root, Page(1000 + i), i); })) << i;
    EXPECT_EQ(expected, Leaves(root));
    for (int32_t i = 0; i < 200; i += 37) EXPECT_EQ(expected[size_t(i)], Tag(PDPageTreeFindPage(root, i)));
}

TEST_F(PDPageTreeTest, RemovalDropsNodesLeftEmpty) {
    // root [A [B [0]] 1]
    const CosObj root = Node();
    const CosObj a = Node(root);
    const CosObj b = Node(a);
    const CosObj first = Page(0, b);
    const CosObj second = Page(1, root);
    UseRoot(root);
    ASSERT_EQ(0, Raised([&] { PDPageTreeRemovePage(first, false); }));
    EXPECT_FALSE(CosDictKnown(first, kPDAtomParent));
    EXPECT_EQ(1, CosArrayLength(CosDictGet(root, kPDAtomKids)));
    EXPECT_EQ((std::vector<int32_t>{1}), Leaves(root));
    // The root stays, empty.
    ASSERT_EQ(0, Raised([&] { PDPageTreeRemovePage(second, true); }));
    EXPECT_EQ(0, PDPageTreeCountPages(root));
    EXPECT_EQ(0, CosArrayLength(CosDictGet(root, kPDAtomKids)));
    EXPECT_TRUE(CosObjIsNull(second));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageTreeRemovePage(a, false); }));
    // Counts of every ancestor drop by one.
    const CosObj top = Node();
    const CosObj mid = Node(top);
    Page(0, mid);
    const CosObj gone = Page(1, mid);
    Page(2, top);
    UseRoot(top);
    PDPageTreeRemovePage(gone, false);
    EXPECT_EQ((std::vector<int32_t>{0, 2}), Leaves(top));
}
