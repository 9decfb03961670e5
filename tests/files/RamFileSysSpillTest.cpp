// The RAM file system under a memory limit: blocks spilled to the encrypted
// spill file and read back, trimming, failures of the spill file, and two
// threads at once.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoRandom.h"
#include "files/KEFileAPI.h"
#include "files/KEFileClients.h"
#include "files/KERamFileDirect.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSys.h"
#include "files/KETempFileEncryptionSession.h"
#include "files/KEUnixFileSys.h"
#include "include/VornInit.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr KEFileMode kCreate = KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE;
constexpr uint64_t kBlock = kKERamBlockSize;

// File contents: readable markers between random bytes, so that any
// plaintext in the spill file would show.
Bytes Content(size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(length);
    for (auto& byte : bytes) byte = uint8_t(random());
    char marker[32];
    for (size_t at = 0; at + 24 <= length; at += 512) {
        snprintf(marker, sizeof marker, "RAM-PLAINTEXT-%08zu", at);
        memcpy(bytes.data() + at, marker, strlen(marker));
    }
    return bytes;
}

bool Contains(const Bytes& haystack, const char* needle) {
    const size_t n = strlen(needle);
    for (size_t i = 0; i + n <= haystack.size(); ++i)
        if (memcmp(haystack.data() + i, needle, n) == 0) return true;
    return false;
}

// Every byte of the spill file, read through its descriptor: it has no
// name to open.
Bytes RawFile(int fd) {
    Bytes bytes;
    if (fd < 0) return bytes;
    uint8_t chunk[65536];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(fd, chunk, sizeof chunk, at)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        at += got;
    }
    return bytes;
}

KERamFileSysStats Stats() {
    KERamFileSysStats stats;
    KERamFileSysGetStats(&stats);
    return stats;
}

ssize_t FailingSource(void*, size_t, unsigned int) {
    errno = EIO;
    return -1;
}

// Helpers that work on any initialised thread.
struct RamFiles {
    _t_KEFileSysRec* ram = nullptr;

    RamFiles() { EXPECT_EQ(0, KECatchRaise([&] { ram = KERamFileSysGet(); })); }

    KEFile Open(const std::string& name, KEFileMode mode) {
        KEFile file = nullptr;
        EXPECT_EQ(0, KECatchRaise([&] {
                      KEPathName path = KEFileSysCreatePathName(nullptr, kKEAtomCstring, name.c_str(), nullptr);
                      EXPECT_EQ(0, KEFileSysOpenFile(ram, path, mode, &file));
                      KEFileSysReleasePathName(nullptr, path);
                  }));
        return file;
    }

    KEErrorCode Remove(const std::string& name) {
        KEErrorCode result = 0;
        const KEErrorCode raised = KECatchRaise([&] {
            KEPathName path = KEFileSysCreatePathName(nullptr, kKEAtomCstring, name.c_str(), nullptr);
            result = KEFileSysRemoveFile(ram, path);
            KEFileSysReleasePathName(nullptr, path);
        });
        return raised ? raised : result;
    }
};

KEErrorCode WriteAt(KEFile file, uint64_t at, const uint8_t* data, size_t count) {
    return KECatchRaise([&] {
        if (KEFileWriteAt(file, at, data, count) != count) KERaiseFatal(KE_ERR_FILE_SHORT_WRITE);
    });
}

Bytes ReadAt(KEFile file, uint64_t at, size_t count, KEErrorCode* raised = nullptr) {
    Bytes out(count);
    uint64_t got = 0;
    const KEErrorCode code = KECatchRaise([&] { got = KEFileReadAt(file, at, out.data(), count, 0); });
    if (raised) *raised = code;
    out.resize(code ? 0 : got);
    return out;
}

void Close(KEFile file) { EXPECT_EQ(0, KECatchRaise([&] { EXPECT_EQ(0, KEFileClose(file)); })); }

class RamFileSysSpillTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        strcpy(dir_, "/tmp/sorvik-ramspill-XXXXXX");
        ASSERT_NE(nullptr, mkdtemp(dir_));
        ASSERT_EQ(0, KECatchRaise([&] {
                      KEPathName folder = KEFileSysCreatePathName(nullptr, kKEAtomCstring, dir_, nullptr);
                      ASSERT_TRUE(KEFileSysSetTempFolder(nullptr, folder));
                      KEFileSysReleasePathName(nullptr, folder);
                  }));
    }
    void TearDown() override {
        LibraryTest::TearDown();
        // The last termination closed and removed the spill file.
        EXPECT_TRUE(SpillFiles().empty());
        for (const std::string& name : SpillFiles()) unlink(name.c_str());
        rmdir(dir_);
    }

    std::vector<std::string> SpillFiles() {
        std::vector<std::string> names;
        if (DIR* dir = opendir(dir_)) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(std::string(dir_) + "/" + entry->d_name);
            closedir(dir);
        }
        return names;
    }

    // Writes files of the given blocks each and checks the memory bound
    // after every block written.
    std::vector<Bytes> Fill(RamFiles& fs, int files, size_t blocks, int32_t limit) {
        std::vector<Bytes> contents;
        for (int f = 0; f < files; ++f) {
            contents.push_back(Content(blocks * kBlock - 100, uint32_t(f + 1)));
            KEFile file = fs.Open("file" + std::to_string(f), kCreate);
            const Bytes& data = contents.back();
            for (size_t at = 0; at < data.size(); at += kBlock) {
                const size_t n = std::min<size_t>(kBlock, data.size() - at);
                EXPECT_EQ(0, WriteAt(file, at, data.data() + at, n));
                EXPECT_LE(Stats().inMemoryCount, limit);
            }
            Close(file);
        }
        return contents;
    }

    char dir_[64];
};

TEST_F(RamFileSysSpillTest, SpilledBlocksComeBackIdenticalAndNeverInTheClear) {
    RamFiles fs;
    const int32_t limit = 16;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(limit * 8); }));
    EXPECT_FALSE(Stats().spillFileOpen);
    std::vector<Bytes> contents = Fill(fs, 3, 40, limit);

    const KERamFileSysStats stats = Stats();
    ASSERT_TRUE(stats.spillFileOpen);
    EXPECT_GT(stats.spilledBlocks, 100u);
    // A private file that no name in the temporary folder leads to,
    // holding no plaintext.
    EXPECT_TRUE(SpillFiles().empty());
    struct stat info = {};
    ASSERT_EQ(0, fstat(stats.spillDescriptor, &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0u, info.st_nlink);
    EXPECT_EQ(0600u, info.st_mode & 0777);
    const Bytes raw = RawFile(stats.spillDescriptor);
    EXPECT_GT(raw.size(), 100 * kBlock);
    EXPECT_FALSE(Contains(raw, "RAM-PLAINTEXT"));

    // Scattered reads and rewrites, then everything back.
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        const int f = int(random() % 3);
        KEFile file = fs.Open("file" + std::to_string(f), KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
        Bytes& data = contents[size_t(f)];
        const uint64_t at = random() % data.size();
        const size_t count = std::min<size_t>(1 + random() % 20000, data.size() - at);
        if (round % 3 == 0) {
            for (size_t i = 0; i < count; ++i) data[at + i] = uint8_t(random());
            EXPECT_EQ(0, WriteAt(file, at, data.data() + at, count));
        } else {
            const Bytes got = ReadAt(file, at, count);
            ASSERT_EQ(count, got.size());
            ASSERT_EQ(0, memcmp(got.data(), data.data() + at, count)) << f << " at " << at;
        }
        EXPECT_LE(Stats().inMemoryCount, limit);
        Close(file);
    }
    for (int f = 0; f < 3; ++f) {
        KEFile file = fs.Open("file" + std::to_string(f), KE_FILE_MODE_READ);
        EXPECT_EQ(contents[size_t(f)], ReadAt(file, 0, contents[size_t(f)].size() + 10));
        Close(file);
    }
}

