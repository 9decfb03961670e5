// The cross-reference index: records in pages made on first touch, the
// side table filled only for entries that need it, document objects made
// on first request (and found again both ways), a walk over the
// document's objects that still meets every object of the file, and the
// catalog's /Version read at open without loading its object stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/XrefIndex.h"
#include "tests/cosfile/read/XrefTestFixture.h"

namespace {

using xreftest::FileBuilder;
using xreftest::Row;

// The index alone, inside the library (its memory comes from there).
class XrefIndexPages : public LibraryTest {};

TEST_F(XrefIndexPages, PagesAreMadeOnFirstTouchOnly) {
    XrefIndex index;
    EXPECT_EQ(nullptr, index.Find(0));
    EXPECT_EQ(nullptr, index.Find(8388607));
    XrefRecord& high = index.At(8388607);
    high.state = 31;
    high.where = 12345;
    EXPECT_EQ(1u, index.PageCount());
    EXPECT_EQ(&high, index.Find(8388607));
    // A neighbour in the same page exists, untouched; one page down does not.
    ASSERT_NE(nullptr, index.Find(8388607 - 1));
    EXPECT_EQ(0u, index.Find(8388607 - 1)->state);
    EXPECT_EQ(nullptr, index.Find(8388607 - XrefIndex::kPageSize));
    EXPECT_EQ(1u, index.TouchedCount());

    // Records keep their addresses when lower pages are made.
    for (uint32_t n = 0; n < 5 * XrefIndex::kPageSize; n += 7) index.At(n).state = 23;
    EXPECT_EQ(&high, index.Find(8388607));
    EXPECT_EQ(12345u, high.where);
    EXPECT_EQ(6u, index.PageCount());

    std::vector<uint32_t> visited;
    index.ForEach([&](uint32_t n, XrefRecord&) { visited.push_back(n); });
    ASSERT_EQ(index.TouchedCount(), visited.size());
    EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));
    EXPECT_EQ(8388607u, visited.back());

    index.Clear();
    EXPECT_EQ(0u, index.PageCount());
    EXPECT_EQ(nullptr, index.Find(8388607));
}

TEST_F(XrefIndexPages, SideRecordsAreMadeOnDemandAndStay) {
    XrefIndex index;
    index.At(10).state = 31;
    EXPECT_EQ(nullptr, index.FindSide(10));
    EXPECT_EQ(0u, index.SideCount());
    XrefSide& side = index.Side(10);
    side.endOffset = 99;
    EXPECT_EQ(&side, index.FindSide(10));
    // Many more side records do not move the first.
    for (uint32_t n = 11; n < 20000; ++n) index.Side(n).endOffset = n;
    EXPECT_EQ(&side, index.FindSide(10));
    EXPECT_EQ(99, side.endOffset);
    EXPECT_EQ(19990u, index.SideCount());
    EXPECT_EQ(int64_t(12345), index.FindSide(12345)->endOffset);
    EXPECT_EQ(nullptr, index.FindSide(20000));
    EXPECT_EQ(nullptr, index.FindSide(9));
}

