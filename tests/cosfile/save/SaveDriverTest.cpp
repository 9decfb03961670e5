// The save driver on a document's own file: the new file replaces the old
// one only once complete, the document goes on with it, and a save that
// fails or is cancelled leaves the old file byte for byte as it was, with
// no temporary file left beside it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cos/CosDocHandle.h"
#include "cos/CosDocVersion.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/IncrSaver.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"

namespace savetest {
namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class SaveDriver : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        char pattern[] = "/tmp/sorvik-savedriver-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        path_ = dir_ + "/doc.pdf";
        const std::string source = qpdf_oracle::CorpusDir() + "/pdf/real/groff/penguin.pdf";
        if (!qpdf_oracle::Exists(source)) GTEST_SKIP() << "no corpus file";
        syntaxtest::WriteWholeFile(path_, ReadFile(source));
        file_ = syntaxtest::OpenPath(path_, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file_);
        ASSERT_EQ(0, KECatchRaise([&] { doc_ = OpenDocFile(file_); }));
    }
    void TearDown() override {
        if (doc_) CosDocClose(CosDocHandle(doc_));
        if (file_) KEFileClose(file_);
        std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    // A new entry "Saved" with value in the catalog.
    void Mark(int32_t value) {
        ASSERT_EQ(0, KECatchRaise([&] {
            CosDictPut(doc_->root, KEAtomFromString("Saved"), CosNewInteger(doc_, 0, value));
        }));
    }
    // The catalog's "Saved" of the file at path, read afresh; -1 without.
    int64_t SavedIn(const std::string& path) {
        int64_t value = -1;
        EXPECT_EQ(0, WithDocAt(path, [&](_t_CosDoc* back) {
            const CosObj saved = CosDictGet(back->root, KEAtomFromString("Saved"));
            if (CosObjGetType(saved) == kCosInteger) value = CosInteger64Value(saved);
        }));
        return value;
    }
    void ExpectQpdfPasses(const std::string& path) {
        if (!qpdf_oracle::HaveQpdf()) return;
        int status = 0;
        const std::string check = RunShell("qpdf --check " + Quote(path) + " 2>&1", &status);
        EXPECT_EQ(0, status) << check;
    }

    std::string dir_, path_;
    KEFile file_ = nullptr;
    _t_CosDoc* doc_ = nullptr;
};

TEST_F(SaveDriver, OwnFileIsReplacedOnceCompleteAndTheDocumentGoesOn) {
    ASSERT_EQ(0, chmod(path_.c_str(), 0644));
    Mark(1);
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), nullptr, COS_SAVE_FULL, nullptr); }));
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, FilesIn(dir_));
    EXPECT_EQ(1, SavedIn(path_));
    ExpectQpdfPasses(path_);
    EXPECT_FALSE(CosDocIsDirty(doc_));
    EXPECT_NE(file_, doc_->fileContext->file);
    // The new file has the permissions of the one it replaced.
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777u);

    // The document works on its new file: a second save after another
    // change writes both, and every page-tree object is still there.
    Mark(2);
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), nullptr, COS_SAVE_FULL, nullptr); }));
    EXPECT_EQ(2, SavedIn(path_));
    ExpectQpdfPasses(path_);
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, FilesIn(dir_));
    // Asking for a copy changes nothing here: the file the document reads
    // is replaced all the same, so the document goes on with the new one.
    Mark(5);
    ASSERT_EQ(0, KECatchRaise([&] {
        CosDocSaveWithParams(CosDocHandle(doc_), nullptr, COS_SAVE_FULL | COS_SAVE_COPY, nullptr);
    }));
    EXPECT_EQ(5, SavedIn(path_));
    EXPECT_FALSE(CosDocIsDirty(doc_));
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, FilesIn(dir_));
}

