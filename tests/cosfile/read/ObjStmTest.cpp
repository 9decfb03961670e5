// Object streams: members read on first demand in one pass, the header's
// rows and the indexes the cross-reference entries give, partial passes,
// collections of loaded members (also for members read again after their
// value was dropped), loading everything before a full save, and hostile
// streams that must end quickly with an error.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosGlobals.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/ObjStmData.h"
#include "cosfile/read/ObjStmReader.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/XrefTestFixture.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using xreftest::FileBuilder;
using xreftest::Row;
using Members = std::vector<std::pair<uint32_t, std::string>>;

// The decoded data of an object stream: the header of pairs, then each
// value on a line of its own; *first receives /First.
std::string ObjStmData(const Members& members, size_t* first) {
    std::string header;
    std::string values;
    for (const auto& [number, value] : members) {
        header += std::to_string(number) + " " + std::to_string(values.size()) + " ";
        values += value + "\n";
    }
    *first = header.size();
    return header + values;
}

// A file of plain objects and object streams with a cross-reference stream
// that lists every object (members at their header positions unless a
// test places them elsewhere).
class ObjStmFile {
public:
    void Plain(uint32_t number, const std::string& body) { objects_.push_back({number, body}); }

    void Stream(uint32_t number, const Members& members, const std::string& extra = "", bool flate = true) {
        size_t first = 0;
        const std::string data = ObjStmData(members, &first);
        Raw(number,
            "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(first) + " " + extra,
            data, flate);
        for (size_t i = 0; i < members.size(); ++i) listed_[members[i].first] = {2, number, i};
    }

    // A stream object of the entries and data given; /Length is added
    // unless the entries have one.
    void Raw(uint32_t number, std::string entries, std::string data, bool flate) {
        if (flate) {
            data = xreftest::Deflate(data);
            entries += " /Filter /FlateDecode";
        }
        if (entries.find("/Length") == std::string::npos) entries += " /Length " + std::to_string(data.size());
        objects_.push_back({number, "<< " + entries + " >>\nstream\n" + data + "\nendstream"});
    }

    // The row of a number, replacing what the objects would give it.
    void Place(uint32_t number, const Row& row) { placed_[number] = row; }

    // Rows: a member where the last stream listing it has it, unless the
    // number is also a plain object; placed rows win over both.

    std::string Build(const std::string& trailer = "/Root 1 0 R") const {
        FileBuilder b;
        std::map<uint32_t, Row> rows = listed_;
        for (const auto& [number, body] : objects_) rows[number] = {1, uint64_t(b.Object(number, body)), 0};
        for (const auto& [number, row] : placed_) rows[number] = row;
        const uint32_t xref = (rows.empty() ? 0 : rows.rbegin()->first) + 1;
        rows[xref] = {1, uint64_t(b.Offset()), 0};
        std::vector<Row> list(xref + 1, Row{0, 0, 0});
        list[0] = {0, 0, 65535};
        for (const auto& [number, row] : rows) list[number] = row;
        b.XrefStream(xref, list, {1, 4, 2}, "/Size " + std::to_string(xref + 1) + " " + trailer);
        return b.Text();
    }

private:
    std::vector<std::pair<uint32_t, std::string>> objects_;
    std::map<uint32_t, Row> listed_;
    std::map<uint32_t, Row> placed_;
};

// A string's bytes.
std::string Bytes(CosObj string) {
    int32_t length = 0;
    const char* bytes = CosStringValue(string, &length);
    return std::string(bytes, size_t(length));
}