// Side records that hold nothing any more are given back and used again;
// bound objects live beside the records, 8 bytes a number, and unbinding
// takes no memory.
TEST_F(XrefIndexPages, EmptySideRecordsAreUsedAgainAndObjectsLiveBeside) {
    XrefIndex index;
    for (uint32_t n = 1; n <= 3000; ++n) index.Side(n).placeholders.push_back(CosEntryPlaceholder{0, CosNullObj()});
    EXPECT_EQ(3000u, index.SideCount());
    // Still holding something: kept.
    index.DropSideIfEmpty(5);
    EXPECT_NE(nullptr, index.FindSide(5));
    for (uint32_t n = 1; n <= 3000; ++n) {
        index.FindSide(n)->placeholders.clear();
        if (n % 2 == 0) index.FindSide(n)->writeStamp = n;
        index.DropSideIfEmpty(n);
    }
    EXPECT_EQ(1500u, index.SideCount());
    EXPECT_EQ(nullptr, index.FindSide(5));
    ASSERT_NE(nullptr, index.FindSide(6));
    EXPECT_EQ(6u, index.FindSide(6)->writeStamp);
    // New side records take the ones given back, empty, before any new one.
    const XrefSide* before = index.FindSide(6);
    for (uint32_t n = 5001; n <= 6500; ++n) {
        XrefSide& side = index.Side(n);
        EXPECT_EQ(0, side.endOffset);
        EXPECT_EQ(0u, side.writeStamp);
        EXPECT_TRUE(side.placeholders.empty());
        side.endOffset = n;
    }
    EXPECT_EQ(3000u, index.SideCount());
    EXPECT_EQ(before, index.FindSide(6));
    EXPECT_EQ(6500, index.FindSide(6500)->endOffset);
    EXPECT_EQ(nullptr, index.FindSide(7));
    index.Side(7000).endOffset = 1;
    EXPECT_EQ(3001u, index.SideCount());
    EXPECT_EQ(6500, index.FindSide(6500)->endOffset);

    const CosObj obj = CosMakeDocHandle(true, 2, 9, 44);
    EXPECT_TRUE(CosObjIsZero(index.Obj(8000000)));
    index.SetObj(8000000, CosNullObj());
    EXPECT_TRUE(CosObjIsZero(index.Obj(8000000)));
    index.SetObj(8000000, obj);
    EXPECT_TRUE(CosObjSame(obj, index.Obj(8000000)));
    EXPECT_TRUE(CosObjIsZero(index.Obj(8000001)));
    XrefIndex copy;
    copy = index;
    EXPECT_TRUE(CosObjSame(obj, index.TakeObj(8000000)));
    EXPECT_TRUE(CosObjIsZero(index.Obj(8000000)));
    EXPECT_TRUE(CosObjSame(obj, copy.Obj(8000000)));
    index.Clear();
    EXPECT_EQ(0u, index.SideCount());
    EXPECT_TRUE(CosObjIsZero(index.TakeObj(8000000)));
}

// A save target starts from a copy of its source's index: the copy has
// every side record with its values, and each grows and changes apart.
TEST_F(XrefIndexPages, CopiedIndexKeepsItsSideRecordsApart) {
    constexpr uint32_t kCount = 2500;  // more than two chunks of side records
    XrefIndex source;
    for (uint32_t n = 1; n <= kCount; ++n) {
        source.At(n).state = 31;
        source.Side(n).endOffset = n;
    }
    source.Side(7).placeholders.push_back(CosEntryPlaceholder{3, CosNullObj()});
    XrefIndex copy;
    copy.Side(1).endOffset = -5;
    copy = source;
    ASSERT_EQ(size_t(kCount), copy.SideCount());
    for (uint32_t n = 1; n <= kCount; ++n) {
        ASSERT_NE(nullptr, copy.FindSide(n));
        EXPECT_NE(source.FindSide(n), copy.FindSide(n));
        EXPECT_EQ(int64_t(n), copy.FindSide(n)->endOffset);
    }
    EXPECT_EQ(1u, copy.FindSide(7)->placeholders.size());

    // More side records in the copy, whose last chunk was copied only as
    // full as it was, and a change there: the source sees neither.
    XrefSide& kept = copy.Side(5);
    for (uint32_t n = kCount + 1; n <= 2 * kCount; ++n) copy.Side(n).endOffset = n;
    EXPECT_EQ(&kept, copy.FindSide(5));
    copy.FindSide(7)->endOffset = -1;
    copy.FindSide(7)->placeholders.clear();
    EXPECT_EQ(int64_t(2 * kCount), copy.FindSide(2 * kCount)->endOffset);
    EXPECT_EQ(int64_t(kCount), copy.FindSide(kCount)->endOffset);
    EXPECT_EQ(size_t(2 * kCount), copy.SideCount());
    EXPECT_EQ(size_t(kCount), source.SideCount());
    EXPECT_EQ(nullptr, source.FindSide(kCount + 1));
    EXPECT_EQ(7, source.FindSide(7)->endOffset);
    EXPECT_EQ(1u, source.FindSide(7)->placeholders.size());

    copy.Clear();
    EXPECT_EQ(0u, copy.SideCount());
    EXPECT_EQ(nullptr, copy.FindSide(5));
    copy.Side(5).endOffset = 55;
    EXPECT_EQ(1u, copy.SideCount());
    EXPECT_EQ(55, copy.FindSide(5)->endOffset);
}

