// Updates appended to a document's file: the original bytes stay in
// front, the earlier revision still reads as it was, the change reads
// back, and qpdf accepts the result, for files whose newest section is a
// classic table, a cross-reference stream, or a hybrid pair. Dropping
// revisions rewrites what they changed behind the revision that stays;
// failed or cancelled updates leave the file byte for byte as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosDocHandle.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosUpdateFile.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/IncrSaver.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"

namespace savetest {
namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

KEAtom Atom(const char* name) { return KEAtomFromString(name); }

using Pair = std::pair<int64_t, int64_t>;
Pair Values(int64_t saved, int64_t value) { return Pair(saved, value); }

class IncrSave : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
        source_ = qpdf_oracle::CorpusDir() + "/pdf/real/php-tcpdf/example_012.pdf";
        if (!qpdf_oracle::Exists(source_)) GTEST_SKIP() << "no corpus file";
        char pattern[] = "/tmp/sorvik-incr-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        Close();
        std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    // The corpus file, or a qpdf rewrite of it with qpdfArgs, at name.
    std::string Make(const std::string& name, const std::string& qpdfArgs = "") {
        const std::string path = dir_ + "/" + name;
        if (qpdfArgs.empty()) {
            syntaxtest::WriteWholeFile(path, ReadFile(source_));
        } else {
            int status = 0;
            RunShell("qpdf " + qpdfArgs + " " + Quote(source_) + " " + Quote(path) + " 2>&1", &status);
            EXPECT_EQ(0, status);
        }
        return path;
    }
    void Open(const std::string& path) {
        Close();
        file_ = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file_);
        ASSERT_EQ(0, KECatchRaise([&] { doc_ = OpenDocFile(file_); }));
    }
    void Close() {
        if (doc_) CosDocClose(CosDocHandle(doc_));
        doc_ = nullptr;
        if (file_) KEFileClose(file_);
        file_ = nullptr;
    }
    // A new catalog entry "Saved" with value, and a new indirect object
    // under "Extra".
    void Change(int32_t value) {
        ASSERT_EQ(0, KECatchRaise([&] {
            CosDictPut(doc_->root, Atom("Saved"), CosNewInteger(doc_, 0, value));
            const CosObj extra = CosNewDict(doc_, 1, 1);
            CosDictPut(extra, Atom("Value"), CosNewInteger(doc_, 0, value * 10));
            CosDictPut(doc_->root, Atom("Extra"), extra);
        }));
    }
    KEErrorCode Update(int32_t drop = 0, int cancelAfter = 0) {
        return KECatchRaise([&] {
            if (drop == 0 && cancelAfter == 0) {
                CosDocSaveWithParams(CosDocHandle(doc_), nullptr, 0, nullptr);
                return;
            }
            int left = cancelAfter;
            KEProgressMonitorC monitor(nullptr, nullptr, cancelAfter ? CancelAfter : nullptr, &left,
                                       kCosErrSaveCancelled);
            CosSaveCryptInfo crypt;
            KEFile own = doc_->fileContext->file;
            ASSERT_EQ(0, KEFileReopen(own, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE)));
            const KEErrorCode code =
                KECatchRaise([&] { CosDocSave(doc_, own, 0, nullptr, crypt, &monitor, nullptr, nullptr, drop); });
            KEFileReopen(own, KE_FILE_MODE_READ);
            if (code) KERaiseFatal(code);
        });
    }
    // "Saved" and Extra's "Value" of the file at path (or of its first
    // length bytes), read afresh; -1 for what is missing.
    std::pair<int64_t, int64_t> ReadBack(const std::string& path, size_t length = std::string::npos) {
        std::string probe = path;
        if (length != std::string::npos) {
            probe = dir_ + "/prefix.pdf";
            syntaxtest::WriteWholeFile(probe, ReadFile(path).substr(0, length));
        }
        std::pair<int64_t, int64_t> values{-1, -1};
        EXPECT_EQ(0, WithDocAt(probe, [&](_t_CosDoc* back) {
            const CosObj saved = CosDictGet(back->root, Atom("Saved"));
            if (CosObjGetType(saved) == kCosInteger) values.first = CosInteger64Value(saved);
            const CosObj extra = CosDictGet(back->root, Atom("Extra"));
            const CosObj value = CosObjGetType(extra) == kCosDict ? CosDictGet(extra, Atom("Value")) : CosNullObj();
            if (CosObjGetType(value) == kCosInteger) values.second = CosInteger64Value(value);
        }));
        return values;
    }
    void ExpectQpdfPasses(const std::string& path) {
        int status = 0;
        const std::string check = RunShell("qpdf --check " + Quote(path) + " 2>&1", &status);
        EXPECT_EQ(0, status) << check;
    }
    // The update's own part of the file: from the old length on.
    static std::string Tail(const std::string& path, size_t from) { return ReadFile(path).substr(from); }

    std::string source_, dir_;
    KEFile file_ = nullptr;
    _t_CosDoc* doc_ = nullptr;
};