TEST_F(SaveDriver, SaveToAnotherFileRebindsUnlessACopy) {
    const std::string copy = dir_ + "/copy.pdf";
    const std::string moved = dir_ + "/moved.pdf";
    Mark(3);
    const auto mode = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
    KEFile copyFile = syntaxtest::OpenPath(copy, mode);
    ASSERT_EQ(0, KECatchRaise([&] {
        CosDocSaveWithParams(CosDocHandle(doc_), copyFile, COS_SAVE_FULL | COS_SAVE_COPY | COS_SAVE_KEEP_XREF, nullptr);
    }));
    KEFileClose(copyFile);
    EXPECT_EQ(file_, doc_->fileContext->file);
    EXPECT_TRUE(CosDocIsDirty(doc_));
    EXPECT_EQ(3, SavedIn(copy));
    ExpectQpdfPasses(copy);

    KEFile movedFile = syntaxtest::OpenPath(moved, mode);
    ASSERT_EQ(0, chmod(moved.c_str(), 0640));
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), movedFile, COS_SAVE_FULL, nullptr); }));
    // The new file took the old one's place and its permissions, and the
    // client's handle reads it.
    EXPECT_EQ(movedFile, doc_->fileContext->file);
    EXPECT_FALSE(CosDocIsDirty(doc_));
    struct stat st;
    ASSERT_EQ(0, stat(moved.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_EQ((std::vector<std::string>{"copy.pdf", "doc.pdf", "moved.pdf"}), Sorted(FilesIn(dir_)));
    // Every object now reads as it did, the old file being no longer
    // needed: compare with the copy written before.
    KEFile back = syntaxtest::OpenPath(copy, KE_FILE_MODE_READ);
    _t_CosDoc* other = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
        CosDocOpenParams params{};
        params.size = sizeof params;
        params.file = back;
        other = CosDocCheck(CosDocOpen(&params));
        std::string where;
        EXPECT_TRUE(DeepEqual(doc_->root, other->root, 0, where)) << where;
    }));
    if (other) CosDocClose(CosDocHandle(other));
    KEFileClose(back);
    CosDocClose(CosDocHandle(doc_));
    doc_ = nullptr;
    KEFileClose(movedFile);
    EXPECT_EQ(3, SavedIn(moved));
    ExpectQpdfPasses(moved);
}

std::vector<std::string>* g_heard = nullptr;

template <int Slot>
void Observe(CosDoc, uint16_t phase, void*, uint32_t flags) {
    g_heard->push_back(std::to_string(Slot) + ":" + std::to_string(phase) + ":" + std::to_string(flags));
    if (Slot == 2) KERaiseFatal(KE_ERR_GENERAL);
}

