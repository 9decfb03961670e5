// Classic cross-reference tables written through a save target: the lines
// of each kind of entry, the full table's free list, update runs, the
// linearized tables, and the limits of ten-digit offsets.
#include <gtest/gtest.h>

#include <memory>

#include "cosfile/read/XrefTable.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {
namespace {

class XrefTableWrite : public SaveTest {
protected:
    // The unique_ptr owns the table that XrefTableForWrite returns, so a table is released even
    // when an ASSERT leaves the test early.
    std::unique_ptr<XrefTable> NewTable() { return std::unique_ptr<XrefTable>(XrefTable::XrefTableForWrite(doc_)); }
    // The text written by fn.
    template <class Fn>
    std::string Capture(Fn fn) {
        // The result is whatever was appended after this length, so output that a test produced
        // earlier stays out of the comparison. fn must only append, because a write that went back
        // over older bytes would not show here.
        const size_t before = Written().size();
        fn();
        return Written().substr(before);
    }
};

// The entries are set up by hand and no object is written, so each kind of line can be checked on
// its own.
TEST_F(XrefTableWrite, EntryLinesAreTwentyBytesOfTheirKind) {
    OpenObjects(5);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    auto table = NewTable();
    target_->GetEntry(1).SetLocation(12345, 12400, CosNullObj(), 0);
    // The generation is stored straight in the entry, and the SetLocation call that follows leaves
    // it alone, so the line for 2 shows 00007.
    target_->entries.At(2).generation = 7;
    // This is the largest offset that ten digits can show. The refusal at the end of the test uses
    // the next value up.
    target_->GetEntry(2).SetLocation(9999999999ull, 0, CosNullObj(), 0);
    target_->SetEntryCompressed(3, 8, 1);
    target_->SetEntryFree(5, 2, 3);
    struct Case {
        uint32_t n;
        const char* line;
    } cases[] = {
        {0, "0000000000 65535 f\r\n"},  // the head of an empty free list
        {1, "0000012345 00000 n\r\n"},
        {2, "9999999999 00007 n\r\n"},
        {3, "0000000000 65535 f\r\n"},  // compressed: only a stream can say where
        {4, "0000000000 00000 f\r\n"},  // numbered, not written
        {5, "0000000002 00003 f\r\n"},
    };
    for (const Case& c : cases) {
        const std::string line = Capture([&] { table->WriteEntryLine(c.n); });
        // Ten digits, a space, five digits, a space, the letter and CR LF make 10 + 1 + 5 + 1 + 1
        // + 2 = 20 bytes. Readers find an entry by multiplying its index by 20, so no line may
        // differ in length.
        EXPECT_EQ(20u, line.size()) << c.n;
        EXPECT_EQ(c.line, line) << c.n;
    }
    // A next free number beyond any object number ends the list.
    target_->SetEntryFree(5, 0xFFFFFFFFu, 3);
    EXPECT_EQ("0000000000 00003 f\r\n", Capture([&] { table->WriteEntryLine(5); }));
    // An offset that ten digits cannot hold is refused, not cut.
    target_->GetEntry(1).SetLocation(10000000000ull, 0, CosNullObj(), 0);
    // The error is raised out of WriteEntryLine, so KECatchRaise turns it into a code to compare.
    EXPECT_EQ(kCosErrTableTooFar, KECatchRaise([&] { table->WriteEntryLine(1); }));
}

TEST_F(XrefTableWrite, FullTableListsEveryNumberAndRebuildsTheFreeList) {
    OpenObjects(5);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    auto table = NewTable();
    // 2 and 5 are free (with leftovers of an old list), the rest written.
    target_->SetEntryFree(2, 4, 6);
    // The old links say 2 -> 4 and 5 -> 1, both naming numbers that are now in use. The full table
    // ignores them and links the free numbers in ascending order, 0 -> 2 -> 5 -> 0. The old
    // generations 6 and 2 are also dropped, and both lines show 00000.
    target_->SetEntryFree(5, 1, 2);
    target_->GetEntry(1).SetLocation(15, 40, CosNullObj(), 0);
    target_->GetEntry(3).SetLocation(60, 90, CosNullObj(), 0);
    target_->GetEntry(4).SetLocation(100, 130, CosNullObj(), 0);
    // Ten bytes ahead of the table make its own offset 10 instead of 0, so a table that forgot to
    // record its position would be noticed.
    target_->output->Write("0123456789", 10);
    const std::string text = Capture([&] { table->WriteFullTable(); });
    EXPECT_EQ(
        "xref\n0 6\n"
        "0000000002 65535 f\r\n"
        "0000000015 00000 n\r\n"
        "0000000005 00000 f\r\n"
        "0000000060 00000 n\r\n"
        "0000000100 00000 n\r\n"
        "0000000000 00000 f\r\n",
        text);
    EXPECT_EQ(10u, table->actualOffset);
    // Offset 10 plus five bytes for "xref\n" and four for "0 6\n" gives 19.
    EXPECT_EQ(19u, table->entryDataStart);  // after "xref\n0 6\n"
    EXPECT_EQ(5u, table->highestObjNum);
    EXPECT_EQ(1u, table->subsectionCount);
    EXPECT_TRUE(table->located);
}

TEST_F(XrefTableWrite, FullTableOfObjectsAllInUse) {
    OpenObjects(3);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    // The objects go through the saver here, so the offsets are those it recorded. Object 1 starts
    // the output and has offset 0, yet its line must say n: an offset of zero does not mark an
    // entry as free.
    for (uint32_t n = 1; n <= 3; ++n) saver_->WriteObject(target_->output, target_->GetEntry(n));
    auto table = NewTable();
    const std::string text = Capture([&] { table->WriteFullTable(); });
    // The search starts at 30 to pass over the head of the free list. The nine header bytes and
    // the 16 characters before its " f\r\n" put that match at 25, so a match from 30 on would be a
    // real object listed as free.
    ASSERT_EQ(std::string::npos, text.find(" f\r\n", 30));
    EXPECT_EQ(0u, text.find("xref\n0 4\n0000000000 65535 f\r\n0000000000 00000 n\r\n"));
    EXPECT_EQ(9u + 4 * 20, text.size());
}

TEST_F(XrefTableWrite, UpdateTableWritesRunsAndBumpsFreedGenerations) {
    OpenObjects(9);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewIncrTarget);
    auto table = NewTable();
    // Freeing raises this generation by one, so the line for 7 shows 00003.
    target_->entries.At(7).generation = 2;
    for (uint32_t n : {4u, 5u, 9u}) target_->GetEntry(n).SetLocation(1000 + n, 1010 + n, CosNullObj(), 0);
    const FileObjNumSet written{4, 5, 9};
    const FileObjNumSet freed{7};
    // The sets are merged with entry 0 in number order and cut into runs of neighbours: 0, then 4
    // to 5, then 7, then 9, which gives four subsections. Entry 0 points to the freed 7, and 7
    // ends the list with 0.
    const std::string text = Capture([&] { table->WriteTable(&written, nullptr, &freed); });
    EXPECT_EQ(
        "xref\n"
        "0 1\n0000000007 65535 f\r\n"
        "4 2\n0000001004 00000 n\r\n0000001005 00000 n\r\n"
        "7 1\n0000000000 00003 f\r\n"
        "9 1\n0000001009 00000 n\r\n",
        text);
    // The raised generation is kept in the entry as well as printed.
    EXPECT_EQ(3, target_->GetEntry(7)->Generation());
    EXPECT_EQ(9u, table->highestObjNum);
    EXPECT_EQ(4u, table->subsectionCount);
    // A number beyond the target's highest is no number of the file.
    const FileObjNumSet beyond{12};
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { table->WriteTable(&beyond, nullptr, nullptr); }));
}