// Catalog and page tree as plain objects 1 to 3.
ObjStmFile WithPlainCatalog() {
    ObjStmFile f;
    f.Plain(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.Plain(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.Plain(3, "<< /Type /Page /Parent 2 0 R >>");
    return f;
}

class ObjStmTest : public xreftest::XrefTest {
protected:
    CosObj Get(uint32_t number) { return Context()->GetOrMakeObj(number, 0); }
    KEErrorCode TypeOf(uint32_t number, CosType* type = nullptr) {
        return KECatchRaise([&] {
            const CosType t = CosObjGetType(Get(number));
            if (type) *type = t;
        });
    }
    // Whether the object's value is in memory, without reading it.
    bool Loaded(uint32_t number) {
        ObjMasterHolder master;
        CosObjGetMaster(master, Get(number));
        return master && master->type <= kCosStream;
    }
    // Drops the object's value so that the next use reads it again.
    void Drop(uint32_t number) {
        ObjMasterHolder master;
        CosObjGetMaster(master, Get(number));
        ASSERT_TRUE(master);
        master->Unload();
    }
    int64_t IntegerIn(uint32_t number, const char* key) {
        return CosInteger64Value(CosDictGetByString(Get(number), key));
    }
    size_t Collections() const { return doc_->collections.size(); }
    CosObj CollectionOf(uint32_t number) { return CosObjGetCollection(Get(number)); }
};

TEST_F(ObjStmTest, MembersOfPlainAndDeflatedStreamsReadInOnePass) {
    for (const bool flate : {false, true}) {
        SCOPED_TRACE(flate ? "deflated" : "plain");
        ObjStmFile f;
        f.Stream(5, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                     {1, "<< /Type /Catalog /Pages 2 0 R /Version /1.7 >>"},
                     {4, "[1 -2.5 true /Na#20me (str\\)) <414243> null 7 0 R << /In [1 0 R] >>]"},
                     {6, "8 0 R"}},
                 "", flate);
        f.Plain(3, "<< /Type /Page /Parent 2 0 R >>");
        f.Plain(7, "(seven)");
        ASSERT_EQ(0u, Open(f.Build()));
        // Opening read the catalog's version from the object stream, and
        // no member; reading the catalog reads them all.
        EXPECT_EQ(7, doc_->minorVersion);
        for (uint32_t n : {1u, 2u, 4u, 6u}) EXPECT_FALSE(Loaded(n)) << n;
        EXPECT_TRUE(CosObjSame(Get(1), doc_->root));
        EXPECT_EQ(kCosDict, CosObjGetType(doc_->root));
        // The one pass read every member.
        for (uint32_t n : {1u, 2u, 4u, 6u}) EXPECT_TRUE(Loaded(n)) << n;
        EXPECT_EQ(1, IntegerIn(2, "Count"));
        const CosObj kids = CosDictGetByString(Get(2), "Kids");
        EXPECT_TRUE(CosObjSame(Get(3), CosArrayGet(kids, 0)));

        const CosObj array = Get(4);
        ASSERT_EQ(kCosArray, CosObjGetType(array));
        ASSERT_EQ(9, CosArrayLength(array));
        EXPECT_EQ(1, CosInteger64Value(CosArrayGet(array, 0)));
        EXPECT_DOUBLE_EQ(-2.5, CosRealValue(CosArrayGet(array, 1)));
        EXPECT_TRUE(CosBooleanValue(CosArrayGet(array, 2)));
        EXPECT_STREQ("Na me", CosNameTextOrNull(CosArrayGet(array, 3)));
        EXPECT_EQ("str)", Bytes(CosArrayGet(array, 4)));
        EXPECT_EQ("ABC", Bytes(CosArrayGet(array, 5)));
        EXPECT_EQ(kCosNull, CosObjGetType(CosArrayGet(array, 6)));
        EXPECT_TRUE(CosObjSame(Get(7), CosArrayGet(array, 7)));
        EXPECT_EQ(kCosString, CosObjGetType(CosArrayGet(array, 7)));
        EXPECT_TRUE(CosObjSame(Get(1), CosArrayGet(CosDictGetByString(CosArrayGet(array, 8), "In"), 0)));
        // A reference as a member's whole value is not one: the integer
        // that begins it.
        EXPECT_EQ(kCosInteger, CosObjGetType(Get(6)));
        EXPECT_EQ(8, CosInteger64Value(Get(6)));

        // The members went into one collection; the entries still say
        // where the file keeps them.
        ASSERT_EQ(1u, Collections());
        const CosObj collection = CollectionOf(1);
        EXPECT_EQ(4u, CosObjCollectionSize(collection));
        for (uint32_t n : {2u, 4u, 6u}) EXPECT_TRUE(CosObjCollectionEqual(collection, CollectionOf(n))) << n;
        EXPECT_EQ(kCosEntryCompressed, Entry(4)->State());
        EXPECT_EQ(5u, Entry(4)->GetObjStmNum());
        EXPECT_EQ(2u, Entry(4)->GetIndexInObjStm());
        EXPECT_EQ(COS_ERR_NOT_COLLECTION, KECatchRaise([&] { CosObjGetCollection(Get(3)); }));
    }
}

// Objects 10, 11 and 12 of one stream, and a pass after 10 and 12 were
// dropped: 11 is not read again (its change in memory stays) but still
// counts, so 12's index 2 is checked against the right position. The
// dropped members stay in the collection of the first pass.
TEST_F(ObjStmTest, LaterPassReadsOnlyWhatIsNotLoadedAndCountsEveryRow) {
    ObjStmFile f = WithPlainCatalog();
    f.Stream(9, {{10, "<< /V 10 >>"}, {11, "<< /V 11 >>"}, {12, "<< /V 12 >>"}});
    ASSERT_EQ(0u, Open(f.Build()));
    EXPECT_EQ(11, IntegerIn(11, "V"));
    ASSERT_EQ(1u, Collections());
    const CosObj first = CollectionOf(10);
    CosDictPutByString(Get(11), "V", CosNewInteger(doc_, false, 111));
    Drop(10);
    Drop(12);
    EXPECT_FALSE(Loaded(10));

    EXPECT_EQ(10, IntegerIn(10, "V"));
    EXPECT_TRUE(Loaded(12));
    EXPECT_EQ(12, IntegerIn(12, "V"));
    EXPECT_EQ(111, IntegerIn(11, "V"));
    // A collection for every pass; members read again keep theirs.
    ASSERT_EQ(2u, Collections());
    EXPECT_EQ(0u, CosObjCollectionSize(CosMakeCollectionHandle(doc_->index, 1)));
    EXPECT_EQ(3u, CosObjCollectionSize(first));
    for (uint32_t n : {10u, 11u, 12u}) EXPECT_TRUE(CosObjCollectionEqual(first, CollectionOf(n))) << n;

    // Taken out of its collection, a member read again joins the new one.
    CosObjCollectionRemoveObj(Get(12));
    Drop(12);
    EXPECT_EQ(12, IntegerIn(12, "V"));
    EXPECT_EQ(3u, Collections());
    EXPECT_TRUE(CosObjCollectionEqual(CosMakeCollectionHandle(doc_->index, 2), CollectionOf(12)));
}

// A member a client put in a collection of its own before it was read is
// read, but the loader's collection cannot take it.
// A member the client grouped (or marked not compressible) before it was
// read loads normally and keeps the client's choice.
TEST_F(ObjStmTest, MemberTheClientGroupedLoadsAndStaysGrouped) {
    ObjStmFile f = WithPlainCatalog();
    f.Stream(9, {{10, "<< /V 10 >>"}, {11, "<< /V 11 >>"}, {12, "<< /V 12 >>"}});
    ASSERT_EQ(0u, Open(f.Build()));
    const CosObj mine = CosDocNewObjCollection(CosDocHandle(doc_));
    ASSERT_TRUE(CosObjCollectionAddObj(mine, Get(10)));
    EXPECT_FALSE(Loaded(10));
    // Reads the stream's members, 10 among them.
    CosObjSetCompressible(Get(12), 0);
    EXPECT_EQ(0u, TypeOf(10));
    EXPECT_EQ(10, IntegerIn(10, "V"));
    EXPECT_TRUE(CosObjCollectionEqual(mine, CollectionOf(10)));
    EXPECT_EQ(11, IntegerIn(11, "V"));
    EXPECT_FALSE(CosObjCollectionEqual(mine, CollectionOf(11)));
    EXPECT_EQ(12, IntegerIn(12, "V"));
    EXPECT_FALSE(CosObjIsCompressible(Get(12)));
}

// The header's pairs give rows in offset order; each member's entry must
// carry its row's position there.
TEST_F(ObjStmTest, IndexesFollowOffsetOrder) {
    // Offsets 0, 12 and 24; the header lists 12 first.
    const std::string values = "<< /V 10 >> << /V 11 >> << /V 12 >>";
    const std::string header = "12 24 10 0 11 12 ";
    struct Case {
        const char* name;
        uint32_t index10, index11, index12;
        KEErrorCode expected;
    } cases[] = {
        {"positions in offset order", 0, 1, 2, 0},
        {"positions in header order", 1, 2, 0, kCosErrBadObjStm},
        {"index beyond the rows", 0, 1, 7, kCosErrBadObjStm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjStmFile f = WithPlainCatalog();
        f.Raw(9, "/Type /ObjStm /N 3 /First " + std::to_string(header.size()), header + values, true);
        f.Place(10, {2, 9, c.index10});
        f.Place(11, {2, 9, c.index11});
        f.Place(12, {2, 9, c.index12});
        ASSERT_EQ(0u, Open(f.Build()));
        // Asked again, the member fails the same way.
        EXPECT_EQ(c.expected, TypeOf(12));
        EXPECT_EQ(c.expected, TypeOf(12));
        if (c.expected == 0) {
            EXPECT_EQ(10, IntegerIn(10, "V"));
            EXPECT_EQ(12, IntegerIn(12, "V"));
        }
    }
}

// Two pairs at one offset give one row, the later pair's; the earlier
// pair's object is listed nowhere and reads as null.
TEST_F(ObjStmTest, LaterPairAtAnOffsetReplacesTheEarlier) {
    const std::string values = "<< /V 11 >> << /V 12 >>";
    const std::string header = "12 12 10 0 11 0 ";
    ObjStmFile f = WithPlainCatalog();
    f.Raw(9, "/Type /ObjStm /N 3 /First " + std::to_string(header.size()), header + values, true);
    f.Place(10, {2, 9, 0});
    f.Place(11, {2, 9, 0});
    f.Place(12, {2, 9, 1});
    ASSERT_EQ(0u, Open(f.Build()));
    EXPECT_EQ(11, IntegerIn(11, "V"));
    EXPECT_EQ(12, IntegerIn(12, "V"));
    CosType type = kCosString;
    EXPECT_EQ(0u, TypeOf(10, &type));
    EXPECT_EQ(kCosNull, type);
}

// Rows whose object the file does not have (a number above the highest, a
// free one) are skipped but counted; a member kept elsewhere by the file
// (at an offset, in another stream) is not read from this stream and its
// row is not checked; an object whose entry names the stream but that the
// header does not list is null; the stream listing itself changes nothing.
TEST_F(ObjStmTest, RowsWithoutMembersAreCountedAndSkipped) {
    ObjStmFile f = WithPlainCatalog();
    size_t first = 0;
    const std::string data = ObjStmData({{500, "(beyond)"},
                                         {7, "(free)"},
                                         {13, "(at an offset)"},
                                         {14, "(in another stream)"},
                                         {9, "(the stream)"},
                                         {10, "(ten)"},
                                         {11, "(eleven)"}},
                                        &first);
    f.Raw(9, "/Type /ObjStm /N 7 /First " + std::to_string(first), data, true);
    f.Place(10, {2, 9, 5});
    f.Place(11, {2, 9, 6});
    f.Place(7, {0, 0, 1});
    f.Plain(13, "(thirteen)");
    f.Stream(15, {{14, "(fourteen)"}});
    f.Place(16, {2, 9, 7});
    ASSERT_EQ(0u, Open(f.Build()));
    EXPECT_EQ("eleven", Bytes(Get(11)));
    EXPECT_EQ("ten", Bytes(Get(10)));
    EXPECT_EQ("thirteen", Bytes(Get(13)));
    EXPECT_EQ("fourteen", Bytes(Get(14)));
    EXPECT_EQ(kCosStream, CosObjGetType(Get(9)));
    CosType type = kCosString;
    EXPECT_EQ(0u, TypeOf(16, &type));
    EXPECT_EQ(kCosNull, type);
    EXPECT_EQ(kCosNull, CosObjGetType(Get(7)));
}

// /N 0 reads nothing and still makes a collection; once the header is
// known, an object it does not list is null without another pass.
TEST_F(ObjStmTest, EmptyStreamMakesACollectionAndNullMembers) {
    ObjStmFile f = WithPlainCatalog();
    f.Raw(9, "/Type /ObjStm /N 0 /First 0", "", false);
    f.Place(10, {2, 9, 0});
    f.Place(11, {2, 9, 1});
    ASSERT_EQ(0u, Open(f.Build()));
    EXPECT_EQ(kCosNull, CosObjGetType(Get(10)));
    EXPECT_EQ(1u, Collections());
    EXPECT_EQ(kCosNull, CosObjGetType(Get(11)));
    EXPECT_EQ(1u, Collections());
    EXPECT_EQ(0u, CosObjCollectionSize(CosMakeCollectionHandle(doc_->index, 0)));
}

TEST_F(ObjStmTest, LoadingEverythingBeforeAFullSave) {
    ObjStmFile f;
    f.Stream(5, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}});
    f.Plain(3, "<< /Type /Page /Parent 2 0 R >>");
    f.Stream(6, {{10, "<< /V 10 >>"}, {11, "<< /V 11 >>"}});
    f.Stream(7, {{12, "(twelve)"}});
    ASSERT_EQ(0u, Open(f.Build()));
    EXPECT_FALSE(Loaded(10));
    // A client's collection of plain objects is dissolved as well.
    const CosObj mine = CosDocNewObjCollection(CosDocHandle(doc_));
    ASSERT_TRUE(CosObjCollectionAddObj(mine, Get(3)));
    doc_->LoadCompressedObjects();
    for (uint32_t n : {1u, 2u, 10u, 11u, 12u}) {
        EXPECT_TRUE(Loaded(n)) << n;
        EXPECT_EQ(COS_ERR_NOT_COLLECTION, KECatchRaise([&] { CosObjGetCollection(Get(n)); })) << n;
    }
    EXPECT_EQ(4u, Collections());
    for (uint32_t i = 0; i < Collections(); ++i)
        EXPECT_EQ(0u, CosObjCollectionSize(CosMakeCollectionHandle(doc_->index, i))) << i;
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, KECatchRaise([&] { CosObjGetCollection(Get(3)); }));
    EXPECT_EQ(11, IntegerIn(11, "V"));
}