// Each kind of newest section is extended by one of its own kind; the
// original bytes stay in front and the old revision reads as before.
TEST_F(IncrSave, AppendsAnUpdateOfTheFilesOwnKind) {
    struct Case {
        const char* name;
        const char* qpdfArgs;
        const char* mustHave;
        const char* mustLack;
    } const cases[] = {
        {"table.pdf", "", "\nxref\n", "/XRef"},
        {"streams.pdf", "--object-streams=generate", "/Type/XRef", "\nxref\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name, c.qpdfArgs);
        const std::string before = ReadFile(path);
        Open(path);
        const uint32_t highest = doc_->fileContext->HighestObjNum();
        Change(7);
        ASSERT_EQ(0, Update());
        const std::string after = ReadFile(path);
        ASSERT_GT(after.size(), before.size());
        EXPECT_EQ(before, after.substr(0, before.size()));
        const std::string tail = Tail(path, before.size());
        EXPECT_NE(std::string::npos, tail.find(c.mustHave)) << tail;
        EXPECT_EQ(std::string::npos, tail.find(c.mustLack)) << tail;
        EXPECT_NE(std::string::npos, tail.find("/Prev ")) << tail;
        EXPECT_EQ(std::string::npos, tail.find("%PDF-")) << tail;
        ExpectQpdfPasses(path);
        EXPECT_EQ(Values(7, 70), ReadBack(path));
        EXPECT_EQ(Values(-1, -1), ReadBack(path, before.size()));
        // The document goes on with the longer file and updates it again;
        // the new object keeps its number.
        EXPECT_FALSE(CosDocIsDirty(doc_));
        EXPECT_GT(doc_->fileContext->HighestObjNum(), highest);
        const size_t first = after.size();
        ASSERT_EQ(0, KECatchRaise([&] {
            CosDictPut(CosDictGet(doc_->root, Atom("Extra")), Atom("Value"), CosNewInteger(doc_, 0, 71));
        }));
        ASSERT_EQ(0, Update());
        ExpectQpdfPasses(path);
        EXPECT_EQ(Values(7, 71), ReadBack(path));
        EXPECT_EQ(Values(7, 70), ReadBack(path, first));
        // Only the changed object is written: the catalog is not.
        EXPECT_EQ(1u, [&] {
            const std::string part = Tail(path, first);
            size_t count = 0;
            for (size_t at = part.find(" obj"); at != std::string::npos; at = part.find(" obj", at + 1)) ++count;
            return c.qpdfArgs[0] ? count - 1 : count;  // less the cross-reference stream
        }());
        Close();
    }
}

// An object changed in memory whose containers were never read is still
// found and written; nothing else is.
TEST_F(IncrSave, ChangedObjectsBelowUnreadOnesAreWritten) {
    const std::string path = Make("deep.pdf");
    Open(path);
    uint32_t number = 0;
    ASSERT_EQ(0, KECatchRaise([&] {
        CosFileContext* context = doc_->fileContext;
        for (uint32_t n = context->HighestObjNum(); n >= 1 && number == 0; --n) {
            CosXrefEntry entry = context->GetEntry(n);
            if (!entry->IsInUse()) continue;
            const CosObj obj = entry->GetMaster();
            if (CosObjSame(obj, doc_->root) || CosObjSame(obj, doc_->info) || CosObjGetType(obj) != kCosDict) continue;
            CosDictPut(obj, Atom("Deep"), CosNewInteger(doc_, 0, 9));
            number = n;
        }
    }));
    ASSERT_NE(0u, number);
    const size_t before = ReadFile(path).size();
    ASSERT_EQ(0, Update());
    const std::string tail = Tail(path, before);
    EXPECT_EQ(0u, tail.find(std::to_string(number) + " 0 obj")) << tail;
    EXPECT_EQ(tail.find(" obj"), tail.rfind(" obj")) << tail;
    ExpectQpdfPasses(path);
    EXPECT_EQ(0, WithDocAt(path, [&](_t_CosDoc* back) {
        const CosObj obj = back->fileContext->GetEntry(number)->GetMaster();
        EXPECT_EQ(9, CosInteger64Value(CosDictGet(obj, Atom("Deep"))));
    }));
}

// With nothing changed an update still appends a table naming entry 0, a
// trailer and "startxref"; freed objects are listed free and a new object
// then takes the number at the head of the free list.
TEST_F(IncrSave, EmptyUpdatesAndFreedNumbers) {
    const std::string path = Make("free.pdf");
    Open(path);
    const size_t before = ReadFile(path).size();
    ASSERT_EQ(0, Update());
    std::string tail = Tail(path, before);
    EXPECT_EQ(0u, tail.rfind("xref\n0 1\n0000000000 65535 f\r\ntrailer\n", 0)) << tail;
    EXPECT_NE(std::string::npos, tail.find("startxref\n")) << tail;
    ExpectQpdfPasses(path);

    // Free the Info dictionary's object.
    uint32_t freed = 0;
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj info = doc_->info;
        ASSERT_TRUE(CosHandleIsIndirect(info));
        freed = uint32_t(CosObjGetObjNum(info));
        CosDocSetInfoDict(doc_, CosNullObj());
        CosObjDestroy(info);
    }));
    const size_t second = ReadFile(path).size();
    ASSERT_EQ(0, Update());
    tail = Tail(path, second);
    char line[32];
    std::snprintf(line, sizeof line, "%010u %05u f\r\n", 0u, 1u);
    EXPECT_NE(std::string::npos, tail.find(std::to_string(freed) + " 1\n" + line)) << tail;
    ExpectQpdfPasses(path);

    Change(3);
    ASSERT_EQ(0, Update());
    uint32_t number = 0;
    ASSERT_EQ(0, KECatchRaise([&] { number = uint32_t(CosObjGetObjNum(CosDictGet(doc_->root, Atom("Extra")))); }));
    EXPECT_EQ(freed, number);
    EXPECT_EQ(1, CosObjGetGeneration(CosDictGet(doc_->root, Atom("Extra"))));
    ExpectQpdfPasses(path);
    EXPECT_EQ(Values(3, 30), ReadBack(path));
}