TEST_F(XrefTableWrite, UpdateListsNewNumbersLeftUnwritten) {
    OpenObjects(2);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewIncrTarget);
    auto table = NewTable();
    const CosObj fresh = CosNewDict(doc_, 1, 1);
    // The document already uses 1 and 2, so the new dictionary is given 3.
    const uint32_t n = target_->BindObject(fresh).Number();
    ASSERT_EQ(3u, n);
    // No set names number 3, but it is new to the file and must still be accounted for. It gets a
    // free line that is not linked into the list, as the head still says 0.
    const std::string text = Capture([&] { table->WriteTable(nullptr, nullptr, nullptr); });
    EXPECT_EQ("xref\n0 1\n0000000000 65535 f\r\n3 1\n0000000000 00000 f\r\n", text);
}

TEST_F(XrefTableWrite, LinearizedTables) {
    OpenObjects(4);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    for (uint32_t n = 1; n <= 4; ++n) target_->GetEntry(n).SetLocation(100 * n, 100 * n + 50, CosNullObj(), 0);
    auto main = NewTable();
    // The first table covers 0 up to and including 2 and the second 3 up to the highest number, so
    // together they list each number once. Only the one from zero carries the free list's head.
    EXPECT_EQ("xref\n0 3\n0000000000 65535 f\r\n0000000100 00000 n\r\n0000000200 00000 n\r\n",
              Capture([&] { main->WriteTableFromZero(2); }));
    auto first = NewTable();
    EXPECT_EQ("xref\n3 2\n0000000300 00000 n\r\n0000000400 00000 n\r\n",
              Capture([&] { first->WriteTableFromObj(3); }));
    EXPECT_EQ(3u, first->firstObjNum);
    EXPECT_EQ(4u, first->highestObjNum);
}

TEST_F(XrefTableWrite, TablesBeyondTenDigitOffsetsAreRefused) {
    OpenObjects(2);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    auto table = NewTable();
    // The position of the table itself is now the first value that needs eleven digits. No entry
    // has such an offset, so the refusal comes from where the table starts, and three ways of
    // writing a table must all make that check.
    target_->output->SeekTo(10000000000ll);
    EXPECT_EQ(kCosErrTableTooFar, KECatchRaise([&] { table->WriteFullTable(); }));
    EXPECT_EQ(kCosErrTableTooFar, KECatchRaise([&] { table->WriteTable(nullptr, nullptr, nullptr); }));
    EXPECT_EQ(kCosErrTableTooFar, KECatchRaise([&] { table->WriteTableFromZero(1); }));
}

TEST_F(XrefTableWrite, AFailedWriteIsNeverSuccess) {
    OpenObjects(300);
    Source()->MakeAllHandles();
    // The destination refuses writes.
    StartTarget(CosFileContextNewFullTarget, true);
    auto table = NewTable();
    // The sequence is caught as a whole because buffered output may hide the refusal until the
    // flush. What matters is that the error surfaces by then, not which call raises it.
    const KEErrorCode code = KECatchRaise([&] {
        for (uint32_t n = 1; n <= 300; ++n) target_->GetEntry(n).SetLocation(n * 10, n * 10 + 5, CosNullObj(), 0);
        table->WriteFullTable();
        CosSaveFlushOutput(target_->output);
    });
    EXPECT_NE(0, code);
    // Once failed, the stream stays failed.
    EXPECT_NE(0, KECatchRaise([&] { CosSaveFlushOutput(target_->output); }));
}

}  // namespace
}  // namespace savetest
