// The content emitter's output stream: size rules, spilling into an
// encrypted temporary file, seeking and overwriting across windows, readers,
// removal of the spill file, and failures of memory and disk.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "files/KEUnixFileSys.h"
#include "include/KEErrors.h"
#include "include/KEFileSys.h"
#include "pde/content/PEStm.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/files/FakeFileSys.h"
#include "tests/files/RefusingAllocatorNode.h"

namespace {

// Readable text that must never show on disk.
std::string Marked(size_t length, size_t seed = 0) {
    // Each marker is 17 bytes long, so marker i starts at offset 17 * i. The running number makes
    // any two places in the text differ, so data put back at a wrong offset shows up in a
    // comparison.
    std::string text;
    char line[32];
    for (size_t i = 0; text.size() < length; ++i) {
        snprintf(line, sizeof line, "CONTENT-%08zu;", seed * 1000000 + i);
        text += line;
    }
    // The loop overshoots by up to one marker and the cut makes the length exact: for 100 bytes it
    // builds 6 markers, 102 bytes, and drops the last two.
    text.resize(length);
    return text;
}

// Everything a reader of the stream delivers.
std::string ReadAll(PEStm stm) {
    std::string all;
    KEStm reader = PEStmOpenReader(stm);
    // A piece of 1000 bytes does not divide the 4096-byte steps used by many tests, so some
    // requests start in one window and end in the next.
    char piece[1000];
    for (;;) {
        const int32_t got = KEStmRead(piece, 1, sizeof piece, reader);
        if (got <= 0) break;
        all.append(piece, size_t(got));
    }
    // The reader holds the stream alive on its own, so a reader left open here would keep the
    // spill file in the folder after the test releases its stream.
    KEStmClose(reader);
    return all;
}

// A client file system serving as the temporary-file system, whose disk
// fills up after a budget of bytes.
namespace diskfull {

// Bytes the disk still accepts, counted down by each write. The failing-disk test sets it anew for
// every case, since it is shared by the whole process.
inline uint64_t g_budget = UINT64_MAX;
// Not reset between cases, so each temporary name made in one process is different.
inline int g_names = 0;

inline KEPathName TempPath(KEPathName) {
    char name[32];
    snprintf(name, sizeof name, "spill-%d", ++g_names);
    return reinterpret_cast<KEPathName>(strdup(name));
}
inline uint32_t Write(const void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    // The budget is counted in bytes but the caller writes in items, hence the division, with
    // items of size zero kept out of it. With one-byte items and a budget of 5000, a write of 4096
    // passes whole and the next is cut to 904.
    const uint64_t fits = item ? g_budget / item : count;
    const uint32_t allowed = uint32_t(std::min<uint64_t>(count, fits));
    g_budget -= uint64_t(allowed) * item;
    // Only the count that fits is passed on, so a full disk appears to the caller as a short write
    // and not as an error code set here.
    return fakefs::WriteProc(buffer, item, allowed, file, error);
}

}  // namespace diskfull

// Releases the stream on every way out of a test body.
struct Owned {
    // PEStmRecNew stores the stream here directly, so when a later call in the same guarded block
    // raises, the destructor still finds it. A test that releases early must set this to null to
    // avoid a second release.
    PEStm stm = nullptr;
    ~Owned() { PEStmRecRelease(stm); }
};

// Gives every test a fresh, empty directory as the library's temporary folder, so that Files()
// directly answers whether a spill file exists at that moment.
class PEStmTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        strcpy(dir_, "/tmp/sorvik-pestm-XXXXXX");
        // mkdtemp overwrites the six X characters in place, which is why the template is first
        // copied into the member array.
        ASSERT_NE(nullptr, mkdtemp(dir_));
        UseFolder(dir_);
    }
    void TearDown() override {
        // The library is shut down while its temporary folder still exists. What a failed test
        // left behind is unlinked next, because rmdir accepts only an empty directory.
        LibraryTest::TearDown();
        for (const std::string& name : Files()) unlink((std::string(dir_) + "/" + name).c_str());
        rmdir(dir_);
    }
    // SetUp calls this for the usual folder, and a test may call it again to send later spill
    // files elsewhere. A failed ASSERT inside the lambda leaves only the lambda, not the calling
    // test.
    static void UseFolder(const char* folder) {
        ASSERT_EQ(0, KECatchRaise([&] {
                      KEPathName path = KEFileSysCreatePathName(nullptr, kKEAtomCstring, folder, nullptr);
                      ASSERT_TRUE(KEFileSysSetTempFolder(nullptr, path));
                      KEFileSysReleasePathName(nullptr, path);
                  }));
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(dir_)) {
            // Names starting with a dot are skipped; otherwise "." and ".." would make an empty
            // folder look as if it held two files.
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }
    // The bytes of every file in the folder, read past the library.
    std::string OnDisk() const {
        std::string all;
        for (const std::string& name : Files()) {
            const int fd = open((std::string(dir_) + "/" + name).c_str(), O_RDONLY);
            char piece[4096];
            for (ssize_t got; fd >= 0 && (got = read(fd, piece, sizeof piece)) > 0;) all.append(piece, size_t(got));
            if (fd >= 0) close(fd);
        }
        return all;
    }

    char dir_[64];
};

