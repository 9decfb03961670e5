// Page reply indexes: building (duplicate names renamed without dirtying,
// foreign and looping parents dropped), reply order, thread walks and
// positions, review states, groups, names, change notifications, walks on
// loops made behind the index's back, the cache's life with its documents,
// and two threads using the cache at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "include/VornInit.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "security/PDCryptHandlerRegistry.h"
#include "support/KEMem.h"
#include "tests/pd/PDPageTestUtil.h"

namespace {

// Makes annotations in a document and puts them on pages.
class AnnotMaker {
public:
    explicit AnnotMaker(_t_CosDoc* cosDoc) : cosDoc_(cosDoc) {}

    CosObj Rect() {
        const CosObj rect = CosNewArray(cosDoc_, 0, 4);
        for (int32_t i = 0; i < 4; ++i) CosArrayInsert(rect, i, CosNewInteger(cosDoc_, 0, i * 10));
        return rect;
    }
    CosObj Str(const std::string& text) { return CosNewString(cosDoc_, 0, text.data(), int32_t(text.size())); }
    CosObj Name(const char* text) { return CosNewName(cosDoc_, 0, KEAtomFromString(text)); }

    // A Text annotation on pageDict with the given name, parent and date
    // (each left out when empty or null).
    CosObj Annot(CosObj pageDict, const std::string& nm = "", CosObj irt = CosNullObj(), const std::string& date = "") {
        const CosObj annot = CosNewDict(cosDoc_, 1, 8);
        CosDictPut(annot, kPDAtomSubtype, Name("Text"));
        CosDictPut(annot, kPDAtomRect, Rect());
        if (!nm.empty()) CosDictPut(annot, kPDAtomNM, Str(nm));
        if (!CosObjIsNull(irt)) CosDictPut(annot, kPDAtomIRT, irt);
        if (!date.empty()) CosDictPut(annot, kPDAtomCreationDate, Str(date));
        CosDictPut(annot, kPDAtomP, pageDict);
        Append(pageDict, annot);
        return annot;
    }
    // A Popup of parent, on the same page.
    CosObj Popup(CosObj pageDict, CosObj parent) {
        const CosObj popup = CosNewDict(cosDoc_, 1, 4);
        CosDictPut(popup, kPDAtomSubtype, CosNewName(cosDoc_, 0, kPDAtomPopup));
        CosDictPut(popup, kPDAtomRect, Rect());
        CosDictPut(popup, kPDAtomParent, parent);
        CosDictPut(parent, kPDAtomPopup, popup);
        Append(pageDict, popup);
        return popup;
    }
    void Append(CosObj pageDict, CosObj annot) {
        CosObj annots = CosDictGet(pageDict, kPDAtomAnnots);
        if (CosObjIsNull(annots)) {
            annots = CosNewArray(cosDoc_, 0, 4);
            CosDictPut(pageDict, kPDAtomAnnots, annots);
        }
        CosArrayInsert(annots, CosArrayLength(annots), annot);
    }
    void Group(CosObj annot) { CosDictPut(annot, kPDAtomRT, CosNewName(cosDoc_, 0, kPDAtomGroup)); }

private:
    _t_CosDoc* cosDoc_;
};

std::string NameOf(CosObj annot) {
    const CosObj nm = CosDictGet(annot, kPDAtomNM);
    if (CosObjGetType(nm) != kCosString) return "";
    int32_t length = 0;
    const char* bytes = CosStringValue(nm, &length);
    return std::string(bytes, size_t(length));
}

bool IsUUIDText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

class PDAnnotInfoTest : public PDPageFixture {
protected:
    void SetUp() override {
        PDPageFixture::SetUp();
        CPDPageAnnotInfoCache::Start();
        FlatTree(2);
        page0 = PDPageTreeFindPage(doc->pagesRoot, 0);
        page1 = PDPageTreeFindPage(doc->pagesRoot, 1);
    }
    void TearDown() override {
        for (PDPage page : acquired) PDPageRelease(page);
        // Before the library ends: the cache's memory goes back to the
        // library allocator.
        CPDPageAnnotInfoCache::Stop();
        PDPageFixture::TearDown();
    }

    PDPage Page(int32_t number) {
        PDPage page = PDDocAcquirePage(doc, number);
        acquired.push_back(page);
        return page;
    }
    // Whether the cache holds an index for the page.
    static bool Cached(_t_PDDoc* d, int32_t number) {
        CPDPageAnnotInfo* info = CPDPageAnnotInfoCache::FindPageInfo(d, number);
        if (info) info->Release();
        return info != nullptr;
    }
    bool OnPage(CosObj pageDict, CosObj annot) {
        const CosObj annots = CosDictGet(pageDict, kPDAtomAnnots);
        return CosObjGetType(annots) == kCosArray && CosArrayFind(annots, annot) >= 0;
    }
    // The walk of next-step from start, until the null object.
    template <class Step>
    std::vector<CosObj> Walk(PDPage page, CosObj start, Step step) {
        std::vector<CosObj> seen;
        for (CosObj at = step(page, start); !CosObjIsNull(at) && seen.size() < 32; at = step(page, at))
            seen.push_back(at);
        return seen;
    }

