// Path and file holders: empty paths, temporary names removed with their
// last holder, closing that fails, file names and extensions, folders.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/files/FakeFileSys.h"
#include "text/KEText.h"

namespace {

using tams::ke::File;
using tams::ke::PathName;
using tams::ke::TempPathName;

// These tests check that path and file holders share one underlying object and act on it when the
// last holder lets go. Two kinds of path are used: Unix builds real ones inside a folder made anew
// for each test, and Fake builds ones on an in-memory file system whose state can be inspected and
// told to fail. The real ones show what reaches the disk, such as removal, encryption and links;
// the fake ones count closes and list files. Fake paths point at the fixture's own record, so they
// must not outlive the test. Names, extensions, comparison and folder operations are covered as
// well.
class PathClasses : public LibraryTest {
protected:
    // The library has to be running before a path can be made, so the base class goes first. The
    // fake's state is reset next, because it is global and would otherwise carry files, close
    // counts and a set error over from an earlier test.
    void SetUp() override {
        LibraryTest::SetUp();
        fakefs::Reset();
        record_ = fakefs::Record(true);
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/sorvik_pathsXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        folder_ = folder;
    }
    void TearDown() override {
        // Tests may leave files behind, so the folder is removed with its contents, and before the
        // library is shut down.
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(0, system(command.c_str()));
        LibraryTest::TearDown();
    }

    PathName Unix(const std::string& path) {
        return PathName::FromTypedData(nullptr, kKEAtomCstring, path.c_str(), nullptr, false);
    }
    PathName Fake(const char* name) { return PathName::FromPath(fakefs::Path(name), &record_, false, false); }

    // The copy returned by KETextGetUnicodeCopy belongs to the caller, so it is freed once its
    // bytes are in the string.
    std::string Utf8(KEText text) {
        char* bytes = static_cast<char*>(KETextGetUnicodeCopy(text, kKEUTF8));
        std::string s(bytes);
        KEMemFree(bytes);
        return s;
    }

    _t_KEFileSysRec record_;
    std::string folder_;
};

// stat follows links, so a link whose target is missing counts as not existing.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST_F(PathClasses, EmptyPathName) {
    const PathName empty = PathName::FromPath(nullptr, nullptr, false, false);
    EXPECT_EQ(nullptr, empty.GetPath());
    EXPECT_EQ(nullptr, empty.GetFileSys());
    KEText text = KETextNew();
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, empty.GetNameAsText(text));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, empty.RemoveFile());
    KEFileSysItemProps props{};
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, empty.GetItemProps(&props));
    // The error starts at 0 so that the bad-parameter code can only have come from the call.
    // Opening a file is different: File::FromPathName returns a holder and has no error argument,
    // so it raises the same code.
    KEErrorCode error = 0;
    EXPECT_FALSE(KEFileSysGetParentPathName(empty, &error).get());
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, error);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { File::FromPathName(empty, 1, true, false); }));
    KETextDestroy(text);
}

TEST_F(PathClasses, TemporaryFileGoesWithTheLastHolder) {
    const PathName folder = Unix(folder_);
    std::string name;
    {
        TempPathName first(nullptr, folder);
        ASSERT_TRUE(first.get());
        KEPlatformPath record = nullptr;
        ASSERT_EQ(0, first.GetPlatformPath(kKEAtomCstring, &record));
        // The string is copied out before the platform record is released, since the path belongs
        // to that record.
        name = reinterpret_cast<KEUnixPlatformPath*>(record)->path;
        first.ReleasePlatformPath(record);
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // name must lie directly under the requested folder.
        EXPECT_EQ(0u, name.rfind(folder_ + "/", 0)) << name;
        {
            // The inner block closes the file before its existence is checked. The last argument
            // is false, so closing leaves it on disk and removal is left to the path holders.
            File file = File::FromPathName(first, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, true,
                                           false);
            EXPECT_EQ(4, KEFileWrite(file.GetKEFile(), "temp", 4));
        }
        EXPECT_TRUE(Exists(name));
        // Three holders now share the name. Resetting two must not remove the file; the third goes
        // at the end of the block, and the file with it.
        PathName second = first;
        PathName third = second;
        first.Reset();
        second.Reset();
        EXPECT_TRUE(Exists(name)) << "a holder is left";
    }
    EXPECT_FALSE(Exists(name));
}

