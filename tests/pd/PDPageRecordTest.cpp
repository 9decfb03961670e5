/*
 * Checks the record a document hands out for a page: how boxes, size, rotation and resources are
 * read from the page dictionary and its ancestors, and what the setters write back. Each test
 * builds a flat tree, edits dictionaries and acquires a page from it. Acquiring locks the record
 * and takes a reference on the document, and releasing gives both back. A released record stays
 * with the document and can answer a later acquire, so a test that needs a fresh reading frees the
 * records first; FlatTree does so through UseRoot.
 */
#include "tests/pd/PDPageTestUtil.h"

#include <limits>
#include <string>

#include "cos/CosObjHelpers.h"
#include "pd/PDGlobals.h"

namespace {

using PDPageRecordTest = PDPageFixture;

// Sides are in the order left, top, right, bottom, with y growing upwards: 612 wide and 792 high.
constexpr KEDoubleRect kLetter{0, 792, 612, 0};
// What a record holds for an optional box that its page dictionary lacks.
constexpr KEDoubleRect kAbsent{-1, -1, -1, -1};

// Compares without tolerance, and a NaN on either side makes the boxes differ.
bool Same(const KEDoubleRect& a, const KEDoubleRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// std::to_string prints six decimals, so boxes that differ by less look alike in a failure
// message.
std::string Show(const KEDoubleRect& r) {
    return "{" + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom) + "}";
}

}  // namespace

TEST_F(PDPageRecordTest, APageWithoutAMediaBoxGetsTheDefaultWithoutDirtyingTheDocument) {
    const CosObj root = FlatTree(1);
    const CosObj dict = PDPageTreeFindPage(root, 0);
    // Both starting states are tried because acquiring must neither set the dirty flag nor clear
    // it.
    for (const bool dirty : {false, true}) {
        PDDocFreePageRecords(doc);
        // The first round leaves the default box in the dictionary, so the second has to take it
        // out again.
        CosDictRemove(dict, kPDAtomMediaBox);
        // Set after the removal, so that whatever the edit did to the flag does not count.
        cosDoc->SetDirty(dirty);
        PDPage page = PDDocAcquirePage(doc, 0);
        EXPECT_EQ(dirty, CosDocIsDirty(cosDoc));
        KEDoubleRect written{};
        // The default goes into the page's own dictionary, not just into the record.
        ASSERT_EQ(1, CosDictGetRect(dict, kPDAtomMediaBox, &written));
        EXPECT_TRUE(Same(kLetter, written)) << Show(written);
        EXPECT_TRUE(Same(kLetter, page->mediaBox));
        EXPECT_TRUE(Same(kLetter, page->cropBox));
        EXPECT_EQ(0u, page->flags);
        PDPageRelease(page);
    }
}

TEST_F(PDPageRecordTest, BoxesAndSizeFromTheDictionary) {
    struct Case {
        const char* what;
        KEDoubleRect media;  // [left bottom right top] as written, from the node
        KEDoubleRect crop;   // all zero: none
        int32_t rotate;
        KEDoubleRect wantMedia;
        KEDoubleRect wantCrop;
        // Size of the crop box as shown, with the sides swapped by a quarter turn: the crop from
        // 10 to 300 and 20 to 500, turned by 270, is 480 by 290.
        double width;
        double height;
        // Set where a box had to be forced into the limits: a width of 2 becomes 3, 20000 becomes
        // 14400, and a crop box wholly outside the media box leaves a 3 by 3 page at its lower
        // left corner. A crop box that merely sticks out is cut to the media box without a flag.
        uint32_t flags;
    };
    // Rectangles in cases are {left, top, right, bottom}.
    const Case cases[] = {
        {"plain", {0, 842, 595, 0}, {}, 0, {0, 842, 595, 0}, {0, 842, 595, 0}, 595, 842, 0},
        {"turned", {0, 842, 595, 0}, {}, 90, {0, 842, 595, 0}, {0, 842, 595, 0}, 842, 595, 0},
        {"written backwards", {612, 0, 0, 792}, {}, 0, kLetter, kLetter, 612, 792, 0},
        {"crop inside", kLetter, {10, 500, 300, 20}, 270, kLetter, {10, 500, 300, 20}, 480, 290, 0},
        {"crop beyond", kLetter, {-50, 900, 300, 20}, 0, kLetter, {0, 792, 300, 20}, 300, 772, 0},
        {"too narrow", {0, 800, 2, 0}, {}, 90, {0, 800, 3, 0}, {0, 800, 3, 0}, 3, 800, 1},
        {"too large", {0, 20000, 20000, 0}, {}, 0, {0, 14400, 14400, 0}, {0, 14400, 14400, 0}, 14400, 14400, 1},
        {"crop outside", kLetter, {700, 900, 800, 800}, 0, {700, 803, 703, 800}, {700, 803, 703, 800}, 3, 3, 1},
    };
    for (const Case& c : cases) {
        const CosObj root = FlatTree(1);
        const CosObj dict = PDPageTreeFindPage(root, 0);
        // The box is put on the root, so each case also reads it through inheritance.
        CosDictPut(root, kPDAtomMediaBox, Rect(c.media.left, c.media.bottom, c.media.right, c.media.top));
        // A right side of 0 stands for no crop box, so a new case cannot use a crop box that ends
        // at 0.
        if (c.crop.right != 0)
            CosDictPut(dict, kPDAtomCropBox, Rect(c.crop.left, c.crop.bottom, c.crop.right, c.crop.top));
        if (c.rotate != 0) CosDictPut(root, kPDAtomRotate, Int(c.rotate));
        PDPage page = nullptr;
        ASSERT_EQ(0, Raised([&] { page = PDDocAcquirePage(doc, 0); })) << c.what;
        EXPECT_TRUE(Same(c.wantMedia, page->mediaBox)) << c.what << " " << Show(page->mediaBox);
        EXPECT_TRUE(Same(c.wantCrop, page->cropBox)) << c.what << " " << Show(page->cropBox);
        EXPECT_EQ(c.width, page->width) << c.what;
        EXPECT_EQ(c.height, page->height) << c.what;
        EXPECT_EQ(c.flags, page->flags) << c.what;
        // Clamping changes the record, never the file.
        KEDoubleRect stored{};
        CosDictGetRect(root, kPDAtomMediaBox, &stored);
        // CosDictGetRect gives the sides in the order written, so the backwards case expects 0
        // here.
        EXPECT_EQ(c.media.right, stored.right) << c.what;
        EXPECT_FALSE(CosDictKnown(dict, kPDAtomMediaBox)) << c.what;
        PDPageRelease(page);
    }
}