    AnnotMaker make{nullptr};
    CosObj page0{}, page1{};
    std::vector<PDPage> acquired;
};

// The fixture's maker needs the document the base made.
class PDAnnotInfoPageTest : public PDAnnotInfoTest {
protected:
    void SetUp() override {
        PDAnnotInfoTest::SetUp();
        make = AnnotMaker(cosDoc);
    }
};

TEST_F(PDAnnotInfoPageTest, DuplicateNamesAreRenamedWithoutMakingTheDocumentNeedSaving) {
    std::vector<CosObj> same = {make.Annot(page0, "same"), make.Annot(page0, "same"), make.Annot(page0, "same")};
    const CosObj other = make.Annot(page0, "other");
    std::sort(same.begin(), same.end(), CosObjLess());
    const CosObj first = same[0], second = same[1], third = same[2];
    for (const bool dirty : {false, true}) {
        CPDPageAnnotInfoCache::DropDocument(doc);
        cosDoc->SetDirty(dirty);
        PDPage page = Page(0);
        ASSERT_EQ(0, Raised([&] { PDAnnotInfoPreparePage(nullptr, page); }));
        EXPECT_EQ(dirty, CosDocIsDirty(cosDoc));
        // The first in handle order keeps the name; the others get distinct
        // identifiers; nothing leaves the page.
        EXPECT_EQ("same", NameOf(first));
        EXPECT_EQ("other", NameOf(other));
        EXPECT_TRUE(IsUUIDText(NameOf(second))) << NameOf(second);
        EXPECT_TRUE(IsUUIDText(NameOf(third))) << NameOf(third);
        EXPECT_NE(NameOf(second), NameOf(third));
        EXPECT_EQ(4, CosArrayLength(CosDictGet(page0, kPDAtomAnnots)));
        EXPECT_TRUE(PDAnnotNameIsUsed(page, "same", 4));
        EXPECT_TRUE(CosObjEqual(first, PDAnnotFindByName(page, "same", 4)));
        const std::string renamed = NameOf(second);
        EXPECT_TRUE(CosObjEqual(second, PDAnnotFindByName(page, renamed.data(), int32_t(renamed.size()))));
        CosDictPut(second, kPDAtomNM, make.Str("same"));
        CosDictPut(third, kPDAtomNM, make.Str("same"));
    }
}

TEST_F(PDAnnotInfoPageTest, ParentsOnAnotherPageAndLoopingParentsAreDroppedAtBuild) {
    const CosObj elsewhere = make.Annot(page1, "elsewhere");
    const CosObj foreign = make.Annot(page0, "foreign", elsewhere);
    const CosObj a = make.Annot(page0, "a");
    const CosObj b = make.Annot(page0, "b", a);
    CosDictPut(a, kPDAtomIRT, b);  // a <-> b
    const CosObj c = make.Annot(page0, "c");
    const CosObj d = make.Annot(page0, "d", c);
    const CosObj e = make.Annot(page0, "e", d);
    CosDictPut(c, kPDAtomIRT, e);  // c -> e -> d -> c
    const CosObj tail = make.Annot(page0, "tail", c);
    const CosObj keep = make.Annot(page0, "keep", tail);
    cosDoc->SetDirty(false);
    PDPage page = Page(0);
    ASSERT_EQ(0, Raised([&] { PDAnnotInfoPreparePage(nullptr, page); }));
    EXPECT_FALSE(CosDictKnown(foreign, kPDAtomIRT));
    EXPECT_FALSE(CosDictKnown(a, kPDAtomIRT) && CosDictKnown(b, kPDAtomIRT));
    EXPECT_FALSE(CosDictKnown(c, kPDAtomIRT) && CosDictKnown(d, kPDAtomIRT) && CosDictKnown(e, kPDAtomIRT));
    EXPECT_TRUE(CosObjEqual(tail, CosDictGet(keep, kPDAtomIRT)));
    EXPECT_FALSE(CosDocIsDirty(cosDoc));
    // Every walk now ends, and the roots are the annotations left without
    // a parent.
    for (const CosObj annot : {foreign, a, b, c, d, e, tail, keep}) {
        CosObj root{};
        ASSERT_EQ(0, Raised([&] { root = PDAnnotGetThreadRoot(page, annot); }));
        EXPECT_FALSE(CosDictKnown(root, kPDAtomIRT));
        int32_t index = -1, count = -1;
        ASSERT_EQ(0, Raised([&] { PDAnnotGetThreadPosition(page, annot, &index, &count); }));
        EXPECT_LE(index, count);
    }
}

TEST_F(PDAnnotInfoPageTest, RepliesAreOrderedByDateThenNameThenObject) {
    const CosObj parent = make.Annot(page0, "parent");
    // Made out of order; rank is the expected place. The three of rank 0
    // (no readable date, no name) follow handle order. Names are distinct:
    // a duplicate would be renamed with a random UUID when the index is
    // built.
    struct Reply {
        int rank;
        const char* nm;
        const char* date;
        CosObj annot;
    };
    std::vector<Reply> replies = {
        {6, "z", "D:20190101000000Z", {}},
        {9, "b", "D:20200101120000Z", {}},
        {3, "a", "", {}},
        {7, "", "D:20200101120000Z", {}},
        {0, "", "", {}},
        {5, "b2", "", {}},
        {8, "a2", "D:20200101130000+01'00'", {}},  // the same moment as 7 and 9
        {0, "", "", {}},
        {4, "ab", "", {}},
        {0, "", "D:2020-13", {}},  // unreadable: no date
    };
    for (Reply& r : replies) r.annot = make.Annot(page0, r.nm, parent, r.date);
    std::vector<Reply> expected = replies;
    std::sort(expected.begin(), expected.end(), [](const Reply& a, const Reply& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return CosObjLess()(a.annot, b.annot);
    });
    PDPage page = Page(0);
    int32_t n = -1;
    ASSERT_EQ(0, Raised([&] { n = PDAnnotGetNumReplies(page, parent); }));
    ASSERT_EQ(int32_t(replies.size()), n);
    for (int32_t i = 0; i < n; ++i) {
        const CosObj reply = PDAnnotGetReply(page, parent, i);
        const Reply& want = expected[size_t(i)];
        EXPECT_TRUE(CosObjEqual(want.annot, reply))
            << "position " << i << " wants rank " << want.rank << " " << want.nm << " " << want.date;
        EXPECT_EQ(i, PDAnnotGetReplyIndex(page, reply));
        EXPECT_TRUE(CosObjEqual(parent, PDAnnotGetInReplyTo(page, reply)));
    }
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetReply(page, parent, n)));
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetReply(page, parent, -1)));
    EXPECT_EQ(-1, PDAnnotGetReplyIndex(page, parent));
    const CosObj stranger = make.Annot(page1, "stranger");
    EXPECT_EQ(-1, PDAnnotGetNumReplies(page, stranger));
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetReply(page, stranger, 0)));
}

