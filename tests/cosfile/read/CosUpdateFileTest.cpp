// Merging update files into open documents: objects replaced, added and
// freed as the newest entry of the update says, the catalog and Info taken
// from its newest trailer, the version raised, stream data copied out of
// the update; files that are no update files answered with false; chains
// that loop, other encryption and objects not where their entries say
// refused before the document changes; the document's own file read again
// afterwards on every path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosUpdateFile.h"
#include "files/KEFileAPI.h"
#include "files/KEIOStm.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/read/UpdateFileBuilder.h"

namespace {

using updatetest::Entry;
using updatetest::Section;
using updatetest::UpdateBuilder;

// Objects 1 catalog, 2 pages, 3 and 4 small dictionaries, 5 Info, 6 an
// integer.
pdftest::PdfBuilder BaseDoc(const std::string& version = "1.6", const std::string& extra = " /Info 5 0 R") {
    // The builder numbers bodies from 1 in list order, so a test that pushes another body gets
    // object 7. Object 6 is the plain integer 42 because a later update uses it as the /Length of
    // a stream of 42 bytes.
    pdftest::PdfBuilder b;
    b.header = "%PDF-" + version + "\n";
    b.bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "<< /V 3 >>",
                "<< /V 4 >>", "<< /Title (doc) >>", "42"};
    b.trailerExtra = extra;
    return b;
}

// The usual newest trailer of an update of BaseDoc.
const char kTrailer[] = "/Size 7 /Root 1 0 R /Info 5 0 R";

// Keeps the document, its file text and the text of each update passed to Merge in members, so the
// bytes handed to a reader outlive the calls that read them.
class UpdateFileTest : public LibraryTest {
protected:
    // The document goes before the library is shut down. Tests that open several documents set
    // doc_ to nullptr after freeing one, otherwise it would be freed a second time here.
    void TearDown() override {
        if (doc_) CosDocFree(doc_);
        LibraryTest::TearDown();
    }

    // Copies the text into the member before making the reader, since the document goes on loading
    // objects from it after Open returns. A document opened earlier is not freed here: a loop has
    // to free it and clear doc_ first.
    void Open(const std::string& text) {
        docText_ = text;
        ASSERT_EQ(0, KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(docText_)); }));
        docStream_ = doc_->fileContext->stream.get();
    }
    // Merges text; the code raised, the answer in *merged.
    KEErrorCode Merge(const std::string& text, bool* merged = nullptr) {
        // A std::list does not move its elements when it grows, so the reference stays good and a
        // second merge leaves the text of the first in place.
        texts_.push_back(text);
        const std::string& kept = texts_.back();
        // Stays false when the merge raises, so a caller sees false both for a refusal and for a
        // file that is no update; the returned code tells the two apart.
        bool result = false;
        const KEErrorCode code =
            KECatchRaise([&] { result = CosDocMergeUpdateFile(doc_, syntaxtest::Reader(kept)); });
        if (merged) *merged = result;
        // Whatever happened, the context reads the document's file again.
        EXPECT_EQ(nullptr, doc_->fileContext->alternate);
        // Compares the stream's identity, not its contents: the context must hold the very stream
        // Open recorded, with the length of the document's text and not that of the update.
        EXPECT_EQ(docStream_, doc_->fileContext->stream.get());
        EXPECT_EQ(int64_t(docText_.size()), doc_->fileContext->fileLength);
        return code;
    }
    // For updates that must not raise. A false answer is returned and not reported here, so
    // callers have to check it.
    bool MergeOk(const std::string& text) {
        bool merged = false;
        EXPECT_EQ(0, Merge(text, &merged));
        return merged;
    }

    // Looks the object up by number and generation. For an entry that an update has freed, the
    // tests expect the zero object back.
    CosObj Object(uint32_t n, uint16_t g = 0) { return doc_->fileContext->GetOrMakeObj(n, g); }
    // /V of object n, -1 when it has none.
    int64_t ValueOf(uint32_t n, uint16_t g = 0) {
        // Fetching the type and /V brings the object in from the file, so a call before a merge
        // also makes sure that the merge meets a loaded object. The values in these tests are
        // positive, which keeps -1 free to mean no integer /V.
        const CosObj obj = Object(n, g);
        if (CosObjGetType(obj) != kCosDict) return -1;
        const CosObj v = CosDictGetByString(obj, "V");
        return CosObjGetType(v) == kCosInteger ? CosInteger64Value(v) : -1;
    }
    // True takes a master, a serial other than 0 and a type that is already loaded. An object that
    // was merely read from the file has to give false, which the tests check right after ValueOf
    // has loaded object 3.
    bool Modified(CosObj obj) {
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        return master && master->serial != 0 && master->type != kCosTypeNotLoaded;
    }
    // Asks the entry and not the object, so a freed number can be told from one whose object is
    // merely not loaded.
    uint32_t StateOf(uint32_t n) { return doc_->fileContext->GetRawEntry(n)->State(); }
    std::string StreamData(CosObj stream) {
        KEIOStmPtr data;
        CosStreamOpenStm(data, stream, kCosStreamDecoded);
        return syntaxtest::ReadAll(data);
    }

    // Null outside a test's open document; TearDown relies on that.
    _t_CosDoc* doc_ = nullptr;
    std::string docText_;
    // Borrowed from the file context and used for comparison alone, so it holds no reference.
    KEIOStmRec* docStream_ = nullptr;
    std::list<std::string> texts_;
};

