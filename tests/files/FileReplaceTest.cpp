// Replacement files on the Unix file system: made private beside their
// target, given the target's permissions (or the umask's for a new file)
// and its name in one rename, followed through a link, removed when given
// up; and the trade of an open handle's file for the new one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/KEFileAPI.h"
#include "files/KEFileReplace.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

// Replaces files on disk through KEFileReplacement: Open makes a new file beside the target, the
// test fills it through File, and Commit renames it over the target. A replacement that goes out
// of scope without a successful Commit takes its file with it, which is why several tests close an
// inner scope before looking at the folder. Each test works in a temporary folder of its own,
// removed at TearDown, and the helpers read names, contents and modes with plain system calls
// rather than through the library.
class FileReplaceTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // mkdtemp writes the folder's final name over the X characters, so this must be a writable
        // array.
        char folder[] = "/tmp/sorvik-replace-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        dir_ = folder;
    }
    void TearDown() override {
        // FTW_DEPTH visits a folder's contents before the folder, as remove needs it empty, and
        // FTW_PHYS takes a link as itself, so the walk does not follow one out of the folder.
        nftw(
            dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
        LibraryTest::TearDown();
    }
    std::string In(const char* name) const { return dir_ + "/" + name; }
    // The result points into the string's own buffer, so the string must outlive its use and stay
    // unchanged.
    static KEPathName P(const std::string& path) { return reinterpret_cast<KEPathName>(const_cast<char*>(path.c_str())); }
    // readdir promises no order, so callers compare the whole list only when one name is expected
    // and otherwise count or search it.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    static void Write(const std::string& path, const std::string& bytes, mode_t mode) {
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
        // Set explicitly, because the mode fopen gives a new file depends on the umask.
        ASSERT_EQ(0, chmod(path.c_str(), mode));
    }
    static std::string Read(const std::string& path) {
        std::string bytes;
        if (FILE* in = fopen(path.c_str(), "rb")) {
            char buffer[256];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
            fclose(in);
        }
        return bytes;
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st;
        // The mask drops the file type bits and keeps the permissions. On failure the result has
        // bits outside 07777, so it matches no expected mode.
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    }
    // Writes bytes into the replacement's file.
    static void Fill(KEFileReplacement& replacement, const std::string& bytes) {
        ASSERT_EQ(0, KECatchRaise([&] {
            EXPECT_EQ(int32_t(bytes.size()), KEFileWrite(replacement.File(), bytes.data(), int32_t(bytes.size())));
        }));
    }

    std::string dir_;
};

TEST_F(FileReplaceTest, ReplacesOnlyOnceCommittedAndKeepsThePermissions) {
    const std::string target = In("doc.pdf");
    Write(target, "old bytes", 0640);
    {
        KEFileReplacement replacement;
        ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, replacement.Open(nullptr, P(target))); }));
        Fill(replacement, "new bytes, more of them");
        // Private and beside the target while it is written.
        ASSERT_EQ(2u, Names().size());
        for (const std::string& name : Names())
            if (name != "doc.pdf") EXPECT_EQ(0600u, ModeOf(In(name.c_str()))) << name;
        EXPECT_EQ("old bytes", Read(target));
        ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, replacement.Commit()); }));
        EXPECT_TRUE(replacement.Committed());
        EXPECT_EQ(0, replacement.Close());
    }
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, Names());
    EXPECT_EQ("new bytes, more of them", Read(target));
    EXPECT_EQ(0640u, ModeOf(target));
}

TEST_F(FileReplaceTest, GivenUpTheNewFileGoesAndTheTargetStays) {
    const std::string target = In("doc.pdf");
    Write(target, "old bytes", 0644);
    {
        KEFileReplacement replacement;
        ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, replacement.Open(nullptr, P(target))); }));
        Fill(replacement, "half a file");
    }
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, Names());
    EXPECT_EQ("old bytes", Read(target));
}

TEST_F(FileReplaceTest, ANewFileGetsWhatTheUmaskLeaves) {
    const std::string target = In("new.pdf");
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so it is saved here and put back right after
        // Commit.
        const mode_t saved = umask(mask);
        KEFileReplacement replacement;
        // Commit's success is 0, so the start value of -1 cannot pass for it.
        KEErrorCode committed = -1;
        ASSERT_EQ(0, KECatchRaise([&] {
            ASSERT_EQ(0, replacement.Open(nullptr, P(target)));
            committed = replacement.Commit();
        }));
        umask(saved);
        EXPECT_EQ(0, committed);
        // For the three masks this gives 0644, 0600 and 0664.
        EXPECT_EQ(0666u & ~mask, ModeOf(target));
        EXPECT_EQ(0, replacement.Close());
        // The next round needs the target absent again, or the new file would take the existing
        // file's permissions.
        ASSERT_EQ(0, unlink(target.c_str()));
    }
}

