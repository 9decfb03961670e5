// The RAM file system without spilling: names, open modes, sizes and
// positions, renaming and removal, temporary names and the memory limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixFileSys.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr KEFileMode kCreate = KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE;
constexpr KEFileMode kReadWrite = KE_FILE_MODE_READ | KE_FILE_MODE_WRITE;

// The terminating zero is left out, so Text("abc") holds exactly three bytes and compares equal to
// what Read returns.
Bytes Text(const char* text) { return Bytes(text, text + strlen(text)); }

class RamFileSysTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(0, KECatchRaise([&] { ram_ = KERamFileSysGet(); }));
    }
    // The path names go back before the base class tears down, because releasing them still goes
    // through the library. They are released with a null file system, the same argument Path
    // created them with.
    void TearDown() override {
        for (KEPathName path : paths_) KEFileSysReleasePathName(nullptr, path);
        LibraryTest::TearDown();
    }

    // Every path made here is kept in paths_ and released in TearDown, so a test can write
    // Path("x") inline as an argument and must not release it itself.
    KEPathName Path(const char* text) {
        KEPathName path = nullptr;
        EXPECT_EQ(0, KECatchRaise([&] { path = KEFileSysCreatePathName(nullptr, kKEAtomCstring, text, nullptr); }));
        paths_.push_back(path);
        return path;
    }

    // A failure can come back as a return value or as a raised error. Both are folded into one
    // code, the raised one first, so that tests can compare a single result.
    KEErrorCode Open(const char* name, KEFileMode mode, KEFile* file) {
        KEErrorCode result = 0;
        const KEErrorCode raised = KECatchRaise([&] { result = KEFileSysOpenFile(ram_, Path(name), mode, file); });
        return raised ? raised : result;
    }

    KEFile OpenOk(const char* name, KEFileMode mode) {
        KEFile file = nullptr;
        EXPECT_EQ(0, Open(name, mode, &file)) << name;
        return file;
    }

    // ASSERT_EQ only leaves the function it stands in: the inner one ends the lambda, the outer
    // one ends Write. After a failure the calling test therefore carries on, with the failure
    // recorded.
    static void Write(KEFile file, uint64_t at, const Bytes& data) {
        ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(data.size(), KEFileWriteAt(file, at, data.data(), data.size())); }));
    }

    // The count is an upper bound. The buffer shrinks to the bytes actually read, so a read that
    // meets the end of the file returns a shorter vector, and one that raises returns an empty one
    // besides recording the failure.
    static Bytes Read(KEFile file, uint64_t at, size_t count) {
        Bytes out(count);
        uint64_t got = 0;
        EXPECT_EQ(0, KECatchRaise([&] { got = KEFileReadAt(file, at, out.data(), count, 0); }));
        out.resize(got);
        return out;
    }

    static void Close(KEFile file) {
        ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, KEFileClose(file)); }));
    }

    _t_KEFileSysRec* ram_ = nullptr;
    std::vector<KEPathName> paths_;
};

TEST_F(RamFileSysTest, OpenCreatesCutsOrKeepsByMode) {
    ASSERT_EQ(536u, ram_->size);
    EXPECT_EQ(KEAtomFromString("Ram"), ram_->procFileSysName());
    // A non-null starting value shows that the failed open itself sets the handle to null.
    KEFile file = reinterpret_cast<KEFile>(1);
    EXPECT_EQ(KE_ERR_FILE_NOT_A_FOLDER, Open("x", KE_FILE_MODE_READ, &file));
    EXPECT_EQ(nullptr, file);

    file = OpenOk("x", kCreate);
    EXPECT_EQ(0, KEFileGetEOF64(file));
    Write(file, 0, Text("hello world"));
    Close(file);
    // Reopened without create: the bytes stay. Any path with the same last
    // component names the same file.
    file = OpenOk("/some/folder/x", kReadWrite);
    // Asking for 100 bytes and getting 11 checks the file's length as well as its contents.
    EXPECT_EQ(Text("hello world"), Read(file, 0, 100));
    Close(file);
    // Create cuts an existing file to empty, as on disk.
    file = OpenOk("x", kCreate);
    EXPECT_EQ(0, KEFileGetEOF64(file));
    Write(file, 0, Text("hi"));
    Close(file);
    file = OpenOk("x", KE_FILE_MODE_READ);
    // Had the earlier bytes survived the cut, this read would give "hillo world".
    EXPECT_EQ(Text("hi"), Read(file, 0, 100));
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, KEFileCloseAndRemove(file)); }));
    EXPECT_EQ(KE_ERR_FILE_NOT_A_FOLDER, Open("x", KE_FILE_MODE_READ, &file));
}

