// The Unix file system's procedures below the table: temporary folders and
// files, exclusive creation, and the path helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "files/KEFileAPI.h"
#include "files/KEFileDesc.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"

namespace {

// Runs the library's procedures against a real folder on disk, then asks the system itself through
// stat, access and rmdir what they left behind. The fixture makes a new folder for each test and
// removes it with its contents afterwards. It also puts TMPDIR back, because the choice of
// temporary folder depends on it and a test changes it. Many library calls run inside
// KECatchRaise, which is expected to give 0, and results needed after such a block live in
// variables outside it.
class UnixFileSysTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/sorvik-unix-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        dir_ = folder;
        // The value is copied because a later setenv may invalidate getenv's pointer. The comma
        // puts both assignments under the if, and the flag tells an unset variable from an empty
        // one.
        if (const char* tmp = getenv("TMPDIR")) savedTmp_ = tmp, hadTmp_ = true;
    }
    void TearDown() override {
        if (hadTmp_)
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // FTW_DEPTH visits a folder after its contents, so remove finds it empty. FTW_PHYS reports
        // links themselves instead of following them, so a link is deleted and not what it points
        // to.
        nftw(
            dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
        LibraryTest::TearDown();
    }
    std::string In(const char* name) const { return dir_ + "/" + name; }
    // Only casts, without a copy: the result points into the string and is valid no longer than
    // it. A temporary, as in P(In("missing")), lasts until the end of the full expression, which
    // is enough for one call.
    static KEPathName P(const std::string& path) { return reinterpret_cast<KEPathName>(const_cast<char*>(path.c_str())); }

    std::string dir_;
    std::string savedTmp_;
    bool hadTmp_ = false;
};

// Takes ownership of the text. Null becomes "(null)", so an unexpected null shows up as a failed
// comparison instead of building a string from a null pointer.
std::string Take(char* text) {
    std::string copy = text ? text : "(null)";
    KEMemFree(text);
    return copy;
}

TEST_F(UnixFileSysTest, TemporaryFolderRules) {
    unsetenv("TMPDIR");
    std::string result;
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_EQ("/no/such/home", Take(KEUnixTempFolderFor("/no/such/home/doc.pdf")));
                  EXPECT_EQ(".", Take(KEUnixTempFolderFor("doc.pdf")));
                  // Cutting at the only slash would leave nothing, and the expected answer is then
                  // the current folder, not the root.
                  EXPECT_EQ(".", Take(KEUnixTempFolderFor("/doc.pdf")));
                  // An existing folder is returned whole. Treated like a document's path it would
                  // lose its last part and give "/tmp".
                  EXPECT_EQ(dir_, Take(KEUnixTempFolderFor(dir_.c_str())));
                  EXPECT_EQ(dir_, Take(KEUnixTempFolderFor((dir_ + "//").c_str())));
                  EXPECT_EQ("/tmp", Take(KEUnixTempFolderFor(nullptr)));
                  setenv("TMPDIR", dir_.c_str(), 1);
                  EXPECT_EQ(dir_, Take(KEUnixTempFolderFor(nullptr)));
                  // Unset again so that the name made next falls back to /tmp, as the checks on
                  // its prefix expect.
                  unsetenv("TMPDIR");
                  result = Take(reinterpret_cast<char*>(KEUnixTempPath(nullptr)));
              }));
    // Five characters for "/tmp/", four for "WT3N" and six that vary make 15.
    ASSERT_EQ(15u, result.size()) << result;
    EXPECT_EQ("/tmp/WT3N", result.substr(0, 9));
    // Only a name is produced here; no file may exist under it yet.
    EXPECT_NE(0, access(result.c_str(), F_OK));
}

TEST_F(UnixFileSysTest, ExclusiveCreationNeverFollowsAPlantedLink) {
    const std::string target = In("target"), link = In("link");
    {
        FILE* out = fopen(target.c_str(), "w");
        ASSERT_NE(nullptr, out);
        fputs("precious", out);
        fclose(out);
    }
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    _t_KEFileSysRec* fs = KEUnixFileSysGet();
    KEFileSysFile file = nullptr;
    // The link's own name already exists, so exclusive creation must fail with EEXIST, reported as
    // an offset from KE_ERR_ERRNO_BASE, instead of opening the target.
    EXPECT_EQ(KE_ERR_ERRNO_BASE + EEXIST, fs->procOpen(P(link), KEFileMode(7 | kKEFileModeExclusive), &file));
    struct stat info;
    ASSERT_EQ(0, stat(target.c_str(), &info));
    // "precious" is eight bytes; an open that went through the link and truncated would have left
    // 0.
    EXPECT_EQ(8, info.st_size);
    // A fresh name is created, private to the owner.
    const std::string fresh = In("fresh");
    ASSERT_EQ(0, fs->procOpen(P(fresh), KEFileMode(6 | kKEFileModeExclusive), &file));
    EXPECT_EQ(0, fs->procClose(file));
    ASSERT_EQ(0, stat(fresh.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // Mode 0 is refused although the file exists, and below a null path is refused although the
    // mode is not 0.
    EXPECT_EQ(KE_ERR_FILE_GENERAL, fs->procOpen(P(fresh), 0, &file));
    EXPECT_EQ(KE_ERR_FILE_GENERAL, fs->procOpen(nullptr, 1, &file));
}

TEST_F(UnixFileSysTest, NewTemporaryFilesAreMadeAndOpenedInOneStep) {
    KEFile file = nullptr;
    KEPathName path = nullptr;
    const std::string folder = dir_ + "/";
    ASSERT_EQ(0, KECatchRaise([&] {
                  ASSERT_EQ(0, KEFileOpenNewTemp(nullptr, P(folder), 6, &file, &path));
                  EXPECT_EQ(5, KEFileWrite(file, "bytes", 5));
              }));
    // Copied now because the path is released further down, while the name is still needed to
    // check that the file is gone.
    const std::string name = KEUnixPath(path);
    EXPECT_EQ(folder + "WT3N", name.substr(0, folder.size() + 4));
    struct stat info;
    ASSERT_EQ(0, stat(name.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // The file is still open here, so the five bytes must have reached the system without waiting
    // for the close.
    EXPECT_EQ(5, info.st_size);
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_EQ(0, KEFileCloseAndRemove(file));
                  KEFileSysReleasePathName(nullptr, path);
              }));
    EXPECT_NE(0, access(name.c_str(), F_OK));
    // No folder to make it in.
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_EQ(KE_ERR_FILE_GENERAL, KEFileOpenNewTemp(nullptr, P(In("none/x")), 6, &file, &path));
              }));
    // After a failed open the handle reads as null, so it cannot be mistaken for the file closed
    // above.
    EXPECT_EQ(nullptr, file);
}