TEST_F(PEStmTest, SizeRules) {
    // The step is the growth rounded up to a multiple of 4096, and the limit is then rounded up to
    // whole steps. For the first row 51200 is 12.5 pages, giving 13 * 4096 = 53248, and 102400
    // needs two such steps, 106496.
    struct Case {
        int32_t limit, growth;
        // 1 is the state of a limited stream that still fits in memory, 3 that of a stream created
        // with a negative limit.
        uint16_t mode;
        int32_t step, memoryLimit;
    } const cases[] = {
        {102400, 51200, 1, 53248, 106496},            // the emitter's values: two steps
        {0x20000, 0, 1, 4096, 0x20000},               // the default stream
        {1, -5, 1, 4096, 4096},                       // negative growth: the default step
        {-1, 0, 3, 0x8000, 0x7FFFFFFF},               // unbounded, default step
        {-1, 51200, 3, 53248, 0x7FFFFFFF},            // unbounded, the larger step
        {0x7FFFFFF0, 4096, 1, 4096, 0x7FFFF000},      // rounding up would overflow
        {100, 0x7FFFFFFF, 1, 0x40000000, 0x40000000}, // huge growth stays in range
    };
    for (const Case& c : cases) {
        Owned owned;
        ASSERT_EQ(0, KECatchRaise([&] { PEStmRecNew(&owned.stm, c.limit, c.growth); }));
        EXPECT_EQ(c.mode, owned.stm->mode) << c.limit << "/" << c.growth;
        EXPECT_EQ(c.step, owned.stm->growth) << c.limit << "/" << c.growth;
        EXPECT_EQ(c.memoryLimit, owned.stm->memoryLimit) << c.limit << "/" << c.growth;
        // Creating a stream settles only its sizes; no buffer is taken before something is
        // written.
        EXPECT_EQ(nullptr, owned.stm->buffer);
    }
}

TEST_F(PEStmTest, SpillsPastTheLimitIntoAnEncryptedFileRemovedOnDestroy) {
    // One byte more than the memory limit of 106496 that these two sizes produce, so the first
    // write fills memory exactly and the second one has to spill.
    const std::string data = Marked(106497);
    Owned owned;
    ASSERT_EQ(0, KECatchRaise([&] {
                  PEStmRecNew(&owned.stm, 102400, 51200);
                  EXPECT_EQ(106496u, PEStmWrite(owned.stm, data.data(), 106496));
              }));
    // Two full steps stay in memory.
    EXPECT_EQ(PEStmRec::kMemory, owned.stm->mode);
    EXPECT_EQ(nullptr, owned.stm->spillFile);
    EXPECT_EQ(106496, owned.stm->capacity);
    EXPECT_TRUE(Files().empty());
    // One more byte moves everything into the file.
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(1u, PEStmWrite(owned.stm, data.data() + 106496, 1)); }));
    EXPECT_EQ(PEStmRec::kSpilled, owned.stm->mode);
    EXPECT_NE(nullptr, owned.stm->spillFile);
    // The window now begins where the flushed data ends. windowEnd counts from windowStart, so the
    // position is 106496 + 1 = 106497, which is what Tell and GetSize must report below.
    EXPECT_EQ(106496, owned.stm->windowStart);
    EXPECT_EQ(1, owned.stm->windowEnd);
    EXPECT_EQ(1u, Files().size());
    std::string read;
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_EQ(106497u, PEStmTell(owned.stm));
                  EXPECT_EQ(106497u, PEStmGetSize(owned.stm));
                  read = ReadAll(owned.stm);
              }));
    // Compared inside EXPECT_TRUE so that a failure prints the length and not two texts of 100 KB.
    // The marker searched for next lies at offset 1700, well inside the part already flushed to
    // the file.
    EXPECT_TRUE(read == data) << read.size();
    // The data on disk is not the content in the clear.
    EXPECT_EQ(std::string::npos, OnDisk().find("CONTENT-00000100;"));
    // Released by hand because the folder must be checked while the test still runs; the null
    // keeps Owned from releasing the stream again.
    PEStmRecRelease(owned.stm);
    owned.stm = nullptr;
    EXPECT_TRUE(Files().empty());
}