TEST_F(RamFileSysTest, BytesAcrossBlockBoundariesAndAtTheEnd) {
    KEFile file = OpenOk("b", kCreate);
    // Blocks are 8192 bytes, so the first two digits land at 8190 and 8191 and the other eight
    // open the next block. The end is then 8190 + 10 = 8200.
    Write(file, 8190, Text("0123456789"));
    EXPECT_EQ(8200, KEFileGetEOF64(file));
    EXPECT_EQ(Text("0123456789"), Read(file, 8190, 20));
    // On this writable handle a read at or past the end gives no bytes and no error. The read-only
    // handle in ModesAndThirtyTwoBitQueries raises instead.
    EXPECT_TRUE(Read(file, 8200, 5).empty());
    EXPECT_TRUE(Read(file, 9000, 5).empty());
    // The gap before the first write reads as zeros.
    EXPECT_EQ(Bytes(8190, 0), Read(file, 0, 8190));
    // A write covering several whole and partial blocks.
    Bytes big(3 * 8192 + 100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + 7);
    // The 24676 bytes from 4000 fill the last 4192 bytes of the first block, two whole blocks, and
    // 4100 bytes of the fourth, ending at 28676.
    Write(file, 4000, big);
    EXPECT_EQ(big, Read(file, 4000, big.size()));
    Close(file);
}

TEST_F(RamFileSysTest, ModesAndThirtyTwoBitQueries) {
    KEFile file = OpenOk("m", kCreate);
    Write(file, 0, Text("abc"));
    Close(file);
    file = OpenOk("m", KE_FILE_MODE_READ);
    const uint8_t byte = 'z';
    // Writing through a read-only handle is reported as a short write, not as a separate access
    // error.
    EXPECT_EQ(KE_ERR_FILE_SHORT_WRITE, KECatchRaise([&] { KEFileWriteAt(file, 0, &byte, 1); }));
    // A position past the end cannot be set without write mode ...
    uint8_t out = 0;
    EXPECT_EQ(KE_ERR_FILE_GENERAL, KECatchRaise([&] { KEFileReadAt(file, 10, &out, 1, 0); }));
    // ... while the size can.
    ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, int64_t(5) << 30); }));
    Close(file);

    // The record's procedures on their own.
    KEFileSysFile value = nullptr;
    // Called directly, the procedures hand their errors back as codes, so no KECatchRaise is
    // needed here. The value they open is closed with procClose, not KEFileClose.
    ASSERT_EQ(0, ram_->procOpen(Path("m"), kReadWrite, &value));
    uint32_t narrow = 0;
    uint64_t wide = 0;
    EXPECT_EQ(0x400A0019, ram_->procGetEOF(value, &narrow));
    ASSERT_EQ(0, ram_->procGetEOF64(value, &wide));
    EXPECT_EQ(uint64_t(5) << 30, wide);
    // The low 32 bits of this position are just 1, so a query that merely truncated it would
    // return a plausible wrong answer instead of the error expected next.
    ASSERT_EQ(0, ram_->procSetPos64(value, (uint64_t(4) << 30) + 1));
    EXPECT_EQ(0x400A0019, ram_->procGetPos(value, &narrow));
    KEErrorCode error = 1;
    uint8_t bytes[4] = {1, 1, 1, 1};
    // The result counts bytes, not items as fread does: two items of two bytes give 4. The ones
    // put in the buffer and in error beforehand show that the call overwrites both.
    EXPECT_EQ(4u, ram_->procRead(bytes, 2, 2, value, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(Bytes(4, 0), Bytes(bytes, bytes + 4));
    // With write mode, a position past the end extends the file.
    ASSERT_EQ(0, ram_->procSetPos64(value, (uint64_t(6) << 30)));
    ASSERT_EQ(0, ram_->procGetEOF64(value, &wide));
    EXPECT_EQ(uint64_t(6) << 30, wide);
    EXPECT_EQ(0, ram_->procClose(value));
    // A null file value.
    EXPECT_EQ(0x400A0011, ram_->procClose(nullptr));
    EXPECT_EQ(0x400A0011, ram_->procGetEOF64(nullptr, &wide));
    EXPECT_EQ(0x400A0011, ram_->procSetPos64(nullptr, 0));
    // Read and write return a byte count, so with a null file they return 0 and deliver the code
    // through the error pointer.
    EXPECT_EQ(0u, ram_->procWrite(bytes, 1, 1, nullptr, &error));
    EXPECT_EQ(0x400A0011, error);
    EXPECT_EQ(0u, ram_->procRead(bytes, 1, 1, nullptr, &error));
    EXPECT_EQ(0x400A0011, error);
    EXPECT_EQ(0, KEFileSysRemoveFile(ram_, Path("m")));
}

TEST_F(RamFileSysTest, CutAndGrownFilesReadZerosPastTheCut) {
    KEFile file = OpenOk("z", kCreate);
    Bytes data(20000, 0xAB);
    Write(file, 0, data);
    // The cut falls inside the first of three blocks. Bytes 100 to 8191 share a block with kept
    // data, so they have to read as zeros after the regrowth just like the two blocks behind them.
    ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, 100); }));
    ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, 20000); }));
    Bytes expected(20000, 0);
    std::fill(expected.begin(), expected.begin() + 100, 0xAB);
    EXPECT_EQ(expected, Read(file, 0, 30000));
    Close(file);
    EXPECT_EQ(0, KEFileSysRemoveFile(ram_, Path("z")));
}