TEST_F(PDPageRecordTest, PageBoxesOfTheDictionaryOnly) {
    const CosObj root = FlatTree(1);
    const CosObj dict = PDPageTreeFindPage(root, 0);
    CosDictPut(root, kPDAtomTrimBox, Rect(1, 2, 3, 4));  // not inherited
    // The corners are written in reverse; the record must hold them sorted.
    CosDictPut(dict, kPDAtomBleedBox, Rect(100, 200, 10, 20));
    CosDictPut(dict, kPDAtomArtBox, Name(kPDAtomPage));
    PDPage page = PDDocAcquirePage(doc, 0);
    EXPECT_TRUE(Same(KEDoubleRect{10, 200, 100, 20}, page->bleedBox)) << Show(page->bleedBox);
    EXPECT_TRUE(Same(kAbsent, page->trimBox)) << Show(page->trimBox);
    // Neither absent nor a rectangle: left as it was.
    EXPECT_TRUE(Same(KEDoubleRect{0, 0, 0, 0}, page->artBox)) << Show(page->artBox);
    EXPECT_EQ(0u, page->flags);
    // An inverted rectangle, with left beyond right and bottom above top, encloses nothing.
    EXPECT_TRUE(Same(KEDoubleRect{1e30, -1e30, -1e30, 1e30}, page->cachedRects[1]));
    PDPageRelease(page);
}

TEST_F(PDPageRecordTest, UnreadableGeometryMarksThePageOrIsRaisedWhenStrict) {
    const CosObj root = FlatTree(2);
    // Three numbers are too few for a rectangle.
    const CosObj bad = CosNewArray(cosDoc, 0, 3);
    for (int32_t i = 0; i < 3; ++i) CosArrayInsert(bad, i, Int(100));
    CosDictPut(PDPageTreeFindPage(root, 1), kPDAtomMediaBox, bad);
    PDPage page = PDDocAcquirePage(doc, 1);
    EXPECT_EQ(PD_PAGE_GEOMETRY_FAULT, page->flags);
    EXPECT_TRUE(Same(kLetter, page->mediaBox));
    EXPECT_EQ(612.0, page->width);
    EXPECT_EQ(1, PDPageGetNumber(page));
    PDPageRelease(page);

    // Without this the record filled above could answer, and the strict acquire would not read the
    // box again.
    PDDocFreePageRecords(doc);
    const int32_t refs = doc->refCount;
    // Holds to the end of the test, so the last acquire is strict as well.
    PDStrictErrorsScope strict(1);
    KEErrorCode code = 0;
    EXPECT_NE(0, code = Raised([&] { PDDocAcquirePage(doc, 1); }));
    // Nothing stays locked or referenced, and the record holds no page.
    ASSERT_EQ(1u, doc->pageRecords.size());
    EXPECT_EQ(0, doc->pageRecords[0]->lockCount);
    EXPECT_EQ(-1, doc->pageRecords[0]->pageNumber);
    EXPECT_EQ(refs, doc->refCount);
    // The good page loads in strict mode too.
    EXPECT_EQ(0, Raised([&] { PDPageRelease(PDDocAcquirePage(doc, 0)); }));
}