TEST_F(PEStmTest, UnboundedStreamNeverSpills) {
    const std::string data = Marked(300000);
    Owned owned;
    std::string read;
    ASSERT_EQ(0, KECatchRaise([&] {
                  PEStmRecNew(&owned.stm, -1, 0);
                  // 300000 bytes need more than nine of the default 0x8000 steps. As 7000 does not
                  // divide a step, writes also straddle the places where the buffer has to grow.
                  for (size_t at = 0; at < data.size(); at += 7000)
                      PEStmWrite(owned.stm, data.data() + at, std::min<size_t>(7000, data.size() - at));
                  read = ReadAll(owned.stm);
              }));
    EXPECT_EQ(PEStmRec::kUnbounded, owned.stm->mode);
    EXPECT_EQ(nullptr, owned.stm->spillFile);
    EXPECT_TRUE(Files().empty());
    EXPECT_TRUE(read == data);
}

TEST_F(PEStmTest, SeekAndOverwriteInMemory) {
    Owned owned;
    ASSERT_EQ(0, KECatchRaise([&] {
                  PEStmRecNew(&owned.stm, 102400, 51200);
                  PEStmWrite(owned.stm, "0123456789", 10);
                  // Overwriting two bytes at 4 moves the position to 6 but leaves the size at 10:
                  // a write in the middle does not cut off what follows.
                  PEStmSeek(owned.stm, 4);
                  EXPECT_EQ(4u, PEStmTell(owned.stm));
                  PEStmWrite(owned.stm, "XY", 2);
                  EXPECT_EQ(6u, PEStmTell(owned.stm));
                  EXPECT_EQ(10u, PEStmGetSize(owned.stm));
                  // Past the end stops at the end.
                  PEStmSeek(owned.stm, 1000);
                  EXPECT_EQ(10u, PEStmTell(owned.stm));
                  // Null data writes zeros.
                  PEStmWrite(owned.stm, nullptr, 2);
                  // The length 12 is given because the literal contains zero bytes. The stream
                  // stands at its end here, yet the reader delivers from byte 0, so reading does
                  // not depend on the write position.
                  EXPECT_EQ(std::string("0123XY6789\0\0", 12), ReadAll(owned.stm));
              }));
}