TEST_F(PDAnnotInfoPageTest, ThreadWalksPositionsAndReviewStates) {
    const CosObj r1 = make.Annot(page0, "r1");
    const CosObj r4 = make.Annot(page0, "r4", r1, "D:20200201000000Z");
    const CosObj r2 = make.Annot(page0, "r2", r1, "D:20200101000000Z");
    const CosObj r3 = make.Annot(page0, "r3", r2, "D:20200102000000Z");
    // A review state on r2, placed before r3 (no date), skipped by replies.
    const CosObj state = make.Annot(page0, "state", r2);
    CosDictPut(state, kPDAtomState, make.Str("Accepted"));
    // A Popup with a parent is never indexed.
    const CosObj popup = make.Popup(page0, r3);
    PDPage page = Page(0);

    auto names = [](const std::vector<CosObj>& annots) {
        std::string text;
        for (const CosObj a : annots) text += (text.empty() ? "" : " ") + NameOf(a);
        return text;
    };
    EXPECT_EQ("state r3 r4", names(Walk(page, r2, PDAnnotGetNextInThread)));
    EXPECT_EQ("r2 r3 r4", names(Walk(page, r1, PDAnnotGetNextReply)));
    EXPECT_EQ("r3 r2 r1", names(Walk(page, r4, PDAnnotGetPrevReply)));
    EXPECT_EQ("r3 state r2 r1", names(Walk(page, r4, PDAnnotGetPrevInThread)));

    struct Position {
        CosObj annot;
        int32_t index;
    };
    for (const Position& p : {Position{r1, 0}, Position{r2, 1}, Position{r3, 2}, Position{r4, 3}}) {
        int32_t index = -1, count = -1;
        PDAnnotGetThreadPosition(page, p.annot, &index, &count);
        EXPECT_EQ(p.index, index) << NameOf(p.annot);
        EXPECT_EQ(4, count) << NameOf(p.annot);
        EXPECT_TRUE(CosObjEqual(p.annot, PDAnnotGetThreadMember(page, r4, p.index)));
        EXPECT_TRUE(CosObjEqual(r1, PDAnnotGetThreadRoot(page, p.annot)));
    }
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetThreadMember(page, r2, 4)));
    int32_t index = -1;
    PDAnnotGetThreadPosition(page, r3, &index, nullptr);
    EXPECT_EQ(2, index);

    EXPECT_EQ(4, PDAnnotCountReplyTree(page, r1));
    EXPECT_EQ(2, PDAnnotCountReplyTree(page, r2));
    EXPECT_EQ(0, PDAnnotCountReplyTree(page, state));
    EXPECT_TRUE(CosObjEqual(r3, PDAnnotGetSibling(page, state, 1)));
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetSibling(page, state, -1)));
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetSibling(page, r1, 1)));
    EXPECT_FALSE(PDAnnotInfoContains(page, popup));
    EXPECT_TRUE(PDAnnotInfoContains(page, state));
    EXPECT_TRUE(PDAnnotIsIndexed(r3));
    EXPECT_FALSE(PDAnnotIsIndexed(popup));
}