// Where the file system refuses files without a name, the spill file is
// made under a fresh name that goes at once: still nothing in the folder.
TEST_F(RamFileSysSpillTest, SpillFileWithoutTmpfileSupportHasNoNameEither) {
    RamFiles fs;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(8 * 8); }));
    KEUnixScratchAvoidTmpfile(true);
    const Bytes data = Content(20 * kBlock, 12);
    KEFile file = fs.Open("named", kCreate);
    const KEErrorCode written = WriteAt(file, 0, data.data(), data.size());
    KEUnixScratchAvoidTmpfile(false);
    ASSERT_EQ(0, written);
    const KERamFileSysStats stats = Stats();
    ASSERT_TRUE(stats.spillFileOpen);
    EXPECT_TRUE(SpillFiles().empty());
    struct stat info = {};
    ASSERT_EQ(0, fstat(stats.spillDescriptor, &info));
    EXPECT_EQ(0u, info.st_nlink);
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_FALSE(Contains(RawFile(stats.spillDescriptor), "RAM-PLAINTEXT"));
    EXPECT_EQ(data, ReadAt(file, 0, data.size()));
    Close(file);
    EXPECT_EQ(0, fs.Remove("named"));
}

// Under a full memory limit every new block takes the buffer of one just
// evicted: what was never written in it still reads as zeros, in a fresh
// block and in a short block read back from the spill file and extended.
TEST_F(RamFileSysSpillTest, BuffersOfEvictedBlocksCarryNothingOver) {
    RamFiles fs;
    const int32_t limit = 8;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(limit * 8); }));
    const std::vector<Bytes> contents = Fill(fs, 2, 12, limit);
    const uint8_t mark[] = {'m', 'a', 'r', 'k'};

    KEFile file = fs.Open("sparse", kCreate);
    // A fresh block written only at its end, and a short one at the start of
    // the next block.
    EXPECT_EQ(0, WriteAt(file, kBlock - 4, mark, 4));
    EXPECT_EQ(0, WriteAt(file, kBlock, mark, 4));
    // Push both out by reading the other files, then extend the short block
    // far past what it held: it is read back and grown in place.
    for (int f = 0; f < 2; ++f) {
        KEFile other = fs.Open("file" + std::to_string(f), KE_FILE_MODE_READ);
        EXPECT_EQ(contents[size_t(f)], ReadAt(other, 0, contents[size_t(f)].size()));
        Close(other);
    }
    EXPECT_EQ(0, WriteAt(file, 2 * kBlock - 4, mark, 4));
    for (int f = 0; f < 2; ++f) {
        KEFile other = fs.Open("file" + std::to_string(f), KE_FILE_MODE_READ);
        EXPECT_EQ(contents[size_t(f)], ReadAt(other, 0, contents[size_t(f)].size()));
        Close(other);
    }
    Bytes expected(2 * kBlock, 0);
    for (const uint64_t at : {kBlock - 4, kBlock, 2 * kBlock - 4}) memcpy(expected.data() + at, mark, 4);
    EXPECT_EQ(expected, ReadAt(file, 0, 2 * kBlock));
    EXPECT_LE(Stats().inMemoryCount, limit);
    Close(file);
}

TEST_F(RamFileSysSpillTest, EqualBlocksAndRewritesNeverShareCiphertext) {
    RamFiles fs;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(4 * 8); }));
    // Twenty blocks of the same bytes, spilled, then all rewritten with the
    // same bytes again and spilled anew into the freed slots.
    const Bytes block(kBlock, 'A');
    KEFile file = fs.Open("same", kCreate);
    for (int round = 0; round < 2; ++round) {
        for (uint64_t i = 0; i < 20; ++i) ASSERT_EQ(0, WriteAt(file, i * kBlock, block.data(), block.size()));
        for (uint64_t i = 20; i < 30; ++i) ASSERT_EQ(0, WriteAt(file, i * kBlock, block.data(), 1));
    }
    const Bytes raw = RawFile(Stats().spillDescriptor);
    ASSERT_GE(raw.size(), 20 * kBlock);
    std::vector<Bytes> slots;
    for (size_t at = 0; at + kBlock <= raw.size(); at += kBlock) {
        Bytes slot(raw.begin() + long(at), raw.begin() + long(at + kBlock));
        if (slot == Bytes(kBlock, 0)) continue;
        for (const Bytes& earlier : slots) ASSERT_NE(earlier, slot) << "slot at " << at;
        // Not even an AES block repeats.
        for (size_t i = 16; i < kBlock; i += 16) ASSERT_NE(0, memcmp(slot.data(), slot.data() + i, 16));
        slots.push_back(slot);
    }
    EXPECT_GE(slots.size(), 15u);
    for (uint64_t i = 0; i < 20; ++i) ASSERT_EQ(block, ReadAt(file, i * kBlock, kBlock)) << i;
    Close(file);
    EXPECT_EQ(0, fs.Remove("same"));
}