TEST_F(PDPageRecordTest, RotationReadsAsARightAngle) {
    struct Case {
        const char* what;
        // A plain function pointer, so its lambdas capture nothing and get the fixture as an
        // argument to make objects in its document.
        CosObj (*value)(PDPageRecordTest* t);
        int16_t expected;
    };
    const Case cases[] = {
        {"absent", [](PDPageRecordTest*) { return CosNullObj(); }, 0},
        {"-90", [](PDPageRecordTest* t) { return t->Int(-90); }, 270},
        {"450", [](PDPageRecordTest* t) { return t->Int(450); }, 90},
        {"-720", [](PDPageRecordTest* t) { return t->Int(-720); }, 0},
        {"real 180", [](PDPageRecordTest* t) { return CosNewReal(t->cosDoc, 0, 180.0); }, 180},
        {"a name", [](PDPageRecordTest* t) { return t->Name(kPDAtomPage); }, 0},
    };
    // Whole turns are taken off or added until the angle lies in 0 to 270: -90 + 360 = 270 and 450
    // - 360 = 90. A value that is no number reads as 0.
    for (const Case& c : cases) {
        const CosObj root = FlatTree(1);
        CosDictPut(root, kPDAtomRotate, c.value(this));
        PDPage page = PDDocAcquirePage(doc, 0);
        EXPECT_EQ(c.expected, PDPageGetRotate(page)) << c.what;
        PDPageRelease(page);
    }
    // The document's view rotation adds to every page's.
    const CosObj root = FlatTree(1);
    CosDictPut(root, kPDAtomRotate, Int(270));
    PDPage page = PDDocAcquirePage(doc, 0);
    // Changed after the acquire, so the getter has to add it at each call: 270 + 180 - 360 = 90.
    doc->viewRotation = 180;
    EXPECT_EQ(90, PDPageGetRotate(page));
    doc->viewRotation = 45;
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageGetRotate(page); }));
    // The angle 90 is valid in itself; the view rotation of 45 makes the setter refuse.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageSetRotate(page, 90); }));
    doc->viewRotation = 0;
    PDPageRelease(page);
}

TEST_F(PDPageRecordTest, SetRotateWritesOnlyWhatDiffersFromTheAncestors) {
    const CosObj root = FlatTree(1);
    const CosObj dict = PDPageTreeFindPage(root, 0);
    CosDictPut(root, kPDAtomRotate, Int(90));
    CosDictPut(root, kPDAtomMediaBox, Rect(0, 0, 100, 200));
    CosDictPut(dict, kPDAtomRotate, Int(180));
    PDPage page = PDDocAcquirePage(doc, 0);
    EXPECT_EQ(200.0, page->height);
    // Equal to the root's 90, so the page's own entry is removed, and the quarter turn makes the
    // height of 200 the width.
    PDPageSetRotate(page, 90);
    EXPECT_FALSE(CosDictKnown(dict, kPDAtomRotate));
    EXPECT_EQ(200.0, page->width);
    // Zero has to be written out here, since without an entry the root's 90 would apply.
    PDPageSetRotate(page, 0);
    EXPECT_EQ(0, CosIntegerValue(CosDictGet(dict, kPDAtomRotate)));
    EXPECT_EQ(100.0, page->width);
    // Unlike reading, setting does not bring an angle into range: 360 and -90 are refused.
    for (const int16_t bad : {45, 360, -90, 450})
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageSetRotate(page, bad); })) << bad;
    // Under a view rotation the angle asked for is what is shown.
    doc->viewRotation = 90;
    // The stored angle is 180 - 90 = 90, which the root already gives, so no entry is needed.
    PDPageSetRotate(page, 180);
    EXPECT_FALSE(CosDictKnown(dict, kPDAtomRotate));
    EXPECT_EQ(180, PDPageGetRotate(page));
    PDPageSetRotate(page, 0);
    // 0 - 90 = -90, stored as 270.
    EXPECT_EQ(270, CosIntegerValue(CosDictGet(dict, kPDAtomRotate)));
    doc->viewRotation = 0;
    PDPageRelease(page);
}