TEST_F(ObjStmTest, LoadingEverythingInAClassicFile) {
    pdftest::PdfBuilder p;
    p.bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    ASSERT_EQ(0u, Open(p.Build()));
    // Nothing to do without collections.
    doc_->LoadCompressedObjects();
    EXPECT_EQ(0u, Collections());
    const CosObj mine = CosDocNewObjCollection(CosDocHandle(doc_));
    ASSERT_TRUE(CosObjCollectionAddObj(mine, Get(2)));
    doc_->LoadCompressedObjects();
    EXPECT_EQ(0u, CosObjCollectionSize(mine));
    EXPECT_EQ(COS_ERR_NOT_COLLECTION, KECatchRaise([&] { CosObjGetCollection(Get(2)); }));
    EXPECT_TRUE(Loaded(2));
}

// Streams that cannot be read: each must fail with its code, quickly, and
// leave the rest of the file readable.
TEST_F(ObjStmTest, HostileStreamsEndWithAnError) {
    const std::string member = "<< /V 4 >>";
    struct Case {
        const char* name;
        std::string entries;
        std::string data;
        KEErrorCode expected;
    } cases[] = {
        {"N negative", "/N -1 /First 4", "4 0 " + member, COS_ERR_NEGATIVE_VALUE},
        {"N a name", "/N /Two /First 4", "4 0 " + member, COS_ERR_EXPECTED_NUMBER},
        {"N missing", "/First 4", "4 0 " + member, COS_ERR_EXPECTED_NUMBER},
        {"N beyond 32 bits", "/N 3000000000 /First 4", "4 0 " + member, KE_ERR_NUMERIC_OVERFLOW},
        {"N absurd", "/N 2147483647 /First 4", "4 0 " + member, kCosErrBadObjStm},
        {"N beyond the data", "/N 400000 /First 4", "4 0 " + member, kCosErrBadObjStmHeader},
        {"First negative", "/N 1 /First -4", "4 0 " + member, COS_ERR_NEGATIVE_VALUE},
        {"First missing", "/N 1", "4 0 " + member, COS_ERR_EXPECTED_NUMBER},
        {"First beyond the data", "/N 1 /First 4000", "4 0 " + member, kCosErrObjStmShort},
        {"First absurd", "/N 1 /First 2147483647", "4 0 " + member, kCosErrBadObjStm},
        {"pair of a word", "/N 1 /First 4", "x 0 " + member, kCosErrBadObjStmHeader},
        {"pair of a real", "/N 1 /First 6", "4 0.5 " + member, kCosErrBadObjStmHeader},
        {"number beyond 32 bits", "/N 1 /First 14", "99999999999 0 " + member, kCosErrBadObjStmHeader},
        {"negative number", "/N 1 /First 5", "-4 0 " + member, kCosErrNegativeInHeader},
        {"negative offset", "/N 1 /First 5", "4 -1 " + member, kCosErrNegativeInHeader},
        {"offset beyond the data", "/N 1 /First 6", "4 400 " + member, kCosErrObjStmShort},
        {"offset absurd", "/N 1 /First 22", "4 4611686018427387904 " + member, kCosErrBadObjStm},
        {"member cut short", "/N 1 /First 4", "4 0 << /V 1", 0x20020023},
        {"not an object stream", "/Type /XObject /N 1 /First 4", "4 0 " + member, kCosErrNotObjStm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjStmFile f = WithPlainCatalog();
        std::string entries = c.entries;
        if (entries.find("/Type") == std::string::npos) entries = "/Type /ObjStm " + entries;
        f.Raw(5, entries, c.data, true);
        f.Place(4, {2, 5, 0});
        ASSERT_EQ(0u, OpenQuickly(f.Build()));
        const auto start = syntaxtest::ThreadCpuClock::now();
        EXPECT_EQ(c.expected, TypeOf(4)) << std::hex << TypeOf(4);
        EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(1, IntegerIn(2, "Count"));
    }
}

// Object streams whose reading leads back to themselves, and objects that
// name an object stream that is not one.
TEST_F(ObjStmTest, StreamsThatLeadBackToThemselves) {
    const std::string data = "4 0 6 11 << /V 4 >> << /Columns 1 >>";
    struct Case {
        const char* name;
        std::string entries;
        std::vector<std::pair<uint32_t, Row>> rows;
        KEErrorCode expected;
    } cases[] = {
        {"length among its members", "/Type /ObjStm /N 2 /First 9 /Length 4 0 R", {}, kCosErrLoadCycle},
        {"filter parameters among its members",
         "/Type /ObjStm /N 2 /First 9 /Filter /FlateDecode /DecodeParms 6 0 R", {}, kCosErrLoadCycle},
        {"two streams inside each other", "/Type /ObjStm /N 2 /First 9", {{5, {2, 7, 0}}, {7, {2, 5, 2}}},
         kCosErrLoadCycle},
        // The stream's own entry names no stream it could be read from
        // (the stream was not known yet when the row was read): null.
        {"stream inside itself", "/Type /ObjStm /N 2 /First 9", {{5, {2, 5, 2}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjStmFile f = WithPlainCatalog();
        const bool flate = c.entries.find("Flate") != std::string::npos;
        std::string bytes = flate ? xreftest::Deflate(data) : data;
        std::string entries = c.entries;
        if (entries.find("/Length") == std::string::npos) entries += " /Length " + std::to_string(bytes.size());
        f.Plain(5, "<< " + entries + " >>\nstream\n" + bytes + "\nendstream");
        f.Plain(7, "<< " + entries + " >>\nstream\n" + bytes + "\nendstream");
        f.Place(4, {2, 5, 0});
        f.Place(6, {2, 5, 1});
        for (const auto& [number, row] : c.rows) f.Place(number, row);
        ASSERT_EQ(0u, OpenQuickly(f.Build()));
        CosType type = kCosDict;
        EXPECT_EQ(c.expected, TypeOf(4, &type));
        EXPECT_EQ(c.expected, TypeOf(6));
        if (c.expected == 0) EXPECT_EQ(kCosNull, type);
        EXPECT_EQ(1, IntegerIn(2, "Count"));
    }
    // An object stream kept in another object stream is a dictionary there.
    ObjStmFile f = WithPlainCatalog();
    f.Stream(5, {{6, "<< /Type /ObjStm /N 1 /First 4 /Length 10 >>"}});
    f.Place(4, {2, 6, 0});
    ASSERT_EQ(0u, OpenQuickly(f.Build()));
    EXPECT_EQ(kCosErrNotObjStm, TypeOf(4));
    EXPECT_EQ(kCosDict, CosObjGetType(Get(6)));
    // An object whose stream is a dictionary of the file.
    ObjStmFile g = WithPlainCatalog();
    g.Plain(5, "<< /Type /ObjStm /N 0 /First 0 >>");
    g.Place(4, {2, 5, 0});
    ASSERT_EQ(0u, OpenQuickly(g.Build()));
    EXPECT_EQ(kCosErrNotObjStm, TypeOf(4));
    // An object whose stream the file does not have is null.
    ObjStmFile h = WithPlainCatalog();
    h.Place(4, {2, 5, 0});
    h.Place(5, {0, 0, 1});
    ASSERT_EQ(0u, OpenQuickly(h.Build()));
    CosType type = kCosDict;
    EXPECT_EQ(0u, TypeOf(4, &type));
    EXPECT_EQ(kCosNull, type);
}

// A few kilobytes that inflate to far more than any object stream holds:
// reading stops at the budget (a string that never ends, a member whose
// value never starts) without holding the data, and a member beyond the
// budget is refused without reading.
TEST_F(ObjStmTest, DecompressionBombsStopAtTheBudget) {
    const size_t huge = size_t(kCosObjStmMinBudget) + (size_t(8) << 20);
    struct Case {
        const char* name;
        std::string data;
        KEErrorCode expected;
    } cases[] = {
        {"endless string", "4 0 (" + std::string(huge, 'a'), kCosErrBadObjStm},
        {"value never starts", "4 1000 " + std::string(huge, ' '), kCosErrBadObjStm},
        {"member beyond the budget", "4 " + std::to_string(huge * 4) + " " + std::string(huge, ' '),
         kCosErrBadObjStm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjStmFile f = WithPlainCatalog();
        const size_t first = c.data.find(' ', c.data.find(' ') + 1) + 1;
        f.Raw(5, "/Type /ObjStm /N 1 /First " + std::to_string(first), c.data, true);
        f.Place(4, {2, 5, 0});
        const std::string text = f.Build();
        ASSERT_LT(text.size(), size_t(1) << 20);
        ASSERT_EQ(0u, OpenQuickly(text));
        const auto start = syntaxtest::ThreadCpuClock::now();
        EXPECT_EQ(c.expected, TypeOf(4));
        EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::seconds(5));
    }
}

// Objects a stream does not list, however many, cost no pass over the
// stream once its header is known: here every pass would decode a long run
// before the first member.
TEST_F(ObjStmTest, ObjectsTheStreamDoesNotListCostNoPass) {
    ObjStmFile f = WithPlainCatalog();
    const std::string run(size_t(1) << 20, ' ');
    f.Raw(5, "/Type /ObjStm /N 1 /First " + std::to_string(4 + run.size()), "4 0 " + run + "<< /V 4 >>", true);
    f.Place(4, {2, 5, 0});
    constexpr uint32_t kUnlisted = 20000;
    for (uint32_t k = 0; k < kUnlisted; ++k) f.Place(10 + k, {2, 5, 1 + k});
    ASSERT_EQ(0u, OpenQuickly(f.Build()));
    const auto start = syntaxtest::ThreadCpuClock::now();
    EXPECT_EQ(0u, KECatchRaise([&] { doc_->LoadCompressedObjects(); }));
    EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(4, IntegerIn(4, "V"));
    for (uint32_t k = 0; k < kUnlisted; k += 997) EXPECT_EQ(kCosNull, CosObjGetType(Get(10 + k))) << k;
    EXPECT_EQ(1u, Collections());
}

// With no memory to spare, members are moved out to the cache file while
// later ones are read, and so is the object stream between passes; every
// member reads back, and a member read again after its value was dropped
// finds the stream's table where it was.
TEST_F(ObjStmTest, MembersSurviveSpilling) {
    const std::string text(2000, 'm');
    Members members;
    constexpr uint32_t kMembers = 1500;
    for (uint32_t k = 0; k < kMembers; ++k)
        members.push_back({10 + k, "<< /K " + std::to_string(k) + " /S (" + text + ") >>"});
    ObjStmFile f = WithPlainCatalog();
    f.Stream(5, members);
    ASSERT_EQ(0u, Open(f.Build()));
    CosSetObjCacheBudget(0);
    EXPECT_EQ(7, IntegerIn(17, "K"));
    uint32_t spilled = 0;
    MasterStorageManager<IndirectMaster>& slots = doc_->storage->indirect;
    for (int32_t slot = 1; slot <= slots.highest; ++slot)
        if (slots.Entry(uint32_t(slot))->State() == kCosSlotSpilled) ++spilled;
    EXPECT_GT(spilled, kMembers / 2);
    for (uint32_t k = 0; k < kMembers; k += 101) {
        EXPECT_EQ(int64_t(k), IntegerIn(10 + k, "K")) << k;
        EXPECT_EQ(text, Bytes(CosDictGetByString(Get(10 + k), "S"))) << k;
    }
    Drop(10 + kMembers - 1);
    EXPECT_EQ(int64_t(kMembers - 1), IntegerIn(10 + kMembers - 1, "K"));
    EXPECT_EQ(2u, Collections());
    EXPECT_EQ(kMembers, CosObjCollectionSize(CosMakeCollectionHandle(doc_->index, 0)));
    CosSetObjCacheBudget(int32_t(kCosDefaultDocBudget));
}

// The loader is refused for anything but an object stream.
TEST_F(ObjStmTest, LoaderRefusesOtherObjects) {
    ObjStmFile f = WithPlainCatalog();
    f.Raw(5, "/Type /XRefLike", "data", false);
    ASSERT_EQ(0u, Open(f.Build()));
    for (const CosObj obj : {Get(1), Get(5), CosNewInteger(doc_, false, 3), CosNullObj()})
        EXPECT_EQ(kCosErrNotObjStm, KECatchRaise([&] { CosObjStmLoadMembers(obj); }));
}

// Moving within decoded data: forward by reading, back only where the data
// seeks.
TEST_F(ObjStmTest, MovingWithinData) {
    const std::string text = "0123456789";
    KEIOStmPtr memory = syntaxtest::Reader(text);
    uint64_t used = 0;
    KEIOStmPtr data(new ObjStmDataStm(memory, &used, 100));
    CosStmMoveTo(data, 4);
    EXPECT_EQ(4, data->Tell());
    char c = 0;
    data->Read(&c, 1);
    EXPECT_EQ('4', c);
    CosStmMoveTo(data, 2);
    data->Read(&c, 1);
    EXPECT_EQ('2', c);
    EXPECT_EQ(kCosErrBadObjStm, KECatchRaise([&] { CosStmSkipTo(data, 1); }));
    EXPECT_EQ(kCosErrObjStmShort, KECatchRaise([&] { CosStmMoveTo(data, 11); }));
    // Bytes read again after a move back count again.
    EXPECT_EQ(18u, used);
    // What is left of a budget shared by readers.
    used = 95;
    KEIOStmPtr small(new ObjStmDataStm(syntaxtest::Reader(text), &used, 100));
    EXPECT_EQ(kCosErrBadObjStm, KECatchRaise([&] { CosStmMoveTo(small, 8); }));
    EXPECT_EQ(kCosErrBadObjStm, KECatchRaise([&] { CosStmMoveTo(small, 1); }));
}

// Data that stops at a decoding fault is not taken for the end of the
// members: a member cut by the fault raises the stream failure instead of
// loading as what came out ("12" of "123").
TEST_F(ObjStmTest, DecodingFaultIsNotTheEndOfTheData) {
    // A stored block of "4 0 12" (header and the start of the member), then
    // a block of the reserved type.
    const std::string stored("\x78\x01\x00\x06\x00\xF9\xFF" "4 0 12" "\x07", 14);
    ObjStmFile f = WithPlainCatalog();
    f.Raw(5, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", stored, false);
    f.Place(4, {2, 5, 0});
    ASSERT_EQ(0u, OpenQuickly(f.Build()));
    // The member fails as one of a damaged object stream (a save writes it
    // as null), not as the integer 12.
    EXPECT_EQ(kCosErrBadObjStm, TypeOf(4));
    EXPECT_EQ(1, IntegerIn(2, "Count"));
}

}  // namespace