TEST_F(RamFileSysTest, RemovedAndDisplacedFilesLiveUntilTheirLastClose) {
    KEFile a = OpenOk("a", kCreate);
    Write(a, 0, Text("AAAA"));
    Close(a);
    KEFile b = OpenOk("b", kCreate);
    Write(b, 0, Text("BB"));
    // Renaming a over b: the name b now means the former a, and the open
    // handle on the former b keeps its file.
    EXPECT_EQ(0, ram_->procRename(nullptr, Path("a"), Path("b")));
    KEFile probe = nullptr;
    EXPECT_EQ(KE_ERR_FILE_NOT_A_FOLDER, Open("a", KE_FILE_MODE_READ, &probe));
    KEFile renamed = OpenOk("b", KE_FILE_MODE_READ);
    EXPECT_EQ(Text("AAAA"), Read(renamed, 0, 10));
    EXPECT_EQ(Text("BB"), Read(b, 0, 10));
    Write(b, 2, Text("CC"));
    EXPECT_EQ(Text("BBCC"), Read(b, 0, 10));
    Close(b);
    Close(renamed);
    // Only the last component counts, so this renames b to itself. The file must not be displaced
    // by its own rename; the read of "AAAADD" further down shows that its bytes survived.
    EXPECT_EQ(0, ram_->procRename(nullptr, Path("b"), Path("/else/b")));
    EXPECT_EQ(KE_ERR_FILE_NOT_A_FOLDER, ram_->procRename(nullptr, Path("a"), Path("c")));

    // Removing a file with an open handle: the name is gone at once, the
    // file with the handle's close.
    KEFile open = OpenOk("b", kReadWrite);
    EXPECT_EQ(0, KEFileSysRemoveFile(ram_, Path("b")));
    EXPECT_EQ(KE_ERR_FILE_NOT_A_FOLDER, Open("b", KE_FILE_MODE_READ, &probe));
    EXPECT_EQ(KE_ERR_FILE_NOT_A_FOLDER, KEFileSysRemoveFile(ram_, Path("b")));
    Write(open, 4, Text("DD"));
    EXPECT_EQ(Text("AAAADD"), Read(open, 0, 10));
    Close(open);
    // A new file under the name starts empty.
    KEFile fresh = OpenOk("b", kCreate);
    EXPECT_EQ(0, KEFileGetEOF64(fresh));
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, KEFileCloseAndRemove(fresh)); }));
}