TEST_F(PDAnnotInfoPageTest, GroupsAreCountedAndEditedAsAWhole) {
    const CosObj leader = make.Annot(page0, "leader");
    const CosObj g1 = make.Annot(page0, "g1", leader, "D:20200101000000Z");
    const CosObj g2 = make.Annot(page0, "g2", leader, "D:20200102000000Z");
    const CosObj plain = make.Annot(page0, "plain", leader, "D:20200103000000Z");
    const CosObj loner = make.Annot(page0, "loner");
    make.Group(g1);
    make.Group(g2);
    PDPage page = Page(0);

    EXPECT_EQ(3, PDAnnotCountGroup(page, leader));
    EXPECT_EQ(3, PDAnnotCountGroup(page, g2));
    EXPECT_EQ(0, PDAnnotCountGroup(page, plain));
    EXPECT_TRUE(PDAnnotHasGroupMembers(page, leader));
    EXPECT_TRUE(PDAnnotIsInGroup(page, g1));
    EXPECT_FALSE(PDAnnotIsInGroup(page, plain));
    EXPECT_TRUE(CosObjEqual(leader, PDAnnotGetGroupLeader(page, g1)));
    EXPECT_TRUE(CosObjEqual(leader, PDAnnotGetGroupLeader(page, leader)));
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetGroupLeader(page, loner)));
    EXPECT_TRUE(CosObjEqual(g1, PDAnnotGetNextGroupMember(page, leader)));
    EXPECT_TRUE(CosObjEqual(g2, PDAnnotGetNextGroupMember(page, g1)));
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetNextGroupMember(page, g2)));
    // Group members are not plain replies.
    EXPECT_EQ(2, PDAnnotCountReplyTree(page, leader));
    PDAnnot out{};
    const PDAnnot all[] = {g2, leader, g1};
    EXPECT_TRUE(PDAnnotsShareGroup(page, &out, all, 3));
    EXPECT_TRUE(CosObjEqual(leader, out));
    const PDAnnot mixed[] = {g1, plain};
    EXPECT_FALSE(PDAnnotsShareGroup(page, nullptr, mixed, 2));
    EXPECT_FALSE(PDAnnotsShareGroup(page, nullptr, all, 0));

    // Adding to a member adds to its leader.
    PDAnnotAddToGroup(page, g1, loner);
    EXPECT_TRUE(CosObjEqual(leader, CosDictGet(loner, kPDAtomIRT)));
    EXPECT_EQ(4, PDAnnotCountGroup(page, leader));
    PDAnnotRemoveFromGroup(page, g1);
    EXPECT_FALSE(CosDictKnown(g1, kPDAtomRT));
    EXPECT_FALSE(CosDictKnown(g1, kPDAtomIRT));
    EXPECT_EQ(3, PDAnnotCountGroup(page, leader));
    // The leader leaving passes the lead to its next member (loner: no date
    // comes first), which keeps the rest of the group.
    EXPECT_TRUE(CosObjEqual(loner, PDAnnotGetNextGroupMember(page, leader)));
    PDAnnotRemoveFromGroup(page, leader);
    EXPECT_FALSE(CosDictKnown(leader, kPDAtomRT));
    EXPECT_FALSE(CosDictKnown(leader, kPDAtomIRT));
    EXPECT_FALSE(PDAnnotIsInGroup(page, leader));
    EXPECT_TRUE(CosObjEqual(loner, PDAnnotGetGroupLeader(page, g2)));
    EXPECT_FALSE(CosDictKnown(loner, kPDAtomRT));
    EXPECT_EQ(2, PDAnnotCountGroup(page, loner));
    // The plain reply stays with the old leader.
    EXPECT_TRUE(CosObjEqual(leader, PDAnnotGetInReplyTo(page, plain)));
    EXPECT_EQ(1, PDAnnotGetNumReplies(page, leader));
    // Regrouping under a member makes it the leader of everyone else.
    PDAnnotRegroup(page, loner, g2);
    EXPECT_TRUE(CosObjEqual(g2, PDAnnotGetGroupLeader(page, loner)));
    EXPECT_EQ(2, PDAnnotCountGroup(page, g2));
    EXPECT_FALSE(CosDictKnown(g2, kPDAtomIRT));
    EXPECT_FALSE(CosDictKnown(g2, kPDAtomRT));
}