// Object streams and plain objects in a file with a cross-reference
// stream: member n of an object stream is given as {n, value}.
struct Member {
    uint32_t number;
    std::string value;
};

class XrefIndexTest : public xreftest::XrefTest {
protected:
    // Objects 1 .. plain.size() are plain; then one object stream holding
    // the members; the catalog is the first member or plain object 1 as
    // the trailer says.
    std::string Build(const std::vector<std::string>& plain, uint32_t streamNumber,
                      const std::vector<Member>& members, const std::string& trailer) {
        FileBuilder b;
        std::vector<Row> rows(streamNumber + 2, Row{0, 0, 0});
        rows[0] = {0, 0, 65535};
        for (uint32_t i = 0; i < plain.size(); ++i) rows[i + 1] = {1, uint64_t(b.Object(i + 1, plain[i])), 0};
        std::string header;
        std::string values;
        for (size_t i = 0; i < members.size(); ++i) {
            header += std::to_string(members[i].number) + " " + std::to_string(values.size()) + " ";
            values += members[i].value + "\n";
            rows[members[i].number] = {2, streamNumber, i};
        }
        rows[streamNumber] = {1, uint64_t(b.StreamObject(streamNumber,
                                                         "/Type /ObjStm /N " + std::to_string(members.size()) +
                                                             " /First " + std::to_string(header.size()),
                                                         header + values, false)),
                              0};
        rows[streamNumber + 1] = {1, uint64_t(b.Offset()), 0};
        b.XrefStream(streamNumber + 1, rows, {1, 4, 2}, "/Size " + std::to_string(streamNumber + 2) + " " + trailer);
        return b.Text();
    }

    // The slot state of a handle in the document's storage.
    uint8_t SlotState(CosObj obj) {
        const RecyclableIndexedStorageEntry* slot =
            doc_->storage->indirect.Find(CosHandleSlot(obj), CosHandleStamp(obj));
        return slot ? slot->State() : kCosSlotFree;
    }
};

TEST_F(XrefIndexTest, HandlesAreMadeOnFirstUseAndFoundBothWays) {
    std::vector<std::string> plain = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (int i = 3; i <= 40; ++i) plain.push_back("(plain " + std::to_string(i) + ")");
    ASSERT_EQ(0u, Open(Build(plain, 50, {{45, "(member 45)"}, {46, "[45 0 R]"}}, "/Root 1 0 R")));
    // Opening made the catalog's handle, not one per entry.
    const int32_t atOpen = doc_->storage->indirect.live;
    EXPECT_LT(atOpen, 5);

    const CosObj twenty = CosDocGetObjByNum(CosDocHandle(doc_), 20);
    ASSERT_TRUE(CosObjIsIndirect(twenty));
    EXPECT_EQ(atOpen + 1, doc_->storage->indirect.live);
    // Asked again, by number or by number and generation: the same handle.
    EXPECT_TRUE(CosObjSame(twenty, CosDocGetObjByNum(CosDocHandle(doc_), 20)));
    EXPECT_TRUE(CosObjSame(twenty, Context()->GetOrMakeObj(20, 0)));
    EXPECT_TRUE(CosObjIsZero(Context()->GetOrMakeObj(20, 1)));
    EXPECT_EQ(atOpen + 1, doc_->storage->indirect.live);
    EXPECT_EQ(20, CosObjGetObjNum(twenty));
    EXPECT_EQ(0, CosObjGetGeneration(twenty));

    // A member: its handle, the stream's, and back to their numbers.
    const CosObj member = CosDocGetObjByNum(CosDocHandle(doc_), 46);
    ASSERT_EQ(kCosArray, CosObjGetType(member));
    EXPECT_EQ(46, CosObjGetObjNum(member));
    EXPECT_EQ(45, CosObjGetObjNum(CosArrayGet(member, 0)));
    EXPECT_TRUE(CosObjSame(CosArrayGet(member, 0), CosDocGetObjByNum(CosDocHandle(doc_), 45)));

    // A freed object is gone for good: its number gives nothing more.
    CosObjDestroy(twenty);
    EXPECT_TRUE(CosObjIsZero(CosDocGetObjByNum(CosDocHandle(doc_), 20)));
    EXPECT_EQ(kCosEntryMissing, StateOf(20));
    EXPECT_EQ(COS_ERR_OBJECT_GONE, KECatchRaise([&] { CosObjGetObjNum(twenty); }));
}