TEST_F(UpdateFileTest, ReplacesAddsAndFreesAsTheUpdateSays) {
    Open(BaseDoc().Build());
    // Both handles are taken before the merge. Afterwards one must still name object 3 and the
    // other must be dead, and handles fetched later could not show that.
    const CosObj kept = Object(3);
    const CosObj bumped = Object(4);
    ASSERT_EQ(3, ValueOf(3));
    // The document's revisions as its file has them.
    std::map<uint64_t, uint64_t> revisions;
    for (const auto& [position, record] : doc_->fileContext->eofRecords.records)
        revisions[position] = record->xrefOffset;
    // Counted before the merge, because reading the update's own tables must not leave sections
    // behind in the document's list.
    const size_t sections = doc_->fileContext->sections.sections.size();
    ASSERT_EQ(4, ValueOf(4));
    UpdateBuilder u;
    // An entry is number, generation and body, and an empty body writes a free entry. So 4 1
    // replaces 4 0 under a new generation, 8 is new, and 6 is freed with generation 2. The catalog
    // is replaced as well, to point at the new object 8.
    u.sections = {{{{3, 0, "<< /V 30 >>"},
                    {4, 1, "<< /V 40 >>"},
                    {8, 0, "<< /V 80 /Other 3 0 R >>"},
                    {6, 2, ""},
                    {1, 0, "<< /Type /Catalog /Pages 2 0 R /Added 8 0 R >>"}},
                   "/Size 9 /Root 1 0 R /Info 5 0 R"}};
    EXPECT_TRUE(MergeOk(u.Build()));

    // Same generation: the handle stays and has the update's value.
    EXPECT_TRUE(CosObjSame(kept, Object(3)));
    EXPECT_EQ(30, ValueOf(3));
    EXPECT_TRUE(Modified(kept));
    // Another generation: the old object is gone, a new one stands for 4 1.
    EXPECT_FALSE(doc_->storage->IsLiveIndirect(bumped));
    // The old number and generation pair must no longer be found, or a reference to 4 0 would
    // still reach the replaced object.
    EXPECT_TRUE(CosObjIsZero(doc_->fileContext->GetMasterByNumGen(4, 0)));
    EXPECT_EQ(40, ValueOf(4, 1));
    EXPECT_EQ(1, CosObjGetGeneration(Object(4, 1)));
    // Added beyond the document's size.
    EXPECT_GE(doc_->fileContext->HighestObjNum(), 8u);
    EXPECT_EQ(80, ValueOf(8));
    // The update's reference 3 0 R has to resolve to the document's existing handle and not to a
    // second object for the same number.
    EXPECT_TRUE(CosObjSame(kept, CosDictGetByString(Object(8), "Other")));
    // Freed, with the update's generation.
    EXPECT_EQ(kCosEntryFree, StateOf(6));
    EXPECT_EQ(2u, doc_->fileContext->GetRawEntry(6)->GetGeneration());
    EXPECT_TRUE(CosObjIsZero(Object(6)));
    // The new catalog, and objects the update left alone read from the
    // document's own file.
    EXPECT_TRUE(CosObjSame(doc_->root, Object(1)));
    EXPECT_TRUE(CosObjSame(Object(8), CosDictGetByString(doc_->root, "Added")));
    EXPECT_EQ(0, CosIntegerValue(CosDictGetByString(Object(2), "Count")));
    EXPECT_EQ(kCosDict, CosObjGetType(doc_->info));
    EXPECT_TRUE(CosDocIsDirty(doc_));
    // Every merged object is loaded and modified.
    for (uint32_t n : {1u, 3u, 8u}) EXPECT_TRUE(Modified(Object(n))) << n;
    EXPECT_TRUE(Modified(Object(4, 1)));
    // The update's tables and tail are not revisions of the document's file.
    std::map<uint64_t, uint64_t> after;
    for (const auto& [position, record] : doc_->fileContext->eofRecords.records) after[position] = record->xrefOffset;
    EXPECT_EQ(revisions, after);
    EXPECT_EQ(sections, doc_->fileContext->sections.sections.size());
}