TEST_F(PDAnnotInfoPageTest, RepliesAndNamesEditedThroughTheIndex) {
    const CosObj root = make.Annot(page0, "root");
    const CosObj reply = make.Annot(page0, "reply");
    const CosObj late = make.Annot(page0, "late");
    PDPage page = Page(0);

    EXPECT_EQ(0, PDAnnotGetNumReplies(page, root));
    PDAnnotAddReply(page, root, reply);
    EXPECT_TRUE(CosObjEqual(root, CosDictGet(reply, kPDAtomIRT)));
    EXPECT_EQ(1, PDAnnotGetNumReplies(page, root));
    // A parent that is not on the page is refused.
    const CosObj stranger = make.Annot(page1, "stranger");
    PDAnnotSetInReplyTo(page, reply, stranger);
    EXPECT_TRUE(CosObjEqual(root, CosDictGet(reply, kPDAtomIRT)));
    // A reply under a descendant of itself would loop: the parent is dropped.
    PDAnnotSetInReplyTo(page, root, reply);
    EXPECT_FALSE(CosDictKnown(root, kPDAtomIRT) && CosDictKnown(reply, kPDAtomIRT));
    PDAnnotSetInReplyTo(page, root, CosNullObj());
    PDAnnotAddReply(page, root, reply);

    PDAnnotDetachReply(page, root, 0);
    EXPECT_FALSE(CosDictKnown(reply, kPDAtomIRT));
    EXPECT_EQ(0, PDAnnotGetNumReplies(page, root));

    // A name nobody has yet: the reply waits for it.
    PDAnnotSetInReplyToName(page, reply, "future", 6);
    EXPECT_FALSE(CosDictKnown(reply, kPDAtomIRT));
    PDAnnotSetName(page, late, "future", 6);
    EXPECT_TRUE(CosObjEqual(late, CosDictGet(reply, kPDAtomIRT)));
    EXPECT_EQ(1, PDAnnotGetNumReplies(page, late));
    EXPECT_FALSE(PDAnnotNameIsUsed(page, "late", 4));
    EXPECT_TRUE(CosObjEqual(late, PDAnnotFindByName(page, "future", 6)));
    PDAnnotSetInReplyToName(page, reply, "root", 4);
    EXPECT_TRUE(CosObjEqual(root, CosDictGet(reply, kPDAtomIRT)));
    EXPECT_EQ(0, PDAnnotGetNumReplies(page, late));

    int32_t length = -1;
    char* copy = PDAnnotGetNameCopy(page, late, &length);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(6, length);
    EXPECT_EQ(0, std::memcmp(copy, "future\0\0", 8));
    KEMemFree(copy);
    PDAnnotSetName(page, late, nullptr, 0);
    EXPECT_FALSE(CosDictKnown(late, kPDAtomNM));
    EXPECT_EQ(nullptr, PDAnnotGetNameCopy(page, late, &length));
    EXPECT_EQ(0, length);
    EXPECT_TRUE(CosObjIsNull(PDAnnotFindByName(page, "future", 6)));
    CosDictPut(late, kPDAtomNM, CosNewInteger(cosDoc, 0, 7));
    EXPECT_NE(0, Raised([&] { PDAnnotGetNameCopy(page, late, &length); }));
}