// Writes, seeks, reads and size changes against a plain string, with small
// windows so that the file is crossed many times.
TEST_F(PEStmTest, SpilledStreamMatchesAModel) {
    // The limits 0 and 8192 both force a spill at different points, while -1 stays in memory, so
    // one script covers the file and the growing buffer alike.
    for (const int32_t limit : {0, 8192, -1}) {
        SCOPED_TRACE(limit);
        std::string model;
        // The position the stream should have. Each helper moves it exactly as the stream moves
        // its own, so an uneven step shows in the next comparison.
        uint64_t at = 0;
        Owned owned;
        const std::string data = Marked(40000, 7);
        auto write = [&](size_t from, size_t n) {
            EXPECT_EQ(n, PEStmWrite(owned.stm, data.data() + from, n));
            // The model must grow before the replacement: at 29990 a write of 20 bytes overwrites
            // ten and appends ten, taking the size from 30000 to 30010.
            if (model.size() < at + n) model.resize(at + n);
            model.replace(at, n, data, from, n);
            at += n;
        };
        auto seek = [&](uint64_t p) {
            PEStmSeek(owned.stm, p);
            at = std::min<uint64_t>(p, model.size());
            EXPECT_EQ(at, PEStmTell(owned.stm));
        };
        auto read = [&](size_t n) {
            std::string got(n, '?');
            // Shrinking to the returned count makes a short read visible. At the very end substr
            // gives an empty string, which matches a read of nothing; it would throw only if the
            // position were past the end.
            got.resize(PEStmRead(owned.stm, got.data(), n));
            EXPECT_EQ(model.substr(at, n), got) << "at " << at;
            at += got.size();
        };
        ASSERT_EQ(0, KECatchRaise([&] {
                      PEStmRecNew(&owned.stm, limit, 4096);
                      write(0, 30000);   // several windows
                      seek(5000);        // back into a flushed window
                      // Covers offsets 5000 to 14000 and so passes 8192, a multiple of both the
                      // step and the larger limit.
                      write(100, 9000);  // overwrite across window borders
                      EXPECT_EQ(30000u, PEStmGetSize(owned.stm));
                      seek(1);
                      read(12000);       // across windows, the dirty one included
                      seek(29990);
                      write(0, 20);      // grows past the old end
                      seek(100000);      // stops at the end
                      read(10);          // nothing left
                      PEStmSetSize(owned.stm, 12345);
                      model.resize(12345);
                      // Keeps the model's position inside the shortened text. The stream's own
                      // position is not compared until the next seek.
                      at = std::min<uint64_t>(at, 12345);
                      EXPECT_EQ(12345u, PEStmGetSize(owned.stm));
                      // Growing again must expose 7655 zero bytes, not the old content that lay
                      // there before the cut at 12345. The read at 12000 below checks both sides:
                      // 345 kept bytes, then 655 zeros.
                      PEStmSetSize(owned.stm, 20000);
                      model.resize(20000, '\0');
                      EXPECT_EQ(20000u, PEStmGetSize(owned.stm));
                      seek(12000);
                      read(1000);
                      EXPECT_TRUE(ReadAll(owned.stm) == model);
                  }));
        if (limit >= 0) EXPECT_EQ(PEStmRec::kSpilled, owned.stm->mode);
    }
}