TEST_F(RamFileSysTest, PathProceduresForwardToTheDefaultFileSystem) {
    // The folders differ but the last components match, which is enough to be the same file here.
    EXPECT_EQ(1, ram_->procSameFile(nullptr, Path("/one/x"), Path("/two/x")));
    EXPECT_EQ(0, ram_->procSameFile(nullptr, Path("/one/x"), Path("/one/y")));
    char name[64] = "";
    EXPECT_EQ(0, ram_->procFileName(Path("/f/name.pdf"), name, sizeof name));
    EXPECT_STREQ("name.pdf", name);
    char* display = ram_->procDisplayString(Path("/f/display.pdf"));
    ASSERT_NE(nullptr, display);
    EXPECT_STREQ("display.pdf", display);
    KEMemFree(display);
    KEPathName copy = ram_->procCopyPath(Path("/f/copy"));
    EXPECT_STREQ("/f/copy", KEUnixPath(copy));
    ram_->procDisposePath(copy);

    // Temporary names count up in eight upper-case hexadecimal digits, in
    // "." for a folder given (its name has no '/'), at the root without.
    KEPathName first = ram_->procTempPath(Path("/tmp/folder"));
    KEPathName second = ram_->procTempPath(Path("/tmp/folder"));
    KEPathName third = ram_->procTempPath(nullptr);
    const std::string a = KEUnixPath(first), b = KEUnixPath(second), c = KEUnixPath(third);
    ram_->procDisposePath(first);
    ram_->procDisposePath(second);
    ram_->procDisposePath(third);
    // Two characters of "./", four of "Tams" and eight digits make 14. The digits start at offset
    // 6 here, but at 5 in the name at the root, which has no dot.
    ASSERT_EQ(14u, a.size());
    EXPECT_EQ("./Tams", a.substr(0, 6));
    EXPECT_EQ("./Tams", b.substr(0, 6));
    EXPECT_EQ("/Tams", c.substr(0, 5));
    const unsigned long n1 = strtoul(a.c_str() + 6, nullptr, 16);
    EXPECT_EQ(n1 + 1, strtoul(b.c_str() + 6, nullptr, 16));
    EXPECT_EQ(n1 + 2, strtoul(c.c_str() + 5, nullptr, 16));
    // strtoul accepts lower-case digits too, so the case needs its own check.
    for (char ch : a.substr(6)) EXPECT_TRUE(isdigit(ch) || (ch >= 'A' && ch <= 'F')) << a;

    // Temporary files through the temporary file system.
    KEFileSysSetTempFileSys(ram_);
    KEFile temp = nullptr;
    KEPathName tempPath = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
                  ASSERT_EQ(0, KEFileOpenNewTemp(KEFileSysGetTempFileSys(), nullptr, kCreate, &temp, &tempPath));
              }));
    Write(temp, 0, Text("temporary"));
    EXPECT_EQ(Text("temporary"), Read(temp, 0, 20));
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, KEFileCloseAndRemove(temp)); }));
    // The path from KEFileOpenNewTemp is the caller's to release, even though the file it named is
    // already removed. It is not in paths_, so TearDown would not do it.
    KEFileSysReleasePathName(ram_, tempPath);
    KEFileSysSetTempFileSys(KEFileSysGetDefault());
}

TEST_F(RamFileSysTest, TheClientsMemoryLimitStays) {
    KERamFileSysStats stats;
    KERamFileSysGetStats(&stats);
    EXPECT_EQ(4096, stats.limit);
    struct Case {
        int32_t kibibytes;
        int32_t blocks;
    };
    // The limit is given in KiB and kept in whole 8 KiB blocks, rounded down: 7 gives 0, and 32767
    // / 8 = 4095.875 gives 4095. The last case also sets the value that the refused call below
    // must leave alone.
    for (const Case& c : {Case{7, 0}, Case{8, 1}, Case{80, 10}, Case{0, 0}, Case{32767, 4095}}) {
        ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(c.kibibytes); }));
        // Looking the file system up again does not undo it.
        ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysGet(); }));
        KERamFileSysGetStats(&stats);
        EXPECT_EQ(c.blocks, stats.limit) << c.kibibytes;
    }
    // A negative limit raises and changes nothing, so the stats still show 4095 blocks.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KERamFileSysSetMemoryLimit(-8); }));
    KERamFileSysGetStats(&stats);
    EXPECT_EQ(4095, stats.limit);
}

}  // namespace