TEST_F(PathClasses, LibraryTemporaryFilesAreEncrypted) {
    const PathName folder = Unix(folder_);
    TempPathName temp(nullptr, folder);
    ASSERT_TRUE(temp.get());
    const std::string name = reinterpret_cast<const char*>(temp.GetPath());
    const std::string secret = "plain text that must not reach the disk";
    {
        File file = File::FromPathName(temp, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, true,
                                       false);
        ASSERT_EQ(int32_t(secret.size()), KEFileWrite(file.GetKEFile(), secret.data(), int32_t(secret.size())));
        // The write left the position at the end, so it is moved back before reading. The same
        // handle returns the plain text, which shows that encryption is invisible to its user.
        KEFileSetPos(file.GetKEFile(), 0);
        std::string back(secret.size(), '\0');
        ASSERT_EQ(int32_t(secret.size()), KEFileRead(file.GetKEFile(), back.data(), int32_t(back.size())));
        EXPECT_EQ(secret, back);
    }
    // The C library opens the file directly, past the library's decryption, and only after the
    // holder has closed it, so that everything written is on disk.
    FILE* raw = fopen(name.c_str(), "rb");
    ASSERT_NE(nullptr, raw);
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, raw)) > 0;) bytes.append(chunk, n);
    fclose(raw);
    // The stored file must be larger than the 39 bytes of text, so an empty or cut file cannot
    // pass the search below by having nothing to find.
    EXPECT_GT(bytes.size(), secret.size());
    EXPECT_EQ(std::string::npos, bytes.find("plain text")) << "plaintext on disk";
}

TEST_F(PathClasses, TemporaryNameIsNotOpenedThroughAPlantedLink) {
    const PathName folder = Unix(folder_);
    TempPathName temp(nullptr, folder);
    ASSERT_TRUE(temp.get());
    const std::string name = reinterpret_cast<const char*>(temp.GetPath());
    const std::string target = folder_ + "/target";
    // symlink fails if the name is taken, so this also shows that a temporary name has no file
    // until it is opened. The link's target does not exist: an open that followed the link would
    // create it.
    ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
    EXPECT_NE(0, KECatchRaise([&] { File::FromPathName(temp, 7, true, false); }));
    EXPECT_FALSE(Exists(target)) << "the link was not followed";
}

TEST_F(PathClasses, FailedCloseKeepsTheFile) {
    const PathName path = Fake("doc.pdf");
    // The last argument asks for removal on close, as the second half of the test shows. That
    // makes the surviving file below a result of the failed close.
    File file = File::FromPathName(path, 7, true, true);
    fakefs::S().closeError = 0x40780009;
    EXPECT_EQ(0x40780009, file->Close());
    EXPECT_EQ(0, file->isOpen) << "the file layer has let the handle go";
    EXPECT_EQ(1u, fakefs::S().files.count("doc.pdf")) << "not removed";
    fakefs::S().closeError = 0;
    // The handle was given up at the first attempt, so a second close succeeds without reaching
    // the file system, and the count stays at 1.
    EXPECT_EQ(0, file->Close()) << "nothing left to close";
    EXPECT_EQ(1, fakefs::S().closes);

    File removed = File::FromPathName(Fake("tmp"), 7, true, true);
    EXPECT_EQ(0, removed->Close());
    EXPECT_EQ(0u, fakefs::S().files.count("tmp")) << "removed after a good close";
}