// A hybrid file (written here in full from a document with collections)
// is updated with a table, and when collection members changed, with a
// companion stream and a second table naming it.
TEST_F(IncrSave, HybridFilesGetACompanionForChangedMembers) {
    const std::string streams = Make("streams.pdf", "--object-streams=generate");
    Open(streams);
    const std::string path = dir_ + "/hybrid.pdf";
    KEFile out = syntaxtest::OpenPath(path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
    ASSERT_EQ(0, KECatchRaise([&] {
        CosDocSaveWithParams(CosDocHandle(doc_), out, COS_SAVE_FULL | COS_SAVE_HYBRID_XREF, nullptr);
    }));
    ASSERT_TRUE(doc_->fileContext->IsHybrid());
    ExpectQpdfPasses(path);
    // A member of a collection changes: it goes into a new object stream.
    CosObj member = CosNullObj();
    ASSERT_EQ(0, KECatchRaise([&] {
        CollectionInDocE walk(doc_);
        CollectionRef collection;
        while (walk.Next(&collection) && CosObjIsZero(member))
            for (const CosObj obj : collection->members)
                if (CosObjGetType(obj) == kCosDict) {
                    member = obj;
                    break;
                }
        ASSERT_FALSE(CosObjIsZero(member));
        CosDictPut(member, Atom("Touched"), CosNewInteger(doc_, 0, 5));
    }));
    const uint32_t memberNumber = uint32_t(CosObjGetObjNum(member));
    const size_t before = ReadFile(path).size();
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), out, 0, nullptr); }));
    const std::string tail = Tail(path, before);
    EXPECT_NE(std::string::npos, tail.find("/Type/ObjStm")) << tail;
    EXPECT_NE(std::string::npos, tail.find("/XRefStm ")) << tail;
    EXPECT_NE(std::string::npos, tail.find("0000000000 65535 f\r\n")) << tail;
    ExpectQpdfPasses(path);
    int status = 0;
    const std::string xref = RunShell("qpdf --show-xref " + Quote(path) + " 2>/dev/null", &status);
    EXPECT_NE(std::string::npos, xref.find(std::to_string(memberNumber) + "/0: compressed")) << xref;
    Close();
    KEFileClose(out);
    Open(path);
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj back = doc_->fileContext->GetEntry(memberNumber)->GetMaster();
        EXPECT_EQ(5, CosInteger64Value(CosDictGet(back, Atom("Touched"))));
    }));
}

