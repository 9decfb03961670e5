// Cross-reference sections read from classic tables: which section decides
// an object number, how entry lines are parsed, the lazily read oldest
// table and its windows, placeholders for references met early, hybrid
// companions, /Prev chains of either kind, settling pending entries,
// and the revision walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "cosfile/read/XrefTable.h"
#include "tests/cosfile/read/XrefTestFixture.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using xreftest::FileBuilder;
using xreftest::Row;

class XrefSectionTest : public xreftest::XrefTest {
protected:
    int64_t IntegerIn(uint32_t number, const char* key) {
        return CosInteger64Value(CosDictGetByString(Context()->GetOrMakeObj(number, 0), key));
    }
};

// Three revisions: the newest section that names a number decides it.
TEST_F(XrefSectionTest, NewestSectionDecidesEachNumber) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    b.Object(4, "<< /Rev 1 >>");
    b.Object(5, "<< /Rev 1 >>");
    const int64_t first = b.Table({{0, b.InUseRows(5)}}, "/Size 6 /Root 1 0 R");
    const int64_t four = b.Object(4, "<< /Rev 2 >>");
    const int64_t second = b.Table({{4, {{1, uint64_t(four), 0}, {0, 0, 1}}}},
                                   "/Size 6 /Root 1 0 R /Prev " + std::to_string(first));
    const int64_t five = b.Object(5, "<< /Rev 3 >>", 1);
    const int64_t six = b.Object(6, "<< /Rev 3 >>");
    b.Table({{5, {{1, uint64_t(five), 1}, {1, uint64_t(six), 0}}}},
            "/Size 7 /Root 1 0 R /Prev " + std::to_string(second));
    ASSERT_EQ(0u, Open(b.Text()));

    EXPECT_EQ(2, IntegerIn(4, "Rev"));
    // Free in the middle revision, in use again in the newest.
    EXPECT_EQ(kCosNull, CosObjGetType(Context()->GetOrMakeObj(5, 0)));
    EXPECT_EQ(3, CosInteger64Value(CosDictGetByString(Context()->GetOrMakeObj(5, 1), "Rev")));
    EXPECT_EQ(3, IntegerIn(6, "Rev"));
    EXPECT_EQ(90, CosInteger64Value(CosDictGetByString(Context()->GetOrMakeObj(3, 0), "Rotate")));

    EXPECT_EQ(kCosEntryInUse, Entry(4)->State());
    EXPECT_EQ(four, Entry(4)->GetFileOffset());
    EXPECT_EQ(1u, Entry(5)->GetGeneration());
    EXPECT_EQ(6u, Context()->HighestObjNum());
    // Beyond the highest number: the null entry and a null object.
    EXPECT_FALSE(Context()->FindEntry(7));
    EXPECT_EQ(0xFFFFFFFFu, Context()->GetEntry(7)->GetGeneration());
    EXPECT_TRUE(CosObjIsZero(Context()->GetOrMakeObj(7, 0)));
    EXPECT_FALSE(Context()->HeadIsXrefStream());
    EXPECT_FALSE(Context()->IsHybrid());
}

TEST_F(XrefSectionTest, OffsetZeroAndObjectZeroEntries) {
    CatchWarnings();
    FileBuilder b;
    xreftest::ThreeObjects(b);
    std::vector<Row> rows = b.InUseRows(3);
    rows[0] = {1, 9, 0};  // object 0 "in use"
    rows[3] = {1, 0, 0};  // object 3 in use at offset 0
    b.Table({{0, rows}}, "/Size 4 /Root 1 0 R");
    ASSERT_EQ(0u, Open(b.Text()));
    EXPECT_EQ(kCosEntryFree, Entry(3)->State());
    EXPECT_EQ(0xFFFFu, Entry(3)->GetGeneration());
    EXPECT_EQ(kCosNull, CosObjGetType(Context()->GetOrMakeObj(3, 0)));
    // Object 0 stays the head of the free list.
    EXPECT_EQ(kCosEntryFree, Context()->GetEntry(0)->State());
    EXPECT_EQ(0xFFFFu, Context()->GetEntry(0)->Generation());
    EXPECT_EQ(std::vector<uint32_t>{8}, warnings);
}