TEST_F(UnixFileSysTest, TheTemporaryFolderIsTakenOnlyWhenUsable) {
    const std::string folder = dir_ + "/";
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_TRUE(KEFileSysSetTempFolder(nullptr, P(folder)));
                  EXPECT_STREQ(folder.c_str(), KEUnixPath(KEFileSysGetTempFolder(nullptr)));
                  // A refused folder must leave the earlier setting in place, which the next line
                  // checks.
                  EXPECT_FALSE(KEFileSysSetTempFolder(nullptr, P(In("missing/"))));
                  EXPECT_STREQ(folder.c_str(), KEUnixPath(KEFileSysGetTempFolder(nullptr)));
                  // Names without a folder come from it.
                  KEPathName name = KEFileSysGetTempPathName(nullptr, nullptr);
                  EXPECT_EQ(0, strncmp(KEUnixPath(name), folder.c_str(), folder.size()));
                  KEFileSysReleasePathName(nullptr, name);
                  // Null clears the setting and counts as success.
                  EXPECT_TRUE(KEFileSysSetTempFolder(nullptr, nullptr));
                  EXPECT_EQ(nullptr, KEFileSysGetTempFolder(nullptr));
              }));
    // The probe file is gone again: the folder is empty.
    EXPECT_EQ(0, rmdir(dir_.c_str()));
    // Made again so that TearDown still has a folder to remove.
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0700));
}

TEST_F(UnixFileSysTest, PathHelpers) {
    ASSERT_EQ(0, KECatchRaise([&] {
                  // A relative base without a folder part stands for the
                  // current folder.
                  EXPECT_EQ("", Take(KEUnixPathFromDIText("no-such-file", "base.pdf", false)));
                  EXPECT_EQ("rel", Take(KEUnixPathFromDIText("rel", nullptr, false)));
                  EXPECT_EQ(nullptr, KEUnixPathFromDIText(nullptr, "x", false));
                  EXPECT_EQ(".", Take(KEUnixDIPathFromPath("/", "/x.pdf")));
              }));
    KEFileSysItemProps props = {};
    props.size = 0;
    // The caller must fill in size before the call: 0 is refused, while 80 is accepted below.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KEUnixItemProps(P(dir_), &props));
    props.size = 80;
    EXPECT_EQ(0, KEUnixItemProps(P(dir_), &props));
    EXPECT_EQ(1, props.type);
    EXPECT_EQ(-1, props.folderSize);
    // A missing path's free space is that of its folder.
    EXPECT_GT(KEUnixFreeSpace64(P(In("missing"))), 0u);
    EXPECT_EQ(0u, KEUnixFreeSpace(nullptr));
    // An empty folder still gives an iterator, without an item.
    KEPathName item = reinterpret_cast<KEPathName>(1);
    // The item starts as a non-null marker, so finding null afterwards proves that the call stored
    // it. The iterator has to be ended even though it yielded nothing.
    KEFolderIterator it = KEUnixFolderFirst(P(dir_), nullptr, &item);
    ASSERT_NE(nullptr, it);
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(0, KEUnixFolderNext(it, nullptr, &item));
    KEUnixFolderEnd(it);
    // The platform form keeps the type and a copy of the path.
    _t_KEFileSysRec* fs = KEUnixFileSysGet();
    KEPlatformPath platform = nullptr;
    // 77 is an arbitrary type that has to come back unchanged in the record behind the opaque
    // handle.
    ASSERT_EQ(0, fs->procPlatformPath(P(dir_), 77, &platform));
    auto* record = reinterpret_cast<KEUnixPlatformPath*>(platform);
    EXPECT_EQ(77u, record->type);
    EXPECT_STREQ(dir_.c_str(), record->path);
    fs->procFreePlatformPath(platform);
}

}  // namespace
