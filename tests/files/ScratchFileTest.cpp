// Scratch files: new files that no name leads to, on the Unix file system
// (made without a name, or under one removed at once where the file system
// refuses that) and in the RAM file system. What they hold reads back
// through the handle, a reopen keeps it, and nothing of them is left in any
// folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/KEFileAPI.h"
#include "files/KEFileDesc.h"
#include "files/KEFileSysAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

class ScratchFileTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        char folder[] = "/tmp/sorvik-scratch-unit-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        dir_ = folder;
        if (const char* tmp = getenv("TMPDIR")) savedTmp_ = tmp, hadTmp_ = true;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        KEUnixScratchAvoidTmpfile(false);
        if (hadTmp_)
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        for (const std::string& name : Names()) unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
        LibraryTest::TearDown();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(dir_.c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }
    // Every byte the file holds on disk, read past the library.
    static std::string OnDisk(KEFile file) {
        KEFileSysFile value = nullptr;
        KEFileSys fs = nullptr;
        if (!KEFileGetFileSysFile(file, &value, &fs)) return "";
        const int fd = KEUnixDescriptor(value);
        std::string bytes;
        char chunk[4096];
        ssize_t got;
        off_t at = 0;
        while ((got = pread(fd, chunk, sizeof chunk, at)) > 0) bytes.append(chunk, size_t(got)), at += got;
        return bytes;
    }

    std::string dir_;
    std::string savedTmp_;
    bool hadTmp_ = false;
};

std::string Marked(size_t length) {
    std::string text;
    while (text.size() < length) text += "SCRATCH-PLAINTEXT-" + std::to_string(text.size()) + " ";
    text.resize(length);
    return text;
}

TEST_F(ScratchFileTest, OnDiskNothingIsNamedAndNothingIsInTheClear) {
    for (const bool avoidTmpfile : {false, true}) {
        SCOPED_TRACE(avoidTmpfile ? "named, then removed" : "without a name");
        KEUnixScratchAvoidTmpfile(avoidTmpfile);
        KEFile file = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, KEFileOpenScratch(nullptr, &file)); }));
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(KEUnixFileSysGet(), KEFileGetFileSys(file));
        EXPECT_EQ(nullptr, KEFileGetPathName(file));
        EXPECT_TRUE(Names().empty());
        KEFileSysFile value = nullptr;
        ASSERT_TRUE(KEFileGetFileSysFile(file, &value, nullptr));
        struct stat info = {};
        ASSERT_EQ(0, fstat(KEUnixDescriptor(value), &info));
        EXPECT_EQ(0u, info.st_nlink);
        EXPECT_EQ(0600u, info.st_mode & 0777);

        const std::string text = Marked(20000);
        ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(text.size(), KEFileWriteAt(file, 0, text.data(), text.size())); }));
        ASSERT_EQ(0, KECatchRaise([&] { KEFileFlush(file); }));
        EXPECT_EQ(std::string::npos, OnDisk(file).find("SCRATCH-PLAINTEXT"));
        // A reopen, narrower and back, keeps the descriptor and the data.
        EXPECT_EQ(0, KEFileReopen(file, KE_FILE_MODE_READ));
        std::string back(text.size(), '\0');
        ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(text.size(), KEFileReadAt(file, 0, back.data(), back.size(), 0)); }));
        EXPECT_EQ(text, back);
        EXPECT_EQ(0, KEFileReopen(file, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE)));
        ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(4u, KEFileWriteAt(file, 0, "more", 4)); }));
        // It cannot be given a name.
        const std::string target = dir_ + "/named.bin";
        KEPathName name = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] { name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, target.c_str(), nullptr); }));
        EXPECT_NE(0, KEFileRename(file, name));
        KEFileSysReleasePathName(nullptr, name);
        EXPECT_TRUE(Names().empty());
        // Closing it, with or without removal, is all it takes.
        EXPECT_EQ(0, KEFileCloseAndRemove(file));
        EXPECT_TRUE(Names().empty());
    }
}

TEST_F(ScratchFileTest, InTheRamFileSystem) {
    KEFileSys ram = KERamFileSysGet();
    tams::ke::File file;
    ASSERT_EQ(0, KECatchRaise([&] { file = tams::ke::File::NewScratch(ram); }));
    EXPECT_EQ(ram, KEFileGetFileSys(file.GetKEFile()));
    EXPECT_EQ(nullptr, file->GetPathName().get());
    const std::string text = Marked(3 * kKERamBlockSize + 5);
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_EQ(text.size(), KEFileWriteAt(file.GetKEFile(), 0, text.data(), text.size()));
              }));
    EXPECT_EQ(0, KEFileReopen(file.GetKEFile(), KE_FILE_MODE_READ));
    std::string back(text.size(), '\0');
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_EQ(text.size(), KEFileReadAt(file.GetKEFile(), 0, back.data(), back.size(), 0));
              }));
    EXPECT_EQ(text, back);
    // Copies share the one file; it goes with the last.
    tams::ke::File copy = file;
    file = tams::ke::File();
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(int64_t(text.size()), KEFileGetEOF64(copy.GetKEFile())); }));
    copy = tams::ke::File();
    EXPECT_TRUE(Names().empty());
}

TEST_F(ScratchFileTest, RefusedWhereNoFileCanBeMade) {
    // Another file system has no scratch files; a missing folder gives no
    // file.
    _t_KEFileSysRec other = {};
    other.size = sizeof other;
    KEFile file = nullptr;
    EXPECT_EQ(0, KECatchRaise([&] { EXPECT_EQ(KE_ERR_BAD_PARAMETER, KEFileOpenScratch(&other, &file)); }));
    EXPECT_EQ(nullptr, file);
    setenv("TMPDIR", "/nonexistent-sorvik-folder/inside", 1);
    for (const bool avoidTmpfile : {false, true}) {
        KEUnixScratchAvoidTmpfile(avoidTmpfile);
        int fd = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(0, KECatchRaise([&] { fd = KEUnixOpenScratchFile(nullptr); }));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(-1, fd);
    }
}

}  // namespace