TEST_F(PDAnnotInfoPageTest, NotificationsKeepTheIndexInStep) {
    const CosObj older = make.Annot(page0, "dup");
    const CosObj olderPopup = make.Popup(page0, older);
    const CosObj answer = make.Annot(page0, "answer", older);
    const CosObj bystander = make.Annot(page0, "bystander");
    PDPage page = Page(0);
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, page));

    // A new annotation of an existing name replaces the older one (and its
    // Popup) on the page and takes over its replies.
    const CosObj newer = make.Annot(page0, "dup");
    PDAnnotInfoNotifyAdded(nullptr, page, newer, false);
    EXPECT_FALSE(OnPage(page0, older));
    EXPECT_FALSE(OnPage(page0, olderPopup));
    EXPECT_TRUE(OnPage(page0, newer));
    EXPECT_TRUE(OnPage(page0, bystander));
    EXPECT_TRUE(CosObjEqual(newer, CosDictGet(answer, kPDAtomIRT)));
    EXPECT_EQ(1, PDAnnotGetNumReplies(page, newer));
    EXPECT_TRUE(CosObjEqual(newer, PDAnnotFindByName(page, "dup", 3)));
    // Told again of the annotation it already holds, the index never takes
    // it off the page.
    PDAnnotInfoNotifyAdded(nullptr, page, newer, false);
    EXPECT_TRUE(OnPage(page0, newer));
    EXPECT_EQ(1, PDAnnotGetNumReplies(page, newer));
    // skip leaves the index alone.
    const CosObj skipped = make.Annot(page0, "bystander");
    PDAnnotInfoNotifyAdded(nullptr, page, skipped, true);
    EXPECT_TRUE(OnPage(page0, bystander));

    // Removal detaches the replies, which wait for the name.
    const int32_t at = PDPageGetAnnotIndex(page, newer);
    PDAnnotInfoNotifyWillRemove(nullptr, page, at);
    PDPageRemoveAnnot(page, at);
    EXPECT_FALSE(CosDictKnown(answer, kPDAtomIRT));
    EXPECT_FALSE(PDAnnotNameIsUsed(page, "dup", 3));
    const CosObj again = make.Annot(page0, "dup");
    PDAnnotInfoNotifyAdded(nullptr, page, again, false);
    EXPECT_TRUE(CosObjEqual(again, CosDictGet(answer, kPDAtomIRT)));

    // A changed creation date moves the reply to its new place.
    const CosObj early = make.Annot(page0, "early", again, "D:20200101000000Z");
    PDAnnotInfoNotifyAdded(nullptr, page, early, false);
    ASSERT_EQ(2, PDAnnotGetNumReplies(page, again));
    EXPECT_TRUE(CosObjEqual(answer, PDAnnotGetReply(page, again, 0)));
    PDAnnotInfoNotifyWillChange(nullptr, answer, kPDAtomCreationDate);
    CosDictPut(answer, kPDAtomCreationDate, make.Str("D:20210101000000Z"));
    PDAnnotInfoNotifyDidChange(nullptr, answer, kPDAtomCreationDate);
    EXPECT_TRUE(CosObjEqual(early, PDAnnotGetReply(page, again, 0)));
    EXPECT_TRUE(CosObjEqual(answer, PDAnnotGetReply(page, again, 1)));
    // A changed name is found under the new one.
    PDAnnotInfoNotifyWillChange(nullptr, bystander, kPDAtomNM);
    CosDictPut(bystander, kPDAtomNM, make.Str("renamed"));
    PDAnnotInfoNotifyDidChange(nullptr, bystander, kPDAtomNM);
    EXPECT_TRUE(CosObjEqual(bystander, PDAnnotFindByName(page, "renamed", 7)));
    // Without "P" nothing happens; in a Cos document without a document the
    // notification raises.
    const CosObj loose = CosNewDict(cosDoc, 1, 2);
    CosDictPut(loose, kPDAtomRect, make.Rect());
    EXPECT_EQ(0, Raised([&] { PDAnnotInfoNotifyDidChange(nullptr, loose, kPDAtomNM); }));
    EXPECT_FALSE(PDAnnotIsIndexed(loose));
    _t_CosDoc* bare = CosDocCheck(CosDocCreate(0));
    const CosObj orphan = CosNewDict(bare, 1, 2);
    CosDictPut(orphan, kPDAtomP, CosNewDict(bare, 1, 1));
    EXPECT_EQ(PD_ERR_NO_DOCUMENT, Raised([&] { PDAnnotInfoNotifyDidChange(nullptr, orphan, kPDAtomIRT); }));
    EXPECT_FALSE(PDAnnotIsIndexed(orphan));
    CosDocClose(CosDocHandle(bare));
}

PDPermAnswer RefuseEverything(PDDoc, PDPermReqObj, PDPermReqOpr, void*) { return PD_PERM_REFUSED_UNCACHED; }

TEST_F(PDAnnotInfoPageTest, AnOlderAnnotationWhoseRemovalIsRefusedKeepsItsPlace) {
    const CosObj root = make.Annot(page0, "root");
    const CosObj older = make.Annot(page0, "dup", root);
    const CosObj answer = make.Annot(page0, "answer", older);
    PDPage page = Page(0);
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, page));
    // A handler that refuses every change.
    static PDCryptHandlerRec record;
    std::memset(&record, 0, sizeof record);
    record.size = sizeof record;
    record.PermRequest = RefuseEverything;
    _t_PDCryptHandlerEntry* entry = nullptr;
    ASSERT_EQ(0, Raised([&] { entry = PDRegisterCryptHandlerEntry(&record, "AnnotInfoRefuse", "Refuse", nullptr); }));
    doc->security.currentHandler = entry;

    const CosObj newer = make.Annot(page0, "dup");
    ASSERT_EQ(0, Raised([&] { PDAnnotInfoNotifyAdded(nullptr, page, newer, false); }));
    doc->security.currentHandler = nullptr;
    EXPECT_TRUE(OnPage(page0, older));
    EXPECT_TRUE(OnPage(page0, newer));
    // The name goes to the newer one; the older keeps its parent and reply.
    EXPECT_TRUE(CosObjEqual(newer, PDAnnotFindByName(page, "dup", 3)));
    EXPECT_TRUE(CosObjEqual(older, CosDictGet(answer, kPDAtomIRT)));
    EXPECT_EQ(1, PDAnnotGetNumReplies(page, older));
    EXPECT_EQ(0, PDAnnotGetReplyIndex(page, older));
    EXPECT_EQ(1, PDAnnotGetNumReplies(page, root));
}