TEST_F(RamFileSysSpillTest, TrimmingCutsTheSpillFileAndRemovesItWhenEmpty) {
    RamFiles fs;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(8 * 8); }));
    std::vector<Bytes> contents = Fill(fs, 3, 20, 8);
    ASSERT_TRUE(Stats().spillFileOpen);
    // Nothing free yet: trimming changes nothing.
    const uint64_t slots = Stats().spillSlots;
    KERamFileSysTrimSpillFile();
    EXPECT_EQ(slots, Stats().spillSlots);

    // The first two files' slots become free; the third file's blocks move
    // down into them and the file is cut behind them.
    EXPECT_EQ(0, fs.Remove("file0"));
    EXPECT_EQ(0, fs.Remove("file1"));
    KERamFileSysTrimSpillFile();
    KERamFileSysStats stats = Stats();
    ASSERT_TRUE(stats.spillFileOpen);
    EXPECT_EQ(0u, stats.freeSlots);
    EXPECT_EQ(stats.spilledBlocks, stats.spillSlots);
    struct stat info = {};
    ASSERT_EQ(0, fstat(stats.spillDescriptor, &info));
    EXPECT_EQ(off_t(stats.spillSlots * kBlock), info.st_size);
    KEFile file = fs.Open("file2", KE_FILE_MODE_READ);
    EXPECT_EQ(contents[2], ReadAt(file, 0, contents[2].size()));
    Close(file);

    // With no block left in it, the file goes.
    EXPECT_EQ(0, fs.Remove("file2"));
    KERamFileSysTrimSpillFile();
    stats = Stats();
    EXPECT_FALSE(stats.spillFileOpen);
    EXPECT_TRUE(SpillFiles().empty());
    // A later spill makes a new one.
    contents = Fill(fs, 1, 20, 8);
    EXPECT_TRUE(Stats().spillFileOpen);
    EXPECT_GE(Stats().spillDescriptor, 0);
    EXPECT_TRUE(SpillFiles().empty());
    file = fs.Open("file0", KE_FILE_MODE_READ);
    EXPECT_EQ(contents[0], ReadAt(file, 0, contents[0].size()));
    Close(file);
}

// A file with a limit of its own keeps at most that many blocks in memory,
// pushing out its own least recently used ones, while the others keep
// theirs; a lower limit takes effect at once, and none lets the file grow
// up to the store's limit again.
TEST_F(RamFileSysSpillTest, AFileWithALimitOfItsOwnKeepsThatManyBlocks) {
    RamFiles fs;
    const int32_t limit = 64;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(limit * 8); }));
    const Bytes other = Content(10 * kBlock, 21);
    KEFile neighbour = fs.Open("neighbour", kCreate);
    ASSERT_EQ(0, WriteAt(neighbour, 0, other.data(), other.size()));
    ASSERT_EQ(10, Stats().inMemoryCount);

    KEFile file = fs.Open("limited", kCreate);
    ASSERT_TRUE(KERamFileSetResidentLimit(file, 4));
    const Bytes data = Content(40 * kBlock, 22);
    for (size_t at = 0; at < data.size(); at += kBlock) {
        ASSERT_EQ(0, WriteAt(file, at, data.data() + at, kBlock));
        EXPECT_LE(Stats().inMemoryCount, 10 + 4);
    }
    EXPECT_EQ(14, Stats().inMemoryCount);
    EXPECT_GE(Stats().spilledBlocks, 36u);
    // Read back in a scattered order, through blocks coming and going.
    for (const uint64_t block : {39u, 0u, 17u, 38u, 1u, 20u})
        EXPECT_EQ(Bytes(data.begin() + long(block * kBlock), data.begin() + long((block + 1) * kBlock)),
                  ReadAt(file, block * kBlock, kBlock))
            << block;
    EXPECT_EQ(data, ReadAt(file, 0, data.size()));
    EXPECT_EQ(14, Stats().inMemoryCount);
    // The neighbour's blocks never left.
    EXPECT_EQ(other, ReadAt(neighbour, 0, other.size()));
    EXPECT_EQ(14, Stats().inMemoryCount);
    // Lower: out at once. None: the file grows again, up to the store's
    // limit.
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_TRUE(KERamFileSetResidentLimit(file, 1)); }));
    EXPECT_EQ(11, Stats().inMemoryCount);
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_TRUE(KERamFileSetResidentLimit(file, 0)); }));
    EXPECT_EQ(data, ReadAt(file, 0, data.size()));
    EXPECT_EQ(50, Stats().inMemoryCount);
    // Not a RAM file: nothing to limit.
    KEFile onDisk = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, KEFileOpenScratch(KEUnixFileSysGet(), &onDisk)); }));
    EXPECT_FALSE(KERamFileSetResidentLimit(onDisk, 4));
    EXPECT_FALSE(KERamFileSetResidentLimit(nullptr, 4));
    Close(onDisk);
    Close(file);
    Close(neighbour);
    EXPECT_EQ(0, fs.Remove("limited"));
    EXPECT_EQ(0, fs.Remove("neighbour"));
    EXPECT_EQ(0, Stats().inMemoryCount);
}