TEST_F(FileReplaceTest, ALinkedTargetIsReplacedWhereTheLinkLeads) {
    const std::string real = In("real.pdf"), link = In("link.pdf");
    Write(real, "old bytes", 0600);
    ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
    KEFileReplacement replacement;
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, replacement.Open(nullptr, P(link))); }));
    Fill(replacement, "new bytes");
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, replacement.Commit()); }));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the real file.
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("new bytes", Read(real));
    EXPECT_EQ(0600u, ModeOf(real));
}

TEST_F(FileReplaceTest, ARefusedRenameLeavesTheTargetAndSaysWhy) {
    // A folder where the file should go: the rename is refused with the
    // system's reason, and the new file goes when given up.
    const std::string target = In("folder");
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    {
        KEFileReplacement replacement;
        KEErrorCode committed = 0;
        ASSERT_EQ(0, KECatchRaise([&] {
            ASSERT_EQ(0, replacement.Open(nullptr, P(target)));
            committed = replacement.Commit();
        }));
        // Renaming a plain file onto a folder fails with EISDIR, and the library reports it as the
        // errno value added to its base.
        EXPECT_EQ(KE_ERR_ERRNO_BASE + EISDIR, committed);
        EXPECT_FALSE(replacement.Committed());
    }
    EXPECT_EQ(std::vector<std::string>{"folder"}, Names());
    // No folder to make the file in.
    KEFileReplacement nowhere;
    const std::string missing = In("missing/doc.pdf");
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(KE_ERR_ERRNO_BASE + ENOENT, nowhere.Open(nullptr, P(missing))); }));
    EXPECT_EQ(nullptr, nowhere.File());
}

TEST_F(FileReplaceTest, AnOpenHandleTakesOverTheNewFile) {
    const std::string target = In("doc.pdf");
    Write(target, "old bytes", 0644);
    KEFile holder = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
        ASSERT_EQ(0, KEFileSysOpenFile64(nullptr, P(target), KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE),
                                         &holder));
    }));
    KEFileReplacement replacement;
    ASSERT_EQ(0, KECatchRaise([&] {
        EXPECT_TRUE(KEFileCanTakeOverReplacement(holder, nullptr));
        ASSERT_EQ(0, replacement.Open(nullptr, P(target)));
    }));
    Fill(replacement, "the new file");
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, replacement.Commit()); }));
    // The trade comes after Commit, when the new file already has the target's name, so the holder
    // ends up on the file that the path leads to.
    EXPECT_TRUE(KEFileTakeOverReplacement(holder, replacement.File()));
    // The replacement's handle now holds the old file: closing it closes
    // that, and the holder reads and writes the new one.
    EXPECT_EQ(0, replacement.Close());
    ASSERT_EQ(0, KECatchRaise([&] {
        char bytes[32] = {};
        EXPECT_EQ(12, KEFileGetEOF64(holder));
        // The text has 12 bytes, so a request for 32 stops at the end of the file, and the zeroed
        // buffer ends the string.
        EXPECT_EQ(12u, KEFileReadAt(holder, 0, bytes, sizeof bytes, 0));
        EXPECT_EQ("the new file", std::string(bytes));
        EXPECT_EQ(5u, KEFileWriteAt(holder, 12, ", too", 5));
        EXPECT_EQ(0, KEFileClose(holder));
    }));
    // Reading by path finds 12 + 5 = 17 bytes, so the holder's write reached the file under the
    // target's name, not the old one.
    EXPECT_EQ("the new file, too", Read(target));
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, Names());
    // A handle open for reading only takes over nothing.
    KEFile reader = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
        ASSERT_EQ(0, KEFileSysOpenFile64(nullptr, P(target), KE_FILE_MODE_READ, &reader));
        EXPECT_FALSE(KEFileCanTakeOverReplacement(reader, nullptr));
        EXPECT_EQ(0, KEFileClose(reader));
    }));
}

}  // namespace