// Dropping the newest revision cuts the file behind the one before it and
// writes again what the dropped one changed; a drop larger than the file's
// revisions removes nothing.
TEST_F(IncrSave, DroppingRevisionsRewritesWhatTheyChanged) {
    const std::string path = Make("drop.pdf");
    const size_t original = ReadFile(path).size();
    Open(path);
    Change(1);
    ASSERT_EQ(0, Update());
    const size_t second = ReadFile(path).size();
    ASSERT_EQ(0, KECatchRaise([&] { CosDictPut(doc_->root, Atom("Third"), CosNewInteger(doc_, 0, 3)); }));
    ASSERT_EQ(0, Update());
    const std::string three = ReadFile(path);

    // One more change, saved in place of the newest revision.
    ASSERT_EQ(0, KECatchRaise([&] { CosDictPut(doc_->root, Atom("Fourth"), CosNewInteger(doc_, 0, 4)); }));
    ASSERT_EQ(0, Update(1));
    const std::string after = ReadFile(path);
    EXPECT_EQ(three.substr(0, second), after.substr(0, second));
    EXPECT_NE(std::string::npos, after.find("/Fourth 4", second));
    ExpectQpdfPasses(path);
    int status = 0;
    const std::string count = RunShell("grep -c '%%EOF' " + Quote(path), &status);
    EXPECT_EQ("3", count.substr(0, count.find('\n')));
    EXPECT_EQ(Values(1, 10), ReadBack(path));
    EXPECT_EQ(0, WithDocAt(path, [&](_t_CosDoc* back) {
        EXPECT_EQ(3, CosInteger64Value(CosDictGet(back->root, Atom("Third"))));
        EXPECT_EQ(4, CosInteger64Value(CosDictGet(back->root, Atom("Fourth"))));
    }));
    EXPECT_EQ(Values(-1, -1), ReadBack(path, original));

    // More revisions to drop than the file has: nothing is cut.
    const std::string now = ReadFile(path);
    ASSERT_EQ(0, Update(9));
    EXPECT_EQ(now, ReadFile(path).substr(0, now.size()));
    ExpectQpdfPasses(path);
}

// A cancelled update (plain, or after the file was cut for a drop) puts
// the file back byte for byte; the document keeps its changes and saves
// afterwards.
TEST_F(IncrSave, FailedUpdatesLeaveTheFileAsItWas) {
    const std::string path = Make("cancel.pdf");
    Open(path);
    Change(1);
    ASSERT_EQ(0, Update());
    ASSERT_EQ(0, KECatchRaise([&] { CosDictPut(doc_->root, Atom("Third"), CosNewInteger(doc_, 0, 3)); }));
    const std::string before = ReadFile(path);
    for (int drop : {0, 1}) {
        for (int after : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(drop) + "/" + std::to_string(after));
            EXPECT_EQ(kCosErrSaveCancelled, Update(drop, after));
            EXPECT_EQ(before, ReadFile(path));
            EXPECT_TRUE(CosDocIsDirty(doc_));
        }
    }
    ASSERT_EQ(0, Update());
    ExpectQpdfPasses(path);
    Close();
    Open(path);
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(3, CosInteger64Value(CosDictGet(doc_->root, Atom("Third")))); }));
}

