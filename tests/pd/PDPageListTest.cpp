// The list of pages that answers lookups on large trees: once built it
// gives what the tree walk gives, it follows every change of the tree, and
// a tree that readers could see differently is mended before it is
// listed.
#include <utility>
#include <vector>

#include "pd/PDPageList.h"
#include "tests/pd/PDPageTestUtil.h"

namespace {

class PDPageListTest : public PDPageFixture {
protected:
    // Walks every page in order through the lookups (building the list on
    // the way) and checks each against its tag.
    void ExpectAllPages(CosObj root, const std::vector<int32_t>& tags) {
        ASSERT_EQ(int32_t(tags.size()), PDDocGetNumPages(doc));
        for (int32_t round = 0; round < 2; ++round)
            for (int32_t i = 0; i < int32_t(tags.size()); ++i) {
                CosObj page = CosNullObj();
                ASSERT_EQ(0, Raised([&] { page = PDDocGetPageObjByNum(root, i); })) << i;
                ASSERT_EQ(tags[size_t(i)], Tag(page)) << "page " << i;
                ASSERT_EQ(i, PDPageTreeGetPageIndex(page)) << "page " << i;
            }
    }
    bool Listed(CosObj page) {
        int32_t index = -1;
        return doc->pageList.IndexOf(doc, page, &index);
    }
};

TEST_F(PDPageListTest, AWideTreeIsListedAndFollowsItsChanges) {
    constexpr int32_t kPages = 3000;
    const CosObj root = FlatTree(kPages);
    std::vector<int32_t> tags;
    for (int32_t i = 0; i < kPages; ++i) tags.push_back(i);
    ExpectAllPages(root, tags);
    const CosObj last = PDPageTreeFindPage(root, kPages - 1);
    EXPECT_TRUE(Listed(last)) << "the walks did not lead to a list";

    // A page inserted at the front moves every other page by one.
    const CosObj front = Page(-7);
    ASSERT_EQ(0, Raised([&] { PDPageTreeInsertPage(cosDoc, root, front, -1); }));
    doc->pageCount = -1;
    tags.insert(tags.begin(), -7);
    ExpectAllPages(root, tags);
    EXPECT_EQ(kPages, PDPageTreeGetPageIndex(last));

    // A page taken out is no longer found.
    ASSERT_EQ(0, Raised([&] { PDPageTreeRemovePage(last, false); }));
    doc->pageCount = -1;
    tags.pop_back();
    ExpectAllPages(root, tags);
    EXPECT_EQ(-1, PDPageTreeGetPageIndex(last));
}

// A tree spoilt after it was walked (by changes no page edit made) is
// seen as it is when it is walked again: mended, listed, and giving each
// page at its index.
TEST_F(PDPageListTest, SpoiltTreesAreMendedWhenWalkedAgain) {
    struct Case {
        const char* what;
        int32_t pages;
        void (*spoil)(PDPageListTest* t, CosObj root, CosObj node);
    };
    const Case cases[] = {
        {"a kid whose Parent is another node", 400,
         [](PDPageListTest* t, CosObj root, CosObj) {
             CosDictPut(PDPageTreeFindPage(root, 5), kPDAtomParent, t->Node());
         }},
        {"a node whose Count is not its pages", 400,
         [](PDPageListTest* t, CosObj, CosObj node) { CosDictPut(node, kPDAtomCount, t->Int(3)); }},
        {"a node without Count", 400,
         [](PDPageListTest*, CosObj, CosObj node) { CosDictRemove(node, kPDAtomCount); }},
        {"a node listed twice", 400,
         [](PDPageListTest* t, CosObj root, CosObj node) {
             const CosObj kids = CosDictGet(root, kPDAtomKids);
             CosArrayInsert(kids, CosArrayLength(kids), node);
         }},
        {"a kid that is no dictionary", 400,
         [](PDPageListTest* t, CosObj, CosObj node) {
             const CosObj kids = CosDictGet(node, kPDAtomKids);
             CosArrayInsert(kids, 7, t->Int(7));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CosObj root = Node();
        const CosObj node = Node(root);
        for (int32_t i = 0; i < 400; ++i) Page(i, i % 2 ? root : node);
        UseRoot(root);
        // The walk's answers before the tree is spoilt, many times over.
        for (int32_t i = 0; i < 400; ++i) PDDocGetPageObjByNum(root, i);
        c.spoil(this, root, node);
        // A reader that starts afresh.
        doc->pageList.Clear();
        doc->pageCount = -1;
        ASSERT_EQ(c.pages, PDDocGetNumPages(doc));
        std::vector<int32_t> tags;
        for (int32_t i = 0; i < c.pages; ++i) tags.push_back(i < 200 ? 2 * i : 2 * (i - 200) + 1);
        EXPECT_EQ(tags, Leaves(root));
        ExpectAllPages(root, tags);
        EXPECT_TRUE(Listed(CosArrayGet(CosDictGet(node, kPDAtomKids), 0)));
    }
}

// A document without a tree it can read has no pages however often it is
// counted: the count forgotten (as every page edit forgets it) is not
// taken from a "Count" of the root, which there is none of.
TEST_F(PDPageListTest, NoTreeHasNoPagesWhenCountedAgain) {
    const std::vector<std::pair<const char*, CosObj>> roots = {
        {"no root", CosNullObj()},
        {"a root that is a number", Int(5)},
        {"a root whose Kids is no array", Node()},
    };
    CosDictPut(roots[2].second, kPDAtomKids, Int(3));
    for (const auto& [what, root] : roots) {
        SCOPED_TRACE(what);
        UseRoot(root, false);
        for (int32_t round = 0; round < 3; ++round) {
            EXPECT_EQ(0, PDDocGetNumPages(doc)) << "round " << round;
            EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocAcquirePage(doc, 0); })) << "round " << round;
            doc->pageCount = -1;
        }
    }
}

}  // namespace