TEST_F(PEStmTest, ReaderKeepsTheStreamAlive) {
    // 100 bytes fit the first 4096-byte step and stay in memory, 20000 do not, so the reader is
    // tried on both kinds of storage.
    for (const int32_t size : {100, 20000}) {
        PEStm stm = nullptr;
        KEStm reader = nullptr;
        const std::string data = Marked(size_t(size));
        ASSERT_EQ(0, KECatchRaise([&] {
                      PEStmRecNew(&stm, 0, 4096);
                      PEStmWrite(stm, data.data(), data.size());
                      reader = PEStmOpenReader(stm);
                  }));
        // The caller's reference goes before anything has been read; from here only the reader
        // keeps the data, and closing it must also remove the spill file.
        PEStmRecRelease(stm);
        // Asks for ten bytes more than were written, so a reader running past the end would give a
        // longer string.
        std::string got(data.size() + 10, '?');
        got.resize(size_t(KEStmRead(got.data(), 1, int32_t(got.size()), reader)));
        KEStmClose(reader);
        EXPECT_TRUE(got == data) << size;
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(PEStmTest, FailingTemporaryFolderRaisesCleanly) {
    // A temporary folder that disappears: no file can be made in it.
    const std::string gone = std::string(dir_) + "/gone";
    const std::string inner = gone + "/inner";
    ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
    ASSERT_EQ(0, mkdir(inner.c_str(), 0700));
    // The folder is set while it still exists, and removed only afterwards, so the failure appears
    // when the spill file is made and not in this call.
    UseFolder(inner.c_str());
    ASSERT_EQ(0, rmdir(inner.c_str()));
    ASSERT_EQ(0, rmdir(gone.c_str()));
    Owned owned;
    const std::string data = Marked(5000);
    const KEErrorCode code = KECatchRaise([&] {
        PEStmRecNew(&owned.stm, 0, 4096);
        PEStmWrite(owned.stm, data.data(), data.size());
    });
    EXPECT_EQ(KE_ERR_FILE_BAD_HANDLE, code);
    EXPECT_EQ(nullptr, owned.stm->spillFile);
    // What was written before the failure is still there.
    std::string read;
    EXPECT_EQ(0, KECatchRaise([&] { read = ReadAll(owned.stm); }));
    // The first 4096 bytes were already in the buffer when the spill failed; the remaining 904
    // were not taken.
    EXPECT_EQ(data.substr(0, 4096), read);
}

TEST_F(PEStmTest, FailingDiskOfTheTemporaryFileSystemRaisesCleanly) {
    _t_KEFileSysRec record = fakefs::Record(true);
    record.procTempPath = diskfull::TempPath;
    record.procWrite = diskfull::Write;
    const std::string data = Marked(20000);
    struct Case {
        KEFileMode failOpenMode;
        // 5000 bytes let the file be created and partly written before the disk is full, since
        // 20000 bytes have to go through it.
        uint64_t budget;
        KEErrorCode expected;
    } const cases[] = {
        {KE_FILE_MODE_CREATE, UINT64_MAX, 0x40780002},  // the open's own error
        {0, 5000, KE_ERR_FILE_BAD_HANDLE},              // the disk fills up
        {0, UINT64_MAX, 0},                             // a working disk
    };
    for (const Case& c : cases) {
        fakefs::Reset();
        fakefs::S().failOpenMode = c.failOpenMode;
        diskfull::g_budget = c.budget;
        KEFileSysSetTempFileSys(&record);
        Owned owned;
        std::string read;
        const KEErrorCode code = KECatchRaise([&] {
            PEStmRecNew(&owned.stm, 0, 4096);
            PEStmWrite(owned.stm, data.data(), data.size());
            // Reached only if the write went through, which is why the text is compared only when
            // no error was raised.
            read = ReadAll(owned.stm);
        });
        EXPECT_EQ(c.expected, code) << std::hex << code;
        if (!code) EXPECT_TRUE(read == data);
        // The release has to come before the two checks on the fake system, as an open spill file
        // is normal while the stream lives.
        PEStmRecRelease(owned.stm);
        owned.stm = nullptr;
        // Whatever happened, no spill file is left open or on the disk.
        EXPECT_EQ(0, fakefs::S().openNow);
        EXPECT_TRUE(fakefs::S().files.empty());
        // The record is a local variable, so the library is taken off it before the test ends and
        // before the teardown runs.
        KEFileSysSetTempFileSys(nullptr);
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(PEStmTest, EveryRefusedAllocationRaisesAndLeaksNothing) {
    const std::string data = Marked(30000);
    // The stream lives inside the lambda, so by the time a run has ended, normally or by a raise,
    // all its blocks should be back. Spilling, going back to a flushed part and reading give the
    // refusals different places to strike.
    auto run = [&] {
        Owned owned;
        PEStmRecNew(&owned.stm, 8192, 4096);
        PEStmWrite(owned.stm, data.data(), data.size());
        PEStmSeek(owned.stm, 100);
        PEStmWrite(owned.stm, "X", 1);
        std::string read = ReadAll(owned.stm);
        EXPECT_EQ(data.size(), read.size());
    };
    // Once unguarded, so that per-process state made on first use is made.
    ASSERT_EQ(0, KECatchRaise(run));
    refusing::Push(0);
    long n = 1;
    // Round n refuses the n-th request. If a run makes 12 requests, rounds 1 to 12 each fail at a
    // different one and round 13 completes.
    for (; n < 5000; ++n) {
        refusing::g_counts.live.clear();
        // Counting restarts in every round, otherwise n would not name a request of this run.
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise(run);
        // Fewer than n requests mean that nothing was refused, so the run must have succeeded and
        // there is no later request left to try.
        const bool reached = refusing::g_counts.requests >= n;
        // Switched off before the checks, so that nothing after the run is refused.
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        EXPECT_TRUE(refusing::g_counts.live.empty()) << "refusal " << n << " kept blocks";
        EXPECT_TRUE(Files().empty()) << n;
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    // Below 5000 means the loop ended by its break and not by running out of rounds. More than 3
    // shows that refusals really happened: if the stream bypassed this allocator, the loop would
    // stop at n = 1.
    EXPECT_LT(n, 5000);
    EXPECT_GT(n, 3);
}

}  // namespace
