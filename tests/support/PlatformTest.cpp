// Platform entries: permissions of data files set through a descriptor
// without touching the process's file-creation mask, and the trivial
// entries of this platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/KEPlatform.h"
#include "tests/LibraryFixture.h"

namespace {

// Gives each test a fresh folder holding one empty file, so that modes can be changed freely.
class Platform : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/sorvik_platformXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        folder_ = folder;
        file_ = folder_ + "/data";
        const int fd = open(file_.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // rmdir removes only an empty folder, so the entries go first. Where a test made no link, the
    // first unlink just fails.
    void TearDown() override {
        unlink((folder_ + "/link").c_str());
        unlink(file_.c_str());
        rmdir(folder_.c_str());
        LibraryTest::TearDown();
    }
    // Uses lstat so that a link would report its own mode and not its target's. The mask drops the
    // file type bits.
    mode_t Mode(const std::string& path) {
        struct stat info;
        EXPECT_EQ(0, lstat(path.c_str(), &info));
        return info.st_mode & 07777;
    }
    std::string folder_;
    std::string file_;
};

// umask can be read only by setting it, so a second call puts the old value back at once.
mode_t CurrentMask() {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

TEST_F(Platform, PermissionsFollowTheMaskWithoutExecuteBits) {
    const mode_t mask = CurrentMask();
    // Starts with all the execute bits set, so the call has to clear them.
    ASSERT_EQ(0, chmod(file_.c_str(), 0777));
    EXPECT_EQ(1, KEFileSetPermissionsByUmask(nullptr, file_.c_str(), 1));
    // A last argument of 1 asks for read-only and 0 for read and write. With a mask of 022 the
    // results are 0444 and 0644.
    EXPECT_EQ(0444 & ~mask, Mode(file_));
    EXPECT_EQ(1, KEFileSetPermissionsByUmask(nullptr, file_.c_str(), 0));
    EXPECT_EQ(0666 & ~mask, Mode(file_));
    EXPECT_EQ(mask, CurrentMask()) << "the process mask is untouched";
}

TEST_F(Platform, PermissionsRefuseLinksFoldersAndNull) {
    const std::string link = folder_ + "/link";
    ASSERT_EQ(0, symlink(file_.c_str(), link.c_str()));
    ASSERT_EQ(0, chmod(file_.c_str(), 0600));
    EXPECT_EQ(0, KEFileSetPermissionsByUmask(nullptr, link.c_str(), 0));
    EXPECT_EQ(0600u, Mode(file_)) << "the link was not followed";
    const mode_t folderMode = Mode(folder_);
    EXPECT_EQ(0, KEFileSetPermissionsByUmask(nullptr, folder_.c_str(), 1));
    EXPECT_EQ(folderMode, Mode(folder_));
    EXPECT_EQ(0, KEFileSetPermissionsByUmask(nullptr, nullptr, 1));
    EXPECT_EQ(0, KEFileSetPermissionsByUmask(nullptr, (folder_ + "/missing").c_str(), 1));
}

TEST_F(Platform, TrivialEntries) {
    EXPECT_EQ(nullptr, KEPlatformStub84());
    EXPECT_EQ(nullptr, KEPlatformStub88());
    EXPECT_EQ(nullptr, KEPlatformPathGetCString(nullptr));
    EXPECT_EQ(0x000B0000u, KEGetSupportVersion());
    // These two calls have no result to compare; the test only needs them to return.
    KEMemFreeIfSet(nullptr);
    KEPlatformTerm();
}

}  // namespace