TEST_F(RamFileSysSpillTest, FortyMiBUnderTheDefaultLimit) {
    RamFiles fs;
    const int32_t limit = Stats().limit;
    ASSERT_EQ(4096, limit);
    const size_t total = size_t(40) << 20;
    KEFile file = fs.Open("big", kCreate);
    Bytes chunk(1 << 20);
    for (size_t at = 0; at < total; at += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); i += 8) memcpy(chunk.data() + i, &at, sizeof at), chunk[i] ^= uint8_t(i);
        ASSERT_EQ(0, WriteAt(file, at, chunk.data(), chunk.size()));
        ASSERT_LE(Stats().inMemoryCount, limit);
    }
    EXPECT_GE(Stats().spilledBlocks, (total / kBlock) - uint64_t(limit));
    for (size_t at = 0; at < total; at += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); i += 8) memcpy(chunk.data() + i, &at, sizeof at), chunk[i] ^= uint8_t(i);
        ASSERT_EQ(chunk, ReadAt(file, at, chunk.size())) << at;
        ASSERT_LE(Stats().inMemoryCount, limit);
    }
    Close(file);
    EXPECT_EQ(0, fs.Remove("big"));
}

TEST_F(RamFileSysSpillTest, SpillFileFailuresAreReportedNotSwallowed) {
    RamFiles fs;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(8 * 8); }));
    const Bytes data = Content(30 * kBlock, 9);
    KEFile file = fs.Open("f", kCreate);
    ASSERT_EQ(0, WriteAt(file, 0, data.data(), data.size()));
    const int spill = Stats().spillDescriptor;
    ASSERT_GE(spill, 0);

    // The spill file cannot grow: the write that needs it fails with the
    // spill file's code, and the data already written is intact.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit old = {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct stat info = {};
    ASSERT_EQ(0, fstat(spill, &info));
    struct rlimit small = old;
    small.rlim_cur = rlim_t(info.st_size);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const Bytes more = Content(20 * kBlock, 10);
    KEErrorCode failed = 0;
    for (size_t at = 0; at < more.size() && failed == 0; at += kBlock)
        failed = WriteAt(file, data.size() + at, more.data() + at, kBlock);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(0x400A0012, failed);
    EXPECT_EQ(data, ReadAt(file, 0, data.size()));

    // Spilled blocks whose copies vanished cannot be read back: an error,
    // never made-up bytes.
    ASSERT_EQ(0, ftruncate(spill, 0));
    KEErrorCode raised = 0;
    bool sawFailure = false;
    for (size_t at = 0; at < data.size() && !sawFailure; at += kBlock) {
        const Bytes got = ReadAt(file, at, kBlock, &raised);
        if (raised != 0) {
            EXPECT_EQ(0x400A0012, raised);
            sawFailure = true;
        } else {
            EXPECT_EQ(0, memcmp(got.data(), data.data() + at, got.size()));
        }
    }
    EXPECT_TRUE(sawFailure);
    Close(file);
    EXPECT_EQ(0, fs.Remove("f"));
}