TEST_F(UpdateFileTest, ASecondUpdateMergesOnTopOfTheFirst) {
    Open(BaseDoc().Build());
    UpdateBuilder first;
    first.sections = {{{{3, 0, "<< /V 30 >>"}, {8, 0, "<< /V 80 >>"}}, "/Size 9 /Root 1 0 R"}};
    ASSERT_TRUE(MergeOk(first.Build()));
    // Object 8 came from the first update and is in no file of the document, so the second merge
    // has to find it in memory and keep its handle.
    const CosObj eight = Object(8);
    UpdateBuilder second;
    second.header = "%PDFUpdate-1.6\n";
    // Changes an object the first update added, frees one it replaced, and adds an object whose
    // reference leads back to the first update's object.
    second.sections = {{{{8, 0, "<< /V 81 >>"}, {3, 0, ""}, {9, 0, "<< /V 90 /Prev 8 0 R >>"}},
                        "/Size 10 /Root 1 0 R"}};
    ASSERT_TRUE(MergeOk(second.Build()));
    EXPECT_TRUE(CosObjSame(eight, Object(8)));
    EXPECT_EQ(81, ValueOf(8));
    EXPECT_EQ(kCosEntryFree, StateOf(3));
    EXPECT_EQ(90, ValueOf(9));
    // Neither update names object 4, and this is its first use, so it is read from the document's
    // file after two merges.
    EXPECT_EQ(4, ValueOf(4));
}

TEST_F(UpdateFileTest, TheNewestSectionOfAnUpdateDecides) {
    Open(BaseDoc().Build());
    UpdateBuilder u;
    // Sections go from oldest to newest. Object 8 is defined by the first and freed by the second,
    // so it must never appear; object 3 is defined in both, and 32 wins over 31.
    u.sections = {{{{8, 0, "<< /V 80 >>"}, {3, 0, "<< /V 31 >>"}}, "/Size 9 /Root 1 0 R"},
                  {{{8, 0, ""}, {3, 0, "<< /V 32 >>"}}, "/Size 9 /Root 1 0 R"}};
    ASSERT_TRUE(MergeOk(u.Build()));
    EXPECT_EQ(kCosEntryFree, StateOf(8));
    EXPECT_TRUE(CosObjIsZero(Object(8)));
    EXPECT_EQ(32, ValueOf(3));
}

TEST_F(UpdateFileTest, TrailerWithoutInfoLeavesNoInfo) {
    Open(BaseDoc().Build());
    ASSERT_EQ(kCosDict, CosObjGetType(doc_->info));
    UpdateBuilder u;
    // The trailer leaves out /Info although object 5 still exists in the document. The newest
    // trailer decides alone, and the document's earlier /Info is not kept as a fallback.
    u.sections = {{{{3, 0, "<< /V 30 >>"}}, "/Size 7 /Root 1 0 R"}};
    ASSERT_TRUE(MergeOk(u.Build()));
    EXPECT_EQ(kCosNull, CosObjGetType(doc_->info));
    EXPECT_EQ(kCosDict, CosObjGetType(doc_->root));
}