TEST_F(XrefSectionTest, EntryLinesAreFixedRecords) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    ASSERT_EQ(0u, Open(b.Text()));
    CatchWarnings();
    const struct {
        const char* line;  // 20 bytes
        KEErrorCode code;
        uint64_t type, field2, field3;
    } cases[] = {
        {"0000000015 00000 n \n", 0, 1, 15, 0},
        {"0000000015 00003 n\r\n", 0, 1, 15, 3},
        {"0000000016 65535 f \n", 0, 0, 16, 65535},
        {"\n0000000015 00000 n ", 0, 1, 15, 0},      // the line end of the line before
        {"\r\n0000000015 00000 n", 0, 1, 15, 0},
        {"-000000015 00007 n \n", 0, 0, 0, 0xFFFF},  // a negative offset: free
        {"0000000015 00000 x \n", kCosErrBadXrefEntry, 0, 0, 0},
        {"00000000a5 00000 n \n", kCosErrBadXrefEntry, 0, 0, 0},
        {"0000000015 0000 n  \n", kCosErrBadXrefEntry, 0, 0, 0},
        {"000000001500000 n  \n", kCosErrBadXrefEntry, 0, 0, 0},
    };
    XrefTable table(doc_, Context(), 0, 0);
    for (const auto& c : cases) {
        ASSERT_EQ(20u, std::strlen(c.line));
        const KEErrorCode code =
            KECatchRaise([&] { table.ParseEntry(reinterpret_cast<const uint8_t*>(c.line)); });
        EXPECT_EQ(c.code, code) << c.line;
        if (code != 0) continue;
        EXPECT_EQ(c.type, table.fields[0]) << c.line;
        EXPECT_EQ(c.field2, table.fields[1]) << c.line;
        EXPECT_EQ(c.field3, table.fields[2]) << c.line;
    }
    EXPECT_EQ(std::vector<uint32_t>{1}, warnings);
}

// A file of many objects in one table: opening reads the window around
// object 0 only; later windows come as objects are asked for.
TEST_F(XrefSectionTest, OldestTableIsReadInWindows) {
    FileBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R /Far 900 0 R /Wrong 900 1 R >>");
    b.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (uint32_t i = 3; i < 1000; ++i) b.Object(i, "<< /N " + std::to_string(i) + " >>");
    b.Table({{0, b.InUseRows(999)}}, "/Size 1000 /Root 1 0 R");
    ASSERT_EQ(0u, Open(b.Text()));

    const size_t atOpen = Context()->entries.TouchedCount();
    EXPECT_LT(atOpen, 150u);
    EXPECT_EQ(kCosEntryUntouched, StateOf(700));
    // The catalog was read at open: its references are placeholders.
    EXPECT_EQ(kCosEntryPending, StateOf(900));
    const CosObj far = CosDictGetByString(doc_->root, "Far");
    const CosObj wrong = CosDictGetByString(doc_->root, "Wrong");
    EXPECT_TRUE(CosObjIsIndirect(far));

    EXPECT_EQ(900, CosInteger64Value(CosDictGetByString(far, "N")));
    EXPECT_EQ(kCosEntryInUse, StateOf(900));
    // The placeholder became the object; the one of another generation
    // names nothing.
    EXPECT_TRUE(CosObjSame(far, Context()->GetOrMakeObj(900, 0)));
    EXPECT_EQ(kCosNull, CosObjGetType(wrong));
    EXPECT_GT(Context()->entries.TouchedCount(), atOpen + 150);
    EXPECT_EQ(kCosEntryUntouched, StateOf(700));
    EXPECT_FALSE(Context()->oldestSection->IsComplete());

    Context()->FreeAllPending();
    EXPECT_EQ(1000u, Context()->entries.TouchedCount());
    EXPECT_TRUE(Context()->oldestSection->IsComplete());
    EXPECT_EQ(700, IntegerIn(700, "N"));
}