// A private RAM file read straight from its blocks gives what the usual
// read gives, spilled blocks and the file's end included; handles that
// other readers or writers share, views and other file systems take the
// usual way.
TEST_F(RamFileSysSpillTest, DirectReadsGiveWhatTheUsualReadGives) {
    RamFiles fs;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(8 * 8); }));
    const Bytes data = Content(20 * kBlock + 123, 11);
    KEFile file = fs.Open("direct", kCreate);
    ASSERT_EQ(0, WriteAt(file, 0, data.data(), data.size()));
    ASSERT_GT(Stats().spilledBlocks, 0u);
    ASSERT_TRUE(KERamFileDirectReadable(file));
    struct Range {
        uint64_t at;
        size_t length;
    };
    const Range ranges[] = {{0, 0},          {0, 48},   {kBlock - 10, 20},       {3 * kBlock, 2 * kBlock + 7},
                            {data.size() - 5, 5}, {data.size() - 5, 50}, {data.size(), 16}, {data.size() + 100, 16}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(std::to_string(r.at) + "+" + std::to_string(r.length));
        Bytes direct(r.length + 1, 0xEE);
        uint64_t got = 0;
        ASSERT_EQ(0, KECatchRaise([&] { got = KERamFileDirectRead(file, r.at, direct.data(), r.length); }));
        direct.resize(got);
        EXPECT_EQ(ReadAt(file, r.at, r.length), direct);
    }

    // Writes: over spilled blocks, across blocks, at the end; the usual
    // read gives them back. One that starts past the end goes the usual
    // way, which fills the gap with zeros.
    // (A usual read past the end of a file open for writing extends it:
    // what the file holds now is the start.)
    uint64_t size = 0;
    ASSERT_EQ(0, KECatchRaise([&] { size = KEFileGetEOF64(file); }));
    Bytes expected = ReadAt(file, 0, size);
    ASSERT_EQ(size, expected.size());
    const Range writes[] = {{0, 10}, {2 * kBlock - 3, kBlock + 9}, {size - 4, 40}, {size + 36 + 20, 8}};
    for (const Range& w : writes) {
        SCOPED_TRACE("write " + std::to_string(w.at) + "+" + std::to_string(w.length));
        const Bytes bytes = Content(w.length, uint32_t(w.at + 3));
        uint64_t put = 0;
        ASSERT_EQ(0, KECatchRaise([&] { put = KERamFileDirectWrite(file, w.at, bytes.data(), bytes.size()); }));
        EXPECT_EQ(w.length, put);
        if (expected.size() < w.at + w.length) expected.resize(w.at + w.length, 0);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + long(w.at));
        const Bytes back = ReadAt(file, 0, expected.size() + 10);
        EXPECT_EQ(expected.size(), back.size());
        EXPECT_TRUE(expected == back) << "first difference at "
                                      << std::mismatch(expected.begin(), expected.end(), back.begin(), back.end()).first -
                                             expected.begin();
    }

    // Not straight: a view, a handle whose file has clients, a handle
    // open for writing only, a file of another file system. The reads
    // still give the usual read's bytes.
    struct Client : KEFileReadClient {
        using KEFileReadClient::KEFileReadClient;
        void DataChanged(int64_t, int64_t) override {}
    } client(file);
    KEFileAddReadClient(file, &client);
    EXPECT_FALSE(KERamFileDirectReadable(file));
    Bytes through(100);
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(100u, KERamFileDirectRead(file, 7, through.data(), 100)); }));
    EXPECT_EQ(ReadAt(file, 7, 100), through);
    KEFileRemoveReadClient(file, &client);
    EXPECT_TRUE(KERamFileDirectReadable(file));
    KEFile view = nullptr;
    ASSERT_EQ(0, KEFileNewView(file, 1000, &view));
    EXPECT_FALSE(KERamFileDirectReadable(view));
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(5u, KERamFileDirectRead(view, 995, through.data(), 100)); }));
    Close(view);
    KEFile writeOnly = fs.Open("direct", KEFileMode(KE_FILE_MODE_WRITE));
    EXPECT_FALSE(KERamFileDirectReadable(writeOnly));
    EXPECT_TRUE(KERamFileDirectWritable(writeOnly));
    Close(writeOnly);
    KEFile readOnly = fs.Open("direct", KEFileMode(KE_FILE_MODE_READ));
    EXPECT_FALSE(KERamFileDirectWritable(readOnly));
    // Refused the usual way, as the usual write refuses it.
    const uint8_t byte = 1;
    uint64_t usualCount = 7, directCount = 7;
    const KEErrorCode usual = KECatchRaise([&] { usualCount = KEFileWriteAt(readOnly, 0, &byte, 1); });
    EXPECT_EQ(usual, KECatchRaise([&] { directCount = KERamFileDirectWrite(readOnly, 0, &byte, 1); }));
    EXPECT_EQ(usualCount, directCount);
    EXPECT_TRUE(usual != 0 || usualCount == 0);
    Close(readOnly);
    char path[96];
    snprintf(path, sizeof path, "%s/plain", dir_);
    KEFile onDisk = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEPathName name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path, nullptr);
                  EXPECT_EQ(0, KEFileSysOpenFile(nullptr, name, kCreate, &onDisk));
                  KEFileSysReleasePathName(nullptr, name);
              }));
    ASSERT_NE(nullptr, onDisk);
    EXPECT_FALSE(KERamFileDirectReadable(onDisk));
    KEFileCloseAndRemove(onDisk);
    EXPECT_FALSE(KERamFileDirectReadable(nullptr));
    Close(file);
    EXPECT_EQ(0, fs.Remove("direct"));
}