// Observers hear of a save before (slots 3, 2, 1) and after (1, 2, 3);
// what they raise goes no further. Slots outside 1 to 3 are ignored.
TEST_F(SaveDriver, ObserversHearOfEverySave) {
    std::vector<std::string> heard;
    g_heard = &heard;
    CosSetSaveObserver(Observe<1>, 1, nullptr);
    CosSetSaveObserver(Observe<2>, 2, nullptr);
    CosSetSaveObserver(Observe<3>, 3, nullptr);
    CosSetSaveObserver(Observe<4>, 4, nullptr);
    CosSetSaveObserver(Observe<0>, 0, nullptr);
    const std::string copy = dir_ + "/copy.pdf";
    KEFile out = syntaxtest::OpenPath(copy, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
    EXPECT_EQ(0, KECatchRaise([&] {
        CosDocSaveWithParams(CosDocHandle(doc_), out, COS_SAVE_FULL | COS_SAVE_COPY, nullptr);
    }));
    KEFileClose(out);
    const std::string f = std::to_string(COS_SAVE_FULL | COS_SAVE_COPY);
    EXPECT_EQ((std::vector<std::string>{"3:0:" + f, "2:0:" + f, "1:0:" + f, "1:1:" + f, "2:1:" + f, "3:1:" + f}),
              heard);
    for (int32_t slot = 1; slot <= 3; ++slot) CosSetSaveObserver(nullptr, slot, nullptr);
    g_heard = nullptr;
}

// The catalog's "Version": a full save states the version in its header
// and drops the entry, unless the header is an FDF one; an update allowed
// to change the version writes it into the catalog.
TEST_F(SaveDriver, CatalogVersionFollowsTheKindOfSave) {
    const KEAtom version = KEAtomFromString("Version");
    const auto catalogVersionIn = [&](const std::string& path) {
        std::string text = "-";
        EXPECT_EQ(0, WithDocAt(path, [&](_t_CosDoc* back) {
            const CosObj name = CosDictGet(back->root, version);
            if (CosObjGetType(name) == kCosName) text = CosNameTextOrNull(name);
        }));
        return text;
    };
    const auto mode = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
    ASSERT_EQ(0, KECatchRaise([&] { CosDictPut(doc_->root, version, CosNewNameFromString(doc_, 0, "1.3")); }));
    const std::string fdf = dir_ + "/fdf.pdf";
    KEFile out = syntaxtest::OpenPath(fdf, mode);
    CosSaveParams params{};
    params.size = sizeof params;
    params.header = "%FDF-1.2\n";
    ASSERT_EQ(0, KECatchRaise([&] {
        CosDocSaveWithParams(CosDocHandle(doc_), out, COS_SAVE_FULL | COS_SAVE_COPY, &params);
    }));
    KEFileClose(out);
    int16_t major = 0, minor = 0;
    CosDocGetVersion(doc_, &major, &minor);
    EXPECT_NE(std::string::npos, ReadFile(fdf).find("/Version/" + std::to_string(major) + "." + std::to_string(minor)));

    const std::string plain = dir_ + "/plain.pdf";
    out = syntaxtest::OpenPath(plain, mode);
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), out, COS_SAVE_FULL, nullptr); }));
    EXPECT_EQ("-", catalogVersionIn(plain));
    // On its new file, the document is raised to 1.7: an update allowed to
    // change the version records it in the catalog.
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSetMinorVersion(doc_, 7); }));
    ASSERT_EQ(0, KECatchRaise([&] {
        CosDocSaveWithParams(CosDocHandle(doc_), out, COS_SAVE_VERSION_CHANGE, nullptr);
    }));
    EXPECT_EQ("1.7", catalogVersionIn(plain));
    ExpectQpdfPasses(plain);
    KEFileClose(out);
}

TEST_F(SaveDriver, CancelledOrFailedSaveLeavesTheFileAsItWas) {
    const std::string before = ReadFile(path_);
    Mark(4);
    for (int after : {1, 3, 10}) {
        SCOPED_TRACE(after);
        int left = after;
        const KEErrorCode code = KECatchRaise([&] {
            CosDocSaveWithProcs(doc_, nullptr, COS_SAVE_FULL, nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr,
                                nullptr, CancelAfter, &left, nullptr, nullptr);
        });
        EXPECT_EQ(kCosErrSaveCancelled, code) << std::hex << code;
        EXPECT_EQ(before, ReadFile(path_));
        EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, FilesIn(dir_));
        EXPECT_EQ(file_, doc_->fileContext->file);
        EXPECT_TRUE(CosDocIsDirty(doc_));
    }
    // Another handle of the document's file is never written over.
    KEFile second = syntaxtest::OpenPath(path_, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER,
              KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), second, COS_SAVE_FULL, nullptr); }));
    KEFileClose(second);
    // The header of the full saves raised the document's version: an
    // update may not change it unless asked to, and fails before anything
    // is written.
    EXPECT_EQ(kCosErrFullSaveRequired,
              KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), nullptr, 0, nullptr); }));
    CosSaveParams params{};
    params.size = 0;
    EXPECT_EQ(KE_ERR_BAD_PARAMETER,
              KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), nullptr, COS_SAVE_FULL, &params); }));
    params.size = 65537;
    EXPECT_EQ(KE_ERR_BAD_PARAMETER,
              KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), nullptr, COS_SAVE_FULL, &params); }));
    EXPECT_EQ(before, ReadFile(path_));
    // The document still saves afterwards.
    ASSERT_EQ(0, KECatchRaise([&] { CosDocSaveWithParams(CosDocHandle(doc_), nullptr, COS_SAVE_FULL, nullptr); }));
    EXPECT_EQ(4, SavedIn(path_));
}

}  // namespace
}  // namespace savetest