TEST_F(XrefIndexTest, AWalkOverTheDocumentMeetsEveryObjectOfTheFile) {
    std::vector<std::string> plain = {"<< /Type /Catalog >>"};
    for (int i = 2; i <= 30; ++i) plain.push_back(std::to_string(i));
    // The object stream is numbered above its members.
    ASSERT_EQ(0u, Open(Build(plain, 45, {{40, "(a)"}, {41, "(b)"}}, "/Root 1 0 R")));
    EXPECT_EQ(34, CosDocGetIndirectCount(doc_));
    std::set<int32_t> numbers;
    CosDocEnumIndirectObjs(CosDocHandle(doc_), [](CosObj obj, CosObj, void* data) -> KEBool16 {
        static_cast<std::set<int32_t>*>(data)->insert(CosObjGetObjNum(obj));
        return 1;
    }, &numbers);
    std::set<int32_t> expected = {40, 41, 45, 46};
    for (int32_t n = 1; n <= 30; ++n) expected.insert(n);
    EXPECT_EQ(expected, numbers);
}

TEST_F(XrefIndexTest, AHugeSparseSizeCostsOnlyThePagesTouched) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const std::vector<Row> rows = {{0, 0, 65535},
                                   {1, uint64_t(b.offsets.at(1)), 0},
                                   {1, uint64_t(b.offsets.at(2)), 0},
                                   {1, uint64_t(b.offsets.at(3)), 0},
                                   {1, uint64_t(b.offsets.at(1)), 0}};
    b.XrefStream(8000000, rows, {1, 4, 2}, "/Size 8000001 /Root 1 0 R /Index [0 4 8000000 1]");
    ASSERT_EQ(0u, Open(b.Text()));
    EXPECT_EQ(8000000u, Context()->HighestObjNum());
    EXPECT_LE(Context()->entries.PageCount(), 2u);
    EXPECT_EQ(kCosEntryMissing, Entry(5000000)->State());
    EXPECT_LE(Context()->entries.PageCount(), 3u);
    EXPECT_EQ(kCosDict, CosObjGetType(Context()->GetOrMakeObj(3, 0)));
}

TEST_F(XrefIndexTest, TheCatalogsVersionIsReadWithoutLoadingItsObjectStream) {
    const struct {
        const char* name;
        std::string catalog;
        int16_t minor;
    } cases[] = {
        {"higher", "<< /Type /Catalog /Version /1.7 >>", 7},
        {"lower", "<< /Type /Catalog /Version /1.2 >>", 5},
        {"none", "<< /Type /Catalog >>", 5},
        {"not a version", "<< /Type /Catalog /Version /seven >>", 5},
        {"a string", "<< /Type /Catalog /Version (1.7) >>", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0u, Open(Build({"(plain)"}, 5, {{2, c.catalog}, {3, "(other)"}, {4, "[3 0 R]"}}, "/Root 2 0 R")));
        EXPECT_EQ(1, doc_->majorVersion);
        EXPECT_EQ(c.minor, doc_->minorVersion);
        // Neither the catalog nor the other members were made objects.
        EXPECT_EQ(kCosSlotPlaceholder, SlotState(doc_->root));
        EXPECT_TRUE(CosObjIsZero(Context()->FindEntry(3)->BoundObj()));
        EXPECT_TRUE(CosObjIsZero(Context()->FindEntry(4)->BoundObj()));
        // The catalog still reads as the file has it.
        EXPECT_EQ(kCosDict, CosObjGetType(doc_->root));
        EXPECT_EQ(kCosArray, CosObjGetType(CosDocGetObjByNum(CosDocHandle(doc_), 4)));
    }
}

TEST_F(XrefIndexTest, AVersionByReferenceIsFollowedByTheDocumentLayer) {
    ASSERT_EQ(0u, Open(Build({"/1.6"}, 5, {{2, "<< /Type /Catalog /Version 1 0 R >>"}}, "/Root 2 0 R")));
    EXPECT_EQ(6, doc_->minorVersion);
}

}  // namespace