TEST_F(PDPageRecordTest, SetMediaBoxWritesAndReloads) {
    const CosObj root = FlatTree(1);
    const CosObj dict = PDPageTreeFindPage(root, 0);
    CosDictPut(root, kPDAtomMediaBox, Rect(0, 0, 612, 792));
    CosDictPut(dict, kPDAtomCropBox, Rect(0, 0, 500, 500));
    PDPage page = PDDocAcquirePage(doc, 0);
    // Cleared after the setup, so that only the setter can make the document dirty.
    cosDoc->SetDirty(false);
    // The box it inherits already: nothing is written.
    PDPageSetMediaBox(page, kLetter);
    EXPECT_FALSE(CosDictKnown(dict, kPDAtomMediaBox));
    EXPECT_FALSE(CosDocIsDirty(cosDoc));
    PDPageSetMediaBox(page, KEDoubleRect{0, 300, 400, 0});
    KEDoubleRect box{};
    PDPageGetMediaBox(page, &box);
    EXPECT_TRUE(Same(KEDoubleRect{0, 300, 400, 0}, box)) << Show(box);
    EXPECT_EQ(1, CosDictGetRect(dict, kPDAtomMediaBox, &box));
    // The crop box of 500 by 500 is cut to the new media box, which leaves 400 by 300.
    EXPECT_EQ(400.0, page->width);
    EXPECT_EQ(300.0, page->height);
    EXPECT_TRUE(CosDocIsDirty(cosDoc));
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageSetMediaBox(page, KEDoubleRect{0, infinity, 1, 0}); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageGetMediaBox(page, nullptr); }));
    PDPageRelease(page);
}

TEST_F(PDPageRecordTest, ResourcesAreInherited) {
    const CosObj root = FlatTree(2);
    const CosObj shared = CosNewDict(cosDoc, 1, 1);
    const CosObj own = CosNewDict(cosDoc, 1, 1);
    CosDictPut(root, kPDAtomResources, shared);
    CosDictPut(PDPageTreeFindPage(root, 1), kPDAtomResources, own);
    PDPage first = PDDocAcquirePage(doc, 0);
    PDPage second = PDDocAcquirePage(doc, 1);
    EXPECT_TRUE(CosObjEqual(shared, PDPageGetResources(first)));
    EXPECT_TRUE(CosObjEqual(own, PDPageGetResources(second)));
    PDPageRelease(first);
    PDPageRelease(second);
    // With no ancestor left to supply them, the resources read as a null object and nothing is
    // raised.
    CosDictRemove(root, kPDAtomResources);
    first = PDDocAcquirePage(doc, 0);
    EXPECT_TRUE(CosObjIsNull(PDPageGetResources(first)));
    PDPageRelease(first);
}

TEST_F(PDPageRecordTest, RecordsAreRenumberedAfterTheTreeChanged) {
    const CosObj root = FlatTree(3);
    PDPage third = PDDocAcquirePage(doc, 2);
    PDPage first = PDDocAcquirePage(doc, 0);
    // The insertion at the front moves the third page from 2 to 3, and the removal of page 0
    // brings it back to 2.
    PDPageTreeInsertPage(cosDoc, root, Page(100), -1);
    PDPageTreeRemovePage(PDPageGetCosObj(first), false);
    doc->pageCount = -1;
    // This flag and the entry below are planted to show that renumbering drops what was noted
    // about pages before the change.
    third->flags = PD_PAGE_GEOMETRY_FAULT;
    doc->pageFlags.push_back({2, 7});
    PDDocRenumberCachedPages(doc);
    EXPECT_EQ(2, PDPageGetNumber(third));
    EXPECT_EQ(0u, third->flags);
    EXPECT_EQ(-1, PDPageGetNumber(first));
    EXPECT_TRUE(doc->pageFlags.empty());
    // A page dictionary acquires its own record.
    PDPage again = PDPageObjAcquirePage(PDPageGetCosObj(third));
    EXPECT_EQ(third, again);
    EXPECT_EQ(2, third->lockCount);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageObjAcquirePage(Page(5)); }));
    PDPageRelease(again);
    PDPageRelease(third);
    // A record whose page has left the tree still holds its lock and can be released.
    PDPageRelease(first);
}

TEST_F(PDPageRecordTest, PageHandlesAreChecked) {
    FlatTree(1);
    PDPage page = PDDocAcquirePage(doc, 0);
    const int32_t refs = doc->refCount;
    // It names the right document, but that document did not hand it out, so a matching doc
    // pointer is not enough.
    _t_PDPage stranger{};
    stranger.doc = doc;
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageGetDoc(&stranger); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageGetCosObj(&stranger); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageGetNumber(&stranger); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageRelease(&stranger); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDPageGetRotate(nullptr); }));
    EXPECT_EQ(0, Raised([&] { PDPageRelease(nullptr); }));
    EXPECT_EQ(doc, PDPageGetDoc(page));
    PDPageRelease(page);
    EXPECT_EQ(refs - 1, doc->refCount);
    // The record is still known to the document, so a second release reports the missing lock
    // instead of a bad parameter.
    EXPECT_EQ(PD_ERR_PAGE_UNLOCKED, Raised([&] { PDPageRelease(page); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocAcquirePage(doc, 1); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocAcquirePage(doc, -1); }));
}