TEST_F(XrefSectionTest, OldestTableNumbering) {
    {
        // The only subsection says "1 4" but holds object 0's line and
        // objects 1 to 3: read as written it would name object 4 against
        // /Size 4, so it is read from 0.
        FileBuilder b;
        xreftest::ThreeObjects(b);
        b.Table({{1, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
        ASSERT_EQ(0u, Open(b.Text()));
        EXPECT_EQ(90, IntegerIn(3, "Rotate"));
        EXPECT_EQ(0u, Context()->oldestSection->firstObjNum);
    }
    {
        // "1 3" with the lines of objects 1 to 3 is read as written.
        FileBuilder b;
        xreftest::ThreeObjects(b);
        const std::vector<Row> rows = b.InUseRows(3);
        b.Table({{1, {rows[1], rows[2], rows[3]}}}, "/Size 4 /Root 1 0 R");
        ASSERT_EQ(0u, Open(b.Text()));
        EXPECT_EQ(90, IntegerIn(3, "Rotate"));
        EXPECT_EQ(1u, Context()->oldestSection->firstObjNum);
    }
    {
        // Several subsections in the only table are read as written.
        FileBuilder b;
        xreftest::ThreeObjects(b);
        const std::vector<Row> rows = b.InUseRows(3);
        b.Table({{0, {rows[0], rows[1]}}, {2, {rows[2], rows[3]}}}, "/Size 4 /Root 1 0 R");
        ASSERT_EQ(0u, Open(b.Text()));
        EXPECT_EQ(90, IntegerIn(3, "Rotate"));
        EXPECT_TRUE(Context()->oldestSection->IsComplete());
        EXPECT_EQ(2u, Context()->oldestSection->subsectionCount);
    }
    {
        // Highest numbers: a table with /Prev reaches /Size - 1; the lazy
        // oldest table keeps its own count while the context takes /Size.
        FileBuilder b;
        xreftest::ThreeObjects(b);
        b.Object(4, "<< >>");
        const int64_t first = b.Table({{0, b.InUseRows(4)}}, "/Size 10 /Root 1 0 R");
        const int64_t four = b.Object(4, "<< /Again true >>");
        std::vector<Row> rows = b.InUseRows(3);
        rows.push_back({1, uint64_t(four), 0});
        b.Table({{0, rows}}, "/Size 10 /Root 1 0 R /Prev " + std::to_string(first));
        ASSERT_EQ(0u, Open(b.Text()));
        EXPECT_EQ(9u, Context()->newestSection->highestObjNum);
        EXPECT_EQ(4u, Context()->oldestSection->highestObjNum);
        EXPECT_EQ(9u, Context()->HighestObjNum());
        EXPECT_EQ(kCosEntryMissing, Entry(7)->State());
        EXPECT_EQ(0xFFFFu, Entry(7)->GetGeneration());
    }
}

TEST_F(XrefSectionTest, HybridCompanionFillsWhatTheTableLeavesPending) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    b.Object(4, "<< /Rev 1 >>");
    const int64_t first = b.Table({{0, b.InUseRows(4)}}, "/Size 5 /Root 1 0 R");
    const int64_t four = b.Object(4, "<< /Rev 2 >>");
    const int64_t fourElsewhere = b.Object(4, "<< /Rev 99 >>");
    const int64_t five = b.Object(5, "<< /Rev 2 >>");
    const int64_t seven = b.StreamObject(7, "/Type /ObjStm /N 1 /First 4", "6 0 (member)", false);
    // The companion stream: 4 elsewhere (the table wins), 5 at its offset,
    // 6 in object stream 7.
    const int64_t companion = b.XrefStream(
        8, {{1, uint64_t(fourElsewhere), 0}, {1, uint64_t(five), 0}, {2, 7, 0}, {1, uint64_t(seven), 0}}, {1, 4, 2},
        "/Size 9 /Index [4 4]", FileBuilder::Coding::kFlateUp, false);
    b.Table({{4, {{1, uint64_t(four), 0}}}},
            "/Size 9 /Root 1 0 R /Prev " + std::to_string(first) + " /XRefStm " + std::to_string(companion));
    ASSERT_EQ(0u, Open(b.Text()));
    EXPECT_TRUE(Context()->IsHybrid());
    EXPECT_FALSE(Context()->HeadIsXrefStream());
    EXPECT_EQ(1, CosDocHasHybridXref(CosDocHandle(doc_)));
    EXPECT_EQ(0, CosDocHasXrefStream(CosDocHandle(doc_)));
    EXPECT_EQ(2, IntegerIn(4, "Rev"));
    EXPECT_EQ(2, IntegerIn(5, "Rev"));
    ASSERT_EQ(kCosEntryCompressed, Entry(6)->State());
    EXPECT_EQ(7u, Entry(6)->GetObjStmNum());
    EXPECT_EQ(0u, Entry(6)->GetIndexInObjStm());
    // The member is read from its object stream.
    const CosObj six = Context()->GetOrMakeObj(6, 0);
    EXPECT_TRUE(CosObjIsIndirect(six));
    EXPECT_EQ(kCosString, CosObjGetType(six));
}

// The form some writers use: an empty update table that only names the
// companion stream and the older table.
TEST_F(XrefSectionTest, EmptyUpdateTableWithCompanion) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const int64_t first = b.Table({{0, b.InUseRows(2)}}, "/Size 5 /Root 1 0 R");
    const int64_t four = b.Object(4, "<< /Four 4 >>");
    const int64_t companion = b.XrefStream(5, {{1, uint64_t(b.offsets.at(3)), 0}, {1, uint64_t(four), 0}}, {1, 4, 2},
                                           "/Size 5 /Index [3 2]", FileBuilder::Coding::kFlate, false);
    b.Table({{0, {}}}, "/Size 5 /Root 1 0 R /Prev " + std::to_string(first) + " /XRefStm " +
                           std::to_string(companion));
    ASSERT_EQ(0u, Open(b.Text()));
    EXPECT_TRUE(Context()->IsHybrid());
    EXPECT_EQ(90, IntegerIn(3, "Rotate"));
    EXPECT_EQ(4, IntegerIn(4, "Four"));
}

TEST_F(XrefSectionTest, PrevChainsOfEitherKind) {
    FileBuilder base;
    xreftest::ThreeObjects(base);
    const int64_t table = base.Table({{0, base.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    {
        // A table whose /Prev names a cross-reference stream.
        FileBuilder b = base;
        const int64_t four = b.Object(4, "<< /Rev 1 >>");
        std::vector<Row> rows = b.InUseRows(3);
        rows.push_back({1, uint64_t(four), 0});
        const int64_t stream = b.XrefStream(5, rows, {1, 4, 2}, "/Size 5 /Root 1 0 R");
        const int64_t newer = b.Object(4, "<< /Rev 2 >>");
        b.Table({{4, {{1, uint64_t(newer), 0}}}}, "/Size 6 /Root 1 0 R /Prev " + std::to_string(stream));
        ASSERT_EQ(0u, Open(b.Text()));
        EXPECT_EQ(2, IntegerIn(4, "Rev"));
        EXPECT_EQ(90, IntegerIn(3, "Rotate"));
    }
    {
        // A stream whose /Prev names a table.
        FileBuilder b = base;
        const int64_t four = b.Object(4, "<< /Rev 1 >>");
        b.XrefStream(5, {{1, uint64_t(four), 0}}, {1, 4, 2}, "/Size 6 /Root 1 0 R /Index [4 1] /Prev " +
                                                                  std::to_string(table));
        ASSERT_EQ(0u, Open(b.Text()));
        EXPECT_TRUE(Context()->HeadIsXrefStream());
        EXPECT_EQ(1, IntegerIn(4, "Rev"));
        EXPECT_EQ(90, IntegerIn(3, "Rotate"));
    }
    {
        // Two tables naming each other.
        FileBuilder b = base;
        const int64_t second = b.Table({{0, {{0, 0, 65535}}}}, "/Size 4 /Root 1 0 R /Prev 0000000000");
        const int64_t third = b.Table({{0, {{0, 0, 65535}}}}, "/Size 4 /Root 1 0 R /Prev " + std::to_string(second));
        std::string looped = b.Text();
        char prev[32];
        std::snprintf(prev, sizeof prev, "/Prev %010lld", static_cast<long long>(third));
        looped.replace(looped.find("/Prev 0000000000"), std::strlen(prev), prev);
        EXPECT_EQ(kCosErrCannotOpen, OpenQuickly(looped));
    }
}

// The trailer's /Size may claim millions of objects: only numbers asked
// for get entries, also when pending entries are settled.
TEST_F(XrefSectionTest, SettlingTouchesOnlyEntriesAskedFor) {
    for (const char* size : {"8000000", "2147483648"}) {
        FileBuilder b;
        xreftest::ThreeObjects(b);
        b.Table({{0, b.InUseRows(3)}}, std::string("/Size ") + size + " /Root 1 0 R");
        ASSERT_EQ(0u, OpenQuickly(b.Text())) << size;
        EXPECT_LE(Context()->HighestObjNum(), kCosMaxObjNum);
        const auto start = syntaxtest::ThreadCpuClock::now();
        Context()->FreeAllPending();
        EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::milliseconds(500));
        EXPECT_LT(Context()->entries.TouchedCount(), 10u);
        EXPECT_EQ(kCosEntryFree, Entry(5000000)->State());
        EXPECT_EQ(0u, Entry(5000000)->GetGeneration());
        EXPECT_TRUE(CosObjIsZero(Context()->GetOrMakeObj(4000000000u, 0)));
        EXPECT_EQ(90, IntegerIn(3, "Rotate"));
    }
}

struct Walked {
    std::vector<std::pair<uint64_t, uint64_t>> calls;  // end, section offset
    size_t stopAfter = 100;
};

KEBool16 RecordOld(CosDoc, uint64_t end, void* data, uint64_t offset) {
    auto* walked = static_cast<Walked*>(data);
    walked->calls.emplace_back(end, offset);
    return walked->calls.size() < walked->stopAfter;
}

KEBool16 RecordNew(CosDoc, uint64_t end, void* data) { return RecordOld(nullptr, end, data, 0); }

TEST_F(XrefSectionTest, RevisionWalkGivesEachRevisionEnd) {
    FileBuilder b("%PDF-1.4\n", "junk before the header\n");
    xreftest::ThreeObjects(b);
    b.Append("xref\n0 4\n");
    const int64_t first = b.Offset() - 9;
    for (const Row& row : b.InUseRows(3)) {
        char line[32];
        std::snprintf(line, sizeof line, "%010llu %05llu %c\r\n", static_cast<unsigned long long>(row.field2),
                      static_cast<unsigned long long>(row.field3), row.type == 1 ? 'n' : 'f');
        b.Append(line);
    }
    b.Append("trailer\n<< /Size 4 /Root 1 0 R >>\n");
    b.Tail(first, "\r\n");
    const int64_t firstEnd = b.Offset();
    const int64_t three = b.Object(3, "<< /Type /Page /Parent 2 0 R /Rotate 180 >>");
    const int64_t second =
        b.Table({{3, {{1, uint64_t(three), 0}}}}, "/Size 4 /Root 1 0 R /Prev " + std::to_string(first), " \n");
    // The tail just written ends in one line feed; add another.
    b.Append("\n");
    const int64_t secondEnd = b.Offset();
    const int64_t third = b.Table({{3, {{1, uint64_t(three), 0}}}},
                                  "/Size 4 /Root 1 0 R /Prev " + std::to_string(second), " \n");
    std::string text = b.Text();
    text.pop_back();  // "%%EOF" ends the file
    ASSERT_EQ(0u, Open(text));
    EXPECT_EQ(int64_t(23), Context()->readStart);

    Walked walked;
    EXPECT_TRUE(Context()->EnumXrefEntries(RecordOld, nullptr, &walked));
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {uint64_t(Context()->Length()), uint64_t(third)},
        {uint64_t(secondEnd), uint64_t(second)},
        {uint64_t(firstEnd), uint64_t(first)},
    };
    EXPECT_EQ(expected, walked.calls);

    Walked stopped;
    stopped.stopAfter = 2;
    EXPECT_FALSE(Context()->EnumXrefEntries(nullptr, RecordNew, &stopped));
    ASSERT_EQ(2u, stopped.calls.size());
    EXPECT_EQ(uint64_t(secondEnd), stopped.calls[1].first);
}

// Files of thousands of updates: each section is paired with its
// "startxref" record by looking up the offsets they name, never by going
// over all the others, so the pairing costs in proportion to the sections.
TEST_F(XrefSectionTest, LongChainsPairSectionsAndRecordsInLinearWork) {
    constexpr int kUpdates = 1000;
    FileBuilder b;
    xreftest::ThreeObjects(b);
    int64_t prev = b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    // Every update has its tail; only the last one has (a chain of
    // sections of which only the newest and the first have a record); or
    // every tail but the last names an offset a few bytes off its table,
    // so that thousands of records and sections stay unpaired (pairing by
    // visiting them all took minutes on such a file).
    enum Tails { kEvery, kLastOnly, kOff };
    for (const Tails tails : {kEvery, kLastOnly, kOff}) {
        FileBuilder u = b;
        int64_t last = prev;
        for (int i = 0; i < kUpdates; ++i) {
            const int64_t three = u.Object(3, "<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(i % 4 * 90) + " >>");
            const std::string trailer = "/Size 4 /Root 1 0 R /Prev " + std::to_string(last);
            if (tails == kEvery) {
                last = u.Table({{3, {{1, uint64_t(three), 0}}}}, trailer);
                continue;
            }
            last = u.Offset();
            u.Append("xref\n3 1\n" + std::string(10 - std::to_string(three).size(), '0') + std::to_string(three) +
                     " 00000 n \ntrailer\n<< " + trailer + " >>\n");
            if (tails == kOff && i + 1 < kUpdates) u.Tail(last + 3);
        }
        if (tails != kEvery) u.Tail(last);
        SCOPED_TRACE(tails == kEvery ? "every update with its tail" : tails == kLastOnly ? "one tail" : "tails off");
        ASSERT_EQ(0u, Open(u.Text()));
        EXPECT_EQ(size_t(kUpdates + 1), Context()->sections.sections.size());
        EXPECT_EQ((kUpdates - 1) % 4 * 90, IntegerIn(3, "Rotate"));
        Walked walked;
        walked.stopAfter = 100000;
        EXPECT_TRUE(Context()->EnumXrefEntries(RecordOld, nullptr, &walked));
        EXPECT_EQ(size_t(tails == kEvery ? kUpdates + 1 : 2), walked.calls.size());
        EXPECT_EQ(uint64_t(last), walked.calls.front().second);
        // A few lookups per section and record, where pairing them by
        // visiting the others made millions.
        EXPECT_LE(Context()->eofRecords.visits + Context()->sections.visits, uint64_t(4 * (kUpdates + 1)));
    }
}

}  // namespace