// An update written to another, empty file gets the document's file in
// front; the document goes on with the new file. A destination holding
// something else is refused before anything is written.
TEST_F(IncrSave, UpdateIntoAnotherFileCopiesTheOriginalFirst) {
    const std::string path = Make("orig.pdf");
    const std::string original = ReadFile(path);
    Open(path);
    Change(4);
    const std::string other = dir_ + "/other.pdf";
    syntaxtest::WriteWholeFile(other, "not a pdf");
    KEFile junk = syntaxtest::OpenPath(other, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), junk, 0, nullptr); }));
    KEFileClose(junk);
    EXPECT_EQ("not a pdf", ReadFile(other));

    const std::string copy = dir_ + "/copy.pdf";
    KEFile out = syntaxtest::OpenPath(copy, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), out, 0, nullptr); }));
    EXPECT_EQ(original, ReadFile(path));
    EXPECT_EQ(original, ReadFile(copy).substr(0, original.size()));
    EXPECT_EQ(out, doc_->fileContext->file);
    ExpectQpdfPasses(copy);
    // Every stream still reads, now from the new file.
    KEFileClose(file_);
    file_ = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
        CosIndirectObjIter walk;
        for (walk.Start(doc_, true); walk.HasCurrent(); walk.Next()) {
            const CosObj obj = walk.CurrentHandle();
            if (CosObjGetType(obj) != kCosStream) continue;
            KEIOStmPtr data;
            CosStreamOpenStm(data, obj, kCosStreamRaw);
            char buffer[512];
            data->Read(buffer, sizeof buffer);
        }
    }));
    Close();
    KEFileClose(out);
    EXPECT_EQ(Values(4, 40), ReadBack(copy));
}

// Auto-saves append only what changed since the previous pass to their
// own file; the document's file and its modified state are untouched,
// and the auto-save file merges back into a fresh open of the document.
TEST_F(IncrSave, AutoSavesAppendWhatChangedSinceThePreviousPass) {
    const std::string path = Make("auto.pdf");
    const std::string original = ReadFile(path);
    Open(path);
    const std::string autoPath = dir_ + "/auto.update";
    KEFile autoFile =
        syntaxtest::OpenPath(autoPath, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
    const auto autoSave = [&] {
        return KECatchRaise([&] {
            KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
            CosSaveCryptInfo crypt;
            CosDocSave(doc_, autoFile, COS_SAVE_AUTOSAVE, "%PDFUpdate-1.7", crypt, &monitor, nullptr, nullptr);
        });
    };
    Change(6);
    ASSERT_EQ(0, autoSave());
    const std::string first = ReadFile(autoPath);
    EXPECT_EQ(0u, first.rfind("%PDFUpdate-1.7", 0)) << first;
    EXPECT_NE(std::string::npos, first.find("%%EOF")) << first;
    EXPECT_TRUE(CosDocIsDirty(doc_));
    // Nothing changed since: the file is left alone.
    ASSERT_EQ(0, autoSave());
    EXPECT_EQ(first, ReadFile(autoPath));
    ASSERT_EQ(0, KECatchRaise([&] {
        CosDictPut(CosDictGet(doc_->root, Atom("Extra")), Atom("Value"), CosNewInteger(doc_, 0, 61));
    }));
    ASSERT_EQ(0, autoSave());
    const std::string second = ReadFile(autoPath);
    EXPECT_EQ(first, second.substr(0, first.size()));
    const std::string pass = second.substr(first.size());
    EXPECT_NE(std::string::npos, pass.find("/Prev ")) << pass;
    EXPECT_EQ(std::string::npos, pass.find("/Saved")) << pass;
    EXPECT_EQ(original, ReadFile(path));
    Close();
    KEFileClose(autoFile);

    // A fresh open with the auto-save file merged sees the changes.
    Open(path);
    ASSERT_EQ(0, KECatchRaise([&] {
        KEFile update = syntaxtest::OpenPath(autoPath, KE_FILE_MODE_READ);
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, update, 4096, 0, uint64_t(KEFileGetEOF64(update)), 0);
        EXPECT_TRUE(CosDocMergeUpdateFile(doc_, stream));
        EXPECT_EQ(6, CosInteger64Value(CosDictGet(doc_->root, Atom("Saved"))));
        EXPECT_EQ(61, CosInteger64Value(CosDictGet(CosDictGet(doc_->root, Atom("Extra")), Atom("Value"))));
        stream.Reset();
        KEFileClose(update);
    }));
}

}  // namespace
}  // namespace savetest