TEST_F(UpdateFileTest, RaisesTheMinorVersionToTheHeaderDigit) {
    struct Case {
        const char* docVersion;
        char digit;
        int16_t expected;
    };
    // The result is the larger of the two digits: 1.6 with 7 gives 7 and 1.4 with 6 gives 6, while
    // 1.7 with 6 stays at 7 and 1.9 with 7 stays at 9. A merge never lowers the version.
    for (const Case& c : {Case{"1.6", '7', 7}, Case{"1.4", '6', 6}, Case{"1.7", '6', 7}, Case{"1.9", '7', 9}}) {
        SCOPED_TRACE(std::string(c.docVersion) + " + " + c.digit);
        Open(BaseDoc(c.docVersion).Build());
        UpdateBuilder u;
        u.header = std::string("%PDFUpdate-1.") + c.digit + "\n";
        u.sections = {{{{3, 0, "<< /V 30 >>"}}, kTrailer}};
        ASSERT_TRUE(MergeOk(u.Build()));
        EXPECT_EQ(c.expected, doc_->minorVersion);
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

// The update's streams are read whole into the document: the update stream
// may be closed and its bytes gone afterwards. A /Length may name an object
// the update defines later, or one only the document's file holds.
TEST_F(UpdateFileTest, StreamsDoNotDependOnTheUpdateAfterwards) {
    Open(BaseDoc().Build());
    const std::string long1(9000, 'a');
    UpdateBuilder u;
    // Object 11 follows the stream that needs it and holds 10, the size of "short data". Object 12
    // takes its length from the document's object 6, which is 42, so the merge has to look in both
    // places.
    u.sections = {{{{10, 0, updatetest::Stream("/Length 11 0 R", "short data")},
                    {11, 0, "10"},
                    {12, 0, updatetest::Stream("/Length 6 0 R", std::string(42, 'b'))},
                    {13, 0, updatetest::Stream("/Length 9000", long1)}},
                   "/Size 14 /Root 1 0 R"}};
    // On the heap so that the bytes can be overwritten and freed while the document lives on. A
    // stream that still pointed into them would then give X bytes or touch freed memory, and not
    // pass by luck.
    auto* bytes = new std::string(u.Build());
    KEStm stm = KEStmNewMemoryReader(bytes->data(), int32_t(bytes->size()));
    bool merged = false;
    ASSERT_EQ(0, KECatchRaise([&] { merged = CosDocMergeUpdateFile(doc_, stm); }));
    ASSERT_TRUE(merged);
    KEStmClose(stm);
    std::memset(bytes->data(), 'X', bytes->size());
    delete bytes;

    EXPECT_EQ("short data", StreamData(Object(10)));
    EXPECT_EQ(std::string(42, 'b'), StreamData(Object(12)));
    EXPECT_EQ(long1, StreamData(Object(13)));
    // Equal data alone would not prove independence, so the body is checked too: neither a file
    // nor a stream may remain as its source.
    for (uint32_t n : {10u, 12u, 13u}) {
        CosObjectRec rec;
        const StreamBody* body = CosStreamBind(rec, Object(n));
        EXPECT_EQ(nullptr, body->Source().file) << n;
        EXPECT_FALSE(static_cast<bool>(body->Source().stream)) << n;
        EXPECT_TRUE(Modified(Object(n))) << n;
    }
    EXPECT_EQ(42, CosIntegerValue(Object(6)));
}

// The same with the update read from a file that is closed and removed
// afterwards.
TEST_F(UpdateFileTest, StreamsReadFromAnUpdateFileStayAfterItIsGone) {
    Open(BaseDoc().Build());
    const std::string data(7000, 'c');
    UpdateBuilder u;
    // The length object again comes after its stream and holds 7000, the size of the data, so the
    // reader has to move about in the file to resolve it.
    u.sections = {{{{10, 0, updatetest::Stream("/Length 11 0 R", data)},
                    {11, 0, "7000"},
                    {12, 0, updatetest::Stream("/Length 3", "xyz")}},
                   "/Size 13 /Root 1 0 R"}};
    // The process id keeps test programs that run at the same time from writing the same file.
    const std::string path = syntaxtest::TempDir() + "/sorvik-update-" + std::to_string(getpid()) + ".pdfu";
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        const std::string text = u.Build();
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, file);
    bool merged = false;
    const KEErrorCode code = KECatchRaise([&] {
        // Declared inside the lambda so that this reference to the stream is dropped before the
        // file under it is closed.
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        merged = CosDocMergeUpdateFile(doc_, stream);
    });
    // Closing and removing come before the assertions, so a failed merge leaves no file behind.
    // The data is read after both, when the path no longer exists.
    KEFileClose(file);
    std::remove(path.c_str());
    ASSERT_EQ(0, code);
    ASSERT_TRUE(merged);
    EXPECT_EQ(data, StreamData(Object(10)));
    EXPECT_EQ("xyz", StreamData(Object(12)));
}

TEST_F(UpdateFileTest, EmptyAndForeignFilesChangeNothing) {
    const std::string good = [] {
        UpdateBuilder u;
        u.sections = {{{{3, 0, "<< /V 30 >>"}}, kTrailer}};
        return u.Build();
    }();
    const size_t at = good.rfind("startxref");
    const std::string body = good.substr(0, at);
    // The digits between the word's line and the next line end: "startxref" and its newline take
    // 10 characters. Cases that break another part of the tail reuse this correct offset.
    const std::string xref = good.substr(at + 10, good.find('\n', at + 10) - at - 10);
    const std::string padding(1100, ' ');
    struct Case {
        const char* name;
        std::string text;
        bool merged;
    };
    // The header without its line end is 14 characters, so substr(14) swaps the version and keeps
    // later offsets in place; the PDF header is shorter and does shift them. Empty text counts as
    // merged because there is nothing to apply. The other cases answer false without raising. The
    // padding of 1100 spaces is what pushes the tail out of the searched 1024 bytes.
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"digit 5", "%PDFUpdate-1.5" + good.substr(14), false},
        {"major 2", "%PDFUpdate-2.7" + good.substr(14), false},
        {"a PDF header", "%PDF-1.7\n" + good.substr(15), false},
        {"shorter than a header", "%PDFUpdate-1.", false},
        {"no %%EOF", body + "startxref\n" + xref + "\n", false},
        {"startxref 0", body + "startxref\n0\n%%EOF\n", false},
        {"no xref there", body + "startxref\n20\n%%EOF\n", false},
        {"other word", body + "startref\n" + xref + "\n%%EOF\n", false},
        {"%%EOF out of the last 1024 bytes", good + padding, false},
        {"last of several %%EOF is wrong", good + "startxref\n20\n%%EOF\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(BaseDoc().Build());
        ASSERT_EQ(3, ValueOf(3));
        const CosObj root = doc_->root;
        // Cleared so that a dirty flag found after the merge can come from the merge alone.
        doc_->SetDirty(false);
        // Starts as the opposite of the expected answer, so an answer that was never written fails
        // the test.
        bool merged = !c.merged;
        EXPECT_EQ(0, Merge(c.text, &merged));
        EXPECT_EQ(c.merged, merged);
        EXPECT_EQ(3, ValueOf(3));
        EXPECT_FALSE(Modified(Object(3)));
        EXPECT_TRUE(CosObjSame(root, doc_->root));
        EXPECT_EQ(6, doc_->minorVersion);
        EXPECT_FALSE(CosDocIsDirty(doc_));
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

// A document made in memory takes an update as well: its objects are new.
TEST_F(UpdateFileTest, DocumentMadeInMemory) {
    // There is no file text and no stream recorded by Open to compare with, so this test calls the
    // merge directly and not through Merge. The update brings the catalog and the pages itself,
    // and the root must come from its trailer.
    doc_ = CosDocAlloc(false);
    UpdateBuilder u;
    u.sections = {{{{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, 0, "<< /Type /Pages /Kids [] /Count 0 >>"},
                    {3, 0, updatetest::Stream("/Length 4", "data")}},
                   "/Size 4 /Root 1 0 R"}};
    texts_.push_back(u.Build());
    bool merged = false;
    ASSERT_EQ(0, KECatchRaise([&] { merged = CosDocMergeUpdateFile(doc_, syntaxtest::Reader(texts_.back())); }));
    EXPECT_TRUE(merged);
    EXPECT_EQ(kCosDict, CosObjGetType(doc_->root));
    EXPECT_EQ(kCosDict, CosObjGetType(CosDictGetByString(doc_->root, "Pages")));
    EXPECT_EQ("data", StreamData(Object(3)));
    EXPECT_EQ(7, doc_->minorVersion);
}

// A stream that cannot seek has no length to tell: it is refused, not
// taken for an empty update.
TEST_F(UpdateFileTest, StreamWithoutLengthIsRefused) {
    Open(BaseDoc().Build());
    struct Source {
        std::string text;
        size_t at = 0;
    } source;
    UpdateBuilder u;
    u.sections = {{{{3, 0, "<< /V 30 >>"}}, kTrailer}};
    source.text = u.Build();
    // The callback hands out at most capacity bytes and returns 0 once the text is used up. It can
    // only go forward. The text is a valid update, so the refusal must come from the missing
    // length and not from the contents.
    KEStm stm = KEStmNewProcReader(
        [](void* buffer, int32_t capacity, void* data) -> int32_t {
            auto* from = static_cast<Source*>(data);
            const size_t n = std::min(size_t(capacity), from->text.size() - from->at);
            std::memcpy(buffer, from->text.data() + from->at, n);
            from->at += n;
            return int32_t(n);
        },
        &source);
    // Starts true so that it cannot be mistaken for an answer; what counts is the raised code.
    bool merged = true;
    EXPECT_EQ(kKEErrStmFailed, KECatchRaise([&] { merged = CosDocMergeUpdateFile(doc_, stm); }));
    KEStmClose(stm);
    EXPECT_EQ(nullptr, doc_->fileContext->alternate);
    EXPECT_EQ(3, ValueOf(3));
}

TEST_F(UpdateFileTest, TailsThatAreFound) {
    UpdateBuilder u;
    u.sections = {{{{3, 0, "<< /V 30 >>"}}, kTrailer}};
    const std::string good = u.Build();
    const size_t at = good.rfind("startxref");
    struct Case {
        const char* name;
        std::string text;
    };
    // The padding sits after the table, so the table's offset in u.tables still holds. In the
    // third case an earlier tail names offset 20, where no table is, and the correct tail after it
    // must win. The last case drops the final newline and puts blanks behind the marker.
    const std::vector<Case> cases = {
        {"short file", good},
        {"padded before the tail, longer than 1024", good.substr(0, at) + std::string(2000, '\n') +
                                                         "startxref\n" + std::to_string(u.tables.back()) +
                                                         "\n%%EOF\n"},
        {"the last of several %%EOF", good.substr(0, at) + "startxref\n20\n%%EOF\n" + good.substr(at)},
        {"%%EOF without line end, white space after", good.substr(0, good.size() - 1) + "   \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(BaseDoc().Build());
        EXPECT_TRUE(MergeOk(c.text));
        EXPECT_EQ(30, ValueOf(3));
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

// Refusals raised before anything changed: the document reads as before,
// from its own file.
class RefusedUpdateTest : public UpdateFileTest {
protected:
    // Needs a document from BaseDoc in which object 3 still has the value 3. Object 3 is loaded
    // beforehand to show that a loaded object survives. Objects 2, 4 and 6 are first read after
    // the refusal unless the test touched them, which shows that the context went back to the
    // right file.
    void ExpectRefused(const std::string& update, KEErrorCode expected) {
        ASSERT_EQ(3, ValueOf(3));
        const CosObj three = Object(3);
        const CosObj root = doc_->root;
        const CosObj info = doc_->info;
        // Numbers that only the update defines must not stay behind as entries after a refusal.
        const uint32_t highest = doc_->fileContext->HighestObjNum();
        doc_->SetDirty(false);
        EXPECT_EQ(expected, Merge(update));
        EXPECT_TRUE(CosObjSame(three, Object(3)));
        EXPECT_EQ(3, ValueOf(3));
        EXPECT_FALSE(Modified(three));
        EXPECT_TRUE(CosObjSame(root, doc_->root));
        EXPECT_TRUE(CosObjSame(info, doc_->info));
        EXPECT_EQ(highest, doc_->fileContext->HighestObjNum());
        EXPECT_EQ(kCosEntryInUse, StateOf(4));
        EXPECT_FALSE(CosDocIsDirty(doc_));
        // Objects not loaded before load from the document's file.
        EXPECT_EQ(4, ValueOf(4));
        EXPECT_EQ(42, CosIntegerValue(Object(6)));
        EXPECT_EQ(kCosDict, CosObjGetType(Object(2)));
    }
};

TEST_F(RefusedUpdateTest, PrevChainThatLoops) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "two tables naming each other" : "a table naming itself");
        Open(BaseDoc().Build());
        UpdateBuilder u;
        // Blanks reserved in the older trailer. The /Prev entry is written over them character for
        // character, so nothing behind it moves.
        const std::string room(24, ' ');
        u.sections = {{{{4, 0, "<< /V 41 >>"}}, kTrailer + room}, {{{3, 0, "<< /V 30 >>"}, {4, 0, ""}}, kTrailer}};
        std::string text = u.Build();
        // The older table's trailer names the newer one (or the newer its
        // own offset) as /Prev; no offset moves.
        const std::string newest = std::to_string(u.tables[1]);
        const std::string older = std::to_string(u.tables[0]);
        if (kind == 0) {
            const std::string prev = "/Prev " + newest;
            text.replace(text.find(room), prev.size(), prev);
        } else {
            // rfind picks the entry in the newest trailer. The two offsets may differ in digits,
            // but that shifts only bytes behind the start of the newest table, so the number after
            // startxref stays right.
            const size_t prev = text.rfind("/Prev " + older);
            text.replace(prev, 6 + older.size(), "/Prev " + newest);
        }
        ExpectRefused(text, kCosErrBadXref);
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

TEST_F(RefusedUpdateTest, PrevLeadingToAnXrefStream) {
    Open(BaseDoc().Build());
    UpdateBuilder u;
    // Only the objects of this builder are used; the tables are written by hand below, because the
    // chain has to mix two kinds.
    u.sections = {{{{3, 0, "<< /V 30 >>"}}, kTrailer}};
    std::string text = u.Body();
    const int64_t stream = int64_t(text.size());
    text += "20 0 obj\n<< /Type /XRef /Size 21 /W [1 1 1] /Length 3 >>\nstream\nabc\nendstream\nendobj\n";
    const int64_t table = int64_t(text.size());
    // The newest table is well formed, with one free entry for object 4, so reading gets as far as
    // /Prev. That offset holds an object and not the word xref, and the whole update is refused,
    // including the free entry already read.
    text += "xref\n4 1\n0000000000 00001 f \ntrailer\n<< " + std::string(kTrailer) + " /Prev " +
            std::to_string(stream) + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    ExpectRefused(text, kCosErrBadXrefTable);
}

TEST_F(RefusedUpdateTest, ObjectThatIsNotWhereItsEntrySays) {
    Open(BaseDoc().Build());
    UpdateBuilder u;
    u.sections = {{{{4, 1, "<< /V 41 >>"}, {3, 0, "<< /V 30 >>"}}, kTrailer}};
    std::string text = u.Build();
    // Both strings have 7 characters, so the offsets still fit and the object number is the one
    // thing wrong. Object 4 comes first and is correct; that it stays unchanged shows that objects
    // are checked before any is replaced.
    text.replace(text.find("3 0 obj"), 7, "7 0 obj");
    ExpectRefused(text, kCosErrObjMismatch);
}

TEST_F(RefusedUpdateTest, StreamLengthThatNamesNoNumber) {
    // Object 99 is defined nowhere. Object 4 does exist in the document, but the update's free
    // entry overrides it, so the lookup may not fall back to the file.
    for (const char* length : {"99 0 R", "8 0 R", "5 0 R", "4 0 R"}) {
        SCOPED_TRACE(length);
        Open(BaseDoc().Build());
        UpdateBuilder u;
        // 8 is a name in the update, 5 a dictionary of the document, 4 freed
        // by the update.
        u.sections = {{{{4, 0, ""},
                        {3, 0, "<< /V 30 >>"},
                        {8, 0, "/NotANumber"},
                        {10, 0, updatetest::Stream(std::string("/Length ") + length, "data")}},
                       "/Size 11 /Root 1 0 R /Info 5 0 R"}};
        ExpectRefused(u.Build(), COS_ERR_EXPECTED_NUMBER);
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

TEST_F(RefusedUpdateTest, NewestTrailerWithoutCatalog) {
    Open(BaseDoc().Build());
    UpdateBuilder u;
    // Has /Info but no /Root. The entry for 4 1 would replace 4 0 if it were applied, and
    // ExpectRefused sees whether it was.
    u.sections = {{{{4, 1, "<< /V 41 >>"}}, "/Size 7 /Info 5 0 R"}};
    ExpectRefused(u.Build(), kCosErrBadXref);
}

TEST_F(RefusedUpdateTest, ObjectAClientHoldsIsNotFreed) {
    Open(BaseDoc().Build());
    const CosObj four = Object(4);
    ASSERT_EQ(kCosDict, CosObjGetType(four));
    // A plain copy of a handle does not keep an object from being replaced, as the first test
    // shows with 4 0; the acquired reference does. It is released again only after the checks,
    // while the document is still open.
    CosObjAcquire(four);
    UpdateBuilder u;
    // The harmless change to object 3 stands before the free entry that is refused, so the test
    // also shows that it was not applied halfway.
    u.sections = {{{{3, 0, "<< /V 30 >>"}, {4, 0, ""}}, kTrailer}};
    ExpectRefused(u.Build(), COS_ERR_OBJECT_GONE);
    EXPECT_TRUE(doc_->storage->IsLiveIndirect(four));
    CosObjRelease(four);
}

// The update's /Encrypt must be the document's: the same reference to an
// object the update leaves alone, or a dictionary of the same contents.
TEST_F(RefusedUpdateTest, EncryptionThatIsNotTheDocuments) {
    const std::string encrypt = "<< /Filter /Standard /V 1 /R 2 /O (owner) /U (user) /P -4 >>";
    struct Case {
        const char* name;
        bool docEncrypted;
        std::string trailerEntry;
        std::vector<Entry> extra;
        bool accepted;
    };
    // What counts is the contents and not the reference: 8 0 R with the same dictionary passes,
    // while 7 0 R fails once the update redefines it otherwise or frees it. A null /Encrypt counts
    // as none. A document and an update of which only one is encrypted do not match.
    const std::vector<Case> cases = {
        {"plain document, plain update", false, "", {}, true},
        {"plain document, update with /Encrypt", false, " /Encrypt " + encrypt, {}, false},
        {"plain document, update with /Encrypt null", false, " /Encrypt null", {}, true},
        {"encrypted document, update without", true, "", {}, false},
        {"the same reference", true, " /Encrypt 7 0 R", {}, true},
        {"an equal direct dictionary", true, " /Encrypt " + encrypt, {}, true},
        {"another dictionary", true, " /Encrypt << /Filter /Standard /V 2 /R 3 >>", {}, false},
        {"the same reference, redefined alike", true, " /Encrypt 7 0 R", {{7, 0, encrypt}}, true},
        {"the same reference, redefined otherwise", true, " /Encrypt 7 0 R",
         {{7, 0, "<< /Filter /Standard /V 2 >>"}}, false},
        {"the same reference, freed", true, " /Encrypt 7 0 R", {{7, 1, ""}}, false},
        {"another reference alike", true, " /Encrypt 8 0 R", {{8, 0, encrypt}}, true},
        {"another reference otherwise", true, " /Encrypt 8 0 R", {{8, 0, "<< /Filter /Other >>"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pdftest::PdfBuilder base = BaseDoc("1.6", c.docEncrypted ? " /Info 5 0 R /Encrypt 7 0 R" : " /Info 5 0 R");
        // The seventh body, so it becomes object 7. In the plain document it is there too, but no
        // trailer entry makes it the encryption dictionary.
        base.bodies.push_back(encrypt);
        Open(base.Build());
        UpdateBuilder u;
        // Present in every case, so an accepted update shows as 30 and a refused one as the old 3.
        std::vector<Entry> entries = {{3, 0, "<< /V 30 >>"}};
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        u.sections = {{entries, "/Size 9 /Root 1 0 R /Info 5 0 R" + c.trailerEntry}};
        if (c.accepted) {
            EXPECT_TRUE(MergeOk(u.Build()));
            EXPECT_EQ(30, ValueOf(3));
        } else {
            ExpectRefused(u.Build(), kCosErrUpdateEncryptMismatch);
        }
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

}  // namespace