TEST_F(RamFileSysSpillTest, NoRandomBytesNoSpill) {
    RamFiles fs;
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(8 * 8); }));
    EncryptSessionEnd();
    CryptoRandomSetSourceForTesting(&FailingSource);
    const Bytes data = Content(20 * kBlock, 11);
    KEFile file = fs.Open("r", kCreate);
    KEErrorCode failed = 0;
    for (size_t at = 0; at < data.size() && failed == 0; at += kBlock)
        failed = WriteAt(file, at, data.data() + at, kBlock);
    CryptoRandomSetSourceForTesting(nullptr);
    EXPECT_EQ(0x400A0012, failed);
    EXPECT_FALSE(Stats().spillFileOpen);
    EXPECT_TRUE(SpillFiles().empty());
    // With random bytes back, spilling works and nothing was lost.
    ASSERT_EQ(0, WriteAt(file, 0, data.data(), data.size()));
    EXPECT_TRUE(Stats().spillFileOpen);
    EXPECT_EQ(data, ReadAt(file, 0, data.size()));
    Close(file);
    EXPECT_EQ(0, fs.Remove("r"));
}

TEST_F(RamFileSysSpillTest, TwoThreadsWithTheirOwnFiles) {
    ASSERT_EQ(0, KECatchRaise([&] { KERamFileSysSetMemoryLimit(12 * 8); }));
    auto work = [](int id, bool* ok) {
        *ok = false;
        if (VornInit(nullptr) != 0) return;
        {
            RamFiles fs;
            const std::string name = "thread" + std::to_string(id);
            const Bytes data = Content(60 * kBlock + 17, uint32_t(100 + id));
            KEFile file = fs.Open(name, kCreate);
            bool good = file != nullptr;
            for (size_t at = 0; good && at < data.size(); at += 3000)
                good = WriteAt(file, at, data.data() + at, std::min<size_t>(3000, data.size() - at)) == 0;
            for (int round = 0; good && round < 3; ++round) good = ReadAt(file, 0, data.size()) == data;
            Close(file);
            *ok = good && fs.Remove(name) == 0;
        }
        VornTerm();
    };
    bool first = false, second = false;
    std::thread a(work, 1, &first), b(work, 2, &second);
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(0, Stats().inMemoryCount);
}

}  // namespace