TEST_F(PathClasses, BaseAndExtension) {
    // The split is at the last dot, so report.final.pdf keeps a dot in its base. A leading dot
    // counts too, which leaves .profile with an empty base, and a closing dot is dropped.
    struct Row {
        const char* name;
        const char* base;
        const char* extension;
    } rows[] = {
        {"report.final.pdf", "report.final", "pdf"},
        {"README", "README", ""},
        {"archive.", "archive", ""},
        {".profile", "", "profile"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9", "txt"},
    };
    KEText name = KETextNew();
    KEText base = KETextNew();
    KEText extension = KETextNew();
    for (const Row& row : rows) {
        KETextSetUnicode(name, row.name, kKEUTF8);
        KEPathSplitBaseAndExt(name, base, extension);
        EXPECT_EQ(row.base, Utf8(base)) << row.name;
        EXPECT_EQ(row.extension, Utf8(extension)) << row.name;
    }
    // Base and extension still hold the last row's values, so finding them empty shows that the
    // split clears its outputs.
    KETextMakeEmpty(name);
    KEPathSplitBaseAndExt(name, base, extension);
    EXPECT_TRUE(KETextIsEmpty(base));
    EXPECT_TRUE(KETextIsEmpty(extension));
    EXPECT_EQ(0, KEPathNameGetBaseAndExt(Unix(folder_ + "/x.tar.gz"), base, extension));
    EXPECT_EQ("x.tar", Utf8(base));
    EXPECT_EQ("gz", Utf8(extension));
    KETextDestroy(name);
    KETextDestroy(base);
    KETextDestroy(extension);
}

TEST_F(PathClasses, PDFExtension) {
    // Case is ignored, and a dot in a folder name does not matter. The name "pdf" fails because it
    // has no dot. None of these files exist, so only the name is judged.
    const char* yes[] = {"a.pdf", "A.PDF", "a.Pdf", "dir.x/b.pdf"};
    const char* no[] = {"a.pdfx", "pdf", "a.pd", "a.pdf.bak"};
    for (const char* name : yes) EXPECT_TRUE(Unix(folder_ + "/" + name).IsPDF()) << name;
    for (const char* name : no) EXPECT_FALSE(Unix(folder_ + "/" + name).IsPDF()) << name;
    EXPECT_TRUE(Unix(folder_ + "/a.pdf").IsPDFCandidate(true, false, false));
    EXPECT_FALSE(Unix(folder_ + "/a.txt").IsPDFCandidate(true, false, true));
}

TEST_F(PathClasses, SameFileNeedsOneFileSystem) {
    KEErrorCode error = 0;
    // Both paths end in "a", but they belong to different file systems. The error 3 tells this
    // apart from the last case, where two paths of one file system simply differ and the answer is
    // a plain false.
    EXPECT_FALSE(Unix(folder_ + "/a").IsSameFile(Fake("a"), &error));
    EXPECT_EQ(3, error);
    EXPECT_TRUE(Fake("a").IsSameFile(Fake("a"), &error));
    EXPECT_EQ(0, error);
    EXPECT_FALSE(Fake("a").IsSameFile(Fake("b"), &error));
}

TEST_F(PathClasses, FoldersAndItems) {
    const PathName folder = Unix(folder_);
    KEText name = KETextNew();
    KETextSetUnicode(name, "sub", kKEUTF8);
    KEErrorCode error = -1;
    const PathName child = PathName::CreateChildFolder(folder, name, &error);
    EXPECT_EQ(0, error);
    EXPECT_TRUE(Exists(folder_ + "/sub"));
    // ItemKind returns its first argument for a file, its second for a folder and 0 when nothing
    // is there, as the checks below confirm in turn.
    EXPECT_EQ(2, child.ItemKind(1, 2));
    const PathName file = Unix(folder_ + "/sub/doc.txt");
    EXPECT_EQ(0, file.ItemKind(1, 2)) << "missing";
    {
        // Opening creates the file, and the end of the block closes it, leaving an empty one
        // behind.
        File open = File::FromPathName(file, 7, true, false);
    }
    EXPECT_EQ(1, file.ItemKind(1, 2));
    const PathName parent = KEFileSysGetParentPathName(file, &error);
    EXPECT_EQ(0, error);
    // It starts at -1 but is not checked afterwards; the comparison's answer alone decides.
    KEErrorCode same = -1;
    EXPECT_TRUE(parent.IsSameFile(child, &same)) << reinterpret_cast<const char*>(parent.GetPath());
    KETextSetUnicode(name, "other", kKEUTF8);
    const PathName sibling = PathName::SiblingFolder(child, name, &error);
    EXPECT_EQ(0, error);
    EXPECT_EQ(folder_ + "/other", reinterpret_cast<const char*>(sibling.GetPath()));
    EXPECT_EQ(0, child.GetNameAsText(name));
    EXPECT_EQ("sub", Utf8(name));
    EXPECT_EQ(0, file.GetPlatformPathText(name, kKEAtomCstring));
    EXPECT_EQ(folder_ + "/sub/doc.txt", Utf8(name));
    // The file goes first so that the folder is empty when its turn comes.
    EXPECT_EQ(0, file.RemoveFile());
    EXPECT_EQ(0, child.RemoveFolder());
    EXPECT_FALSE(Exists(folder_ + "/sub"));
    KETextDestroy(name);
}

TEST_F(PathClasses, RenameAnOpenFile) {
    File file = File::FromPathName(Fake("old"), 7, true, false);
    EXPECT_EQ(0, file->Rename(Fake("new")));
    EXPECT_STREQ("new", reinterpret_cast<const char*>(file->GetPathName().GetPath()));
    EXPECT_EQ(1u, fakefs::S().files.count("new"));
    // The copy shares the open file, so resetting the first holder must not close it; the fake's
    // close count stays at 0.
    const File shared = file;
    file.Reset();
    EXPECT_EQ(0, fakefs::S().closes) << "the second holder keeps it open";
}

}  // namespace