TEST_F(PDAnnotInfoPageTest, WalksEndOnLoopsMadeBehindTheIndexsBack) {
    const CosObj r1 = make.Annot(page0, "r1");
    const CosObj r2 = make.Annot(page0, "r2", r1);
    const CosObj r3 = make.Annot(page0, "r3", r2);
    PDPage page = Page(0);
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, page));
    // A loop written straight into the objects, no notification.
    CosDictPut(r1, kPDAtomIRT, r3);
    using Op = std::function<void()>;
    int32_t index = 0, count = 0;
    const std::vector<std::pair<const char*, Op>> ops = {
        {"root", [&] { PDAnnotGetThreadRoot(page, r3); }},
        {"position", [&] { PDAnnotGetThreadPosition(page, r3, &index, &count); }},
        {"member", [&] { PDAnnotGetThreadMember(page, r2, 10); }},
        {"prev", [&] { PDAnnotGetPrevReply(page, r1); }},
        {"next", [&] { PDAnnotGetNextReply(page, r3); }},
        {"tree", [&] { PDAnnotCountReplyTree(page, r1); }},
        {"group", [&] { PDAnnotCountGroup(page, r2); }},
    };
    for (const auto& [what, op] : ops) {
        const KEErrorCode code = Raised(op);
        EXPECT_TRUE(code == 0 || code == kPDErrBadAnnot) << what << " " << std::hex << code;
    }
    // A fresh build drops the loop.
    CPDPageAnnotInfoCache::DropDocument(doc);
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, page));
    EXPECT_FALSE(CosDictKnown(r1, kPDAtomIRT) && CosDictKnown(r2, kPDAtomIRT) && CosDictKnown(r3, kPDAtomIRT));
    EXPECT_EQ(0, Raised([&] { PDAnnotGetThreadPosition(page, r3, &index, &count); }));
}

// Indexes are kept by page number: every edit of the page tree renumbers
// the cached pages, and the document's indexes go with it, to be built
// again on demand.
TEST_F(PDAnnotInfoPageTest, IndexesGoWhenThePagesAreRenumbered) {
    make.Annot(page1, "two");
    PDPage second = Page(1);
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, second));
    EXPECT_TRUE(Cached(doc, 1));
    PDDocRenumberCachedPages(doc);
    EXPECT_FALSE(Cached(doc, 1));
    EXPECT_TRUE(PDAnnotInfoContains(second, PDPageGetAnnot(second, 0)));
}

TEST_F(PDAnnotInfoPageTest, IndexesLeaveTheCacheWithTheirDocument) {
    make.Annot(page0, "one");
    make.Annot(page1, "two");
    PDPage first = Page(0);
    PDPage second = Page(1);
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, first));
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, second));
    EXPECT_TRUE(Cached(doc, 0));
    EXPECT_TRUE(Cached(doc, 1));
    CPDPageAnnotInfoCache::OnPagesChanged(doc, 1, 5);
    EXPECT_TRUE(Cached(doc, 0));
    EXPECT_FALSE(Cached(doc, 1));
    CPDPageAnnotInfoCache::OnDocumentChanged(doc, 0x1);
    EXPECT_TRUE(Cached(doc, 0));
    CPDPageAnnotInfoCache::OnDocumentChanged(doc, 0x4);
    EXPECT_FALSE(Cached(doc, 0));
    // An index in use survives the drop until its user lets go.
    ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, first));
    CPDPageAnnotInfo* held = CPDPageAnnotInfoCache::GetPageInfo(first);
    CPDPageAnnotInfoCache::DropDocument(doc);
    EXPECT_FALSE(Cached(doc, 0));
    EXPECT_EQ(1, held->GetNumMembers());
    EXPECT_TRUE(held->Release());

    // Documents made and closed one after another: a document never finds
    // an index it did not build, whatever address it gets.
    for (int round = 0; round < 20; ++round) {
        _t_CosDoc* otherCos = CosDocCheck(CosDocCreate(0));
        auto* other = new _t_PDDoc(otherCos);
        other->openCompleted = 1;
        EXPECT_FALSE(Cached(other, 0)) << "round " << round;
        const CosObj root = CosNewDict(otherCos, 1, 4);
        CosDictPut(root, kPDAtomType, CosNewName(otherCos, 0, kPDAtomPages));
        CosDictPut(root, kPDAtomKids, CosNewArray(otherCos, 0, 1));
        const CosObj pageDict = CosNewDict(otherCos, 1, 4);
        CosDictPut(pageDict, kPDAtomType, CosNewName(otherCos, 0, kPDAtomPage));
        CosArrayInsert(CosDictGet(root, kPDAtomKids), 0, pageDict);
        CosDictPut(pageDict, kPDAtomParent, root);
        CosDictPut(root, kPDAtomCount, CosNewInteger(otherCos, 0, 1));
        other->pagesRoot = root;
        AnnotMaker(otherCos).Annot(pageDict, "x");
        PDPage page = PDDocAcquirePage(other, 0);
        ASSERT_TRUE(PDAnnotInfoPreparePage(nullptr, page));
        PDPageRelease(page);
        EXPECT_TRUE(Cached(other, 0));
        PDDocRelease(other);
        EXPECT_FALSE(Cached(other, 0)) << "round " << round;
    }

    // Without the cache every operation still answers, from an index built
    // for the call.
    CPDPageAnnotInfoCache::Stop();
    EXPECT_FALSE(CPDPageAnnotInfoCache::Exists());
    EXPECT_TRUE(PDAnnotInfoContains(first, PDPageGetAnnot(first, 0)));
    EXPECT_FALSE(Cached(doc, 0));
    // The process-wide start only happens at the first initialisation.
    PDAnnotInfoCacheInit();
    EXPECT_FALSE(CPDPageAnnotInfoCache::Exists());
    CPDPageAnnotInfoCache::Start();
    EXPECT_TRUE(CPDPageAnnotInfoCache::Exists());
    PDAnnotInfoCacheTerm();
    EXPECT_TRUE(CPDPageAnnotInfoCache::Exists());
}

// Each thread opens its own documents, builds and walks their indexes and
// closes them, while the other does the same through the one cache.
TEST_F(PDAnnotInfoTest, TwoThreadsUseTheCacheAtOnce) {
    constexpr int kThreads = 2;
    constexpr int kRounds = 30;
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            if (VornInit(nullptr) != 0) {
                ++failures;
                return;
            }
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const KEErrorCode code = KECatchRaise([&] {
                    _t_CosDoc* cos = CosDocCheck(CosDocCreate(0));
                    auto* mine = new _t_PDDoc(cos);
                    mine->openCompleted = 1;
                    // Whatever address it got, a live document meets only
                    // its own indexes.
                    if (CPDPageAnnotInfo* stale = CPDPageAnnotInfoCache::FindPageInfo(mine, 0)) {
                        stale->Release();
                        ++failures;
                    }
                    const CosObj root = CosNewDict(cos, 1, 4);
                    CosDictPut(root, kPDAtomType, CosNewName(cos, 0, kPDAtomPages));
                    CosDictPut(root, kPDAtomKids, CosNewArray(cos, 0, 3));
                    for (int i = 0; i < 3; ++i) {
                        const CosObj pageDict = CosNewDict(cos, 1, 4);
                        CosDictPut(pageDict, kPDAtomType, CosNewName(cos, 0, kPDAtomPage));
                        CosArrayInsert(CosDictGet(root, kPDAtomKids), i, pageDict);
                        CosDictPut(pageDict, kPDAtomParent, root);
                        AnnotMaker maker(cos);
                        const CosObj a = maker.Annot(pageDict, "a");
                        const CosObj b = maker.Annot(pageDict, "b", a, "D:20200101000000Z");
                        maker.Annot(pageDict, "c", b);
                        maker.Annot(pageDict, "d", a, "D:20200201000000Z");
                    }
                    CosDictPut(root, kPDAtomCount, CosNewInteger(cos, 0, 3));
                    mine->pagesRoot = root;
                    for (int i = 0; i < 3; ++i) {
                        PDPage page = PDDocAcquirePage(mine, i);
                        const CosObj c = PDAnnotFindByName(page, "c", 1);
                        int32_t index = -1, count = -1;
                        PDAnnotGetThreadPosition(page, c, &index, &count);
                        if (index != 2 || count != 4) ++failures;
                        PDPageRelease(page);
                    }
                    if (round % 3 == 0) CPDPageAnnotInfoCache::DropPages(mine, 1, 1);
                    PDDocRelease(mine);
                });
                if (code != 0) ++failures;
            }
            VornTerm();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
