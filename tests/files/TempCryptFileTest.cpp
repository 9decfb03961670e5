// Encrypted temporary files on the default file system, through the file
// API: layout on disk, reopening in the same process, the block cache's
// eviction, sizes past 4 GiB, truncation and growth, and files that only
// look encrypted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/CryptoError.h"
#include "crypto/CryptoRandom.h"
#include "files/KEEncryptedCache.h"
#include "files/KEFileAPI.h"
#include "files/KEFileDesc.h"
#include "files/KEFileSysAPI.h"
#include "files/KETempFileEncryption.h"
#include "files/KETempFileEncryptionSession.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr KEFileMode kNewTemp = KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE | KE_FILE_MODE_TEMPORARY;
constexpr KEFileMode kReadWrite = KE_FILE_MODE_READ | KE_FILE_MODE_WRITE;
constexpr uint64_t kData = FileEncryptor::kBlockDataSize;

// Readable text that must never show on disk.
Bytes Marked(size_t length, uint32_t seed) {
    Bytes bytes;
    bytes.reserve(length + 32);
    char line[32];
    for (uint32_t i = 0; bytes.size() < length; ++i) {
        snprintf(line, sizeof line, "SECRET-LINE-%08u;", seed * 100000 + i);
        bytes.insert(bytes.end(), line, line + strlen(line));
    }
    bytes.resize(length);
    return bytes;
}

bool Contains(const Bytes& haystack, const char* needle) {
    const size_t n = strlen(needle);
    if (haystack.size() < n) return false;
    for (size_t i = 0; i + n <= haystack.size(); ++i)
        if (memcmp(haystack.data() + i, needle, n) == 0) return true;
    return false;
}

ssize_t FailingSource(void*, size_t, unsigned int) {
    errno = EIO;
    return -1;
}

class TempCryptFileTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        strcpy(dir_, "/tmp/sorvik-tempcrypt-XXXXXX");
        ASSERT_NE(nullptr, mkdtemp(dir_));
    }
    void TearDown() override {
        for (const std::string& name : made_) unlink(name.c_str());
        rmdir(dir_);
        LibraryTest::TearDown();
    }

    std::string Full(const char* name) {
        std::string full = std::string(dir_) + "/" + name;
        made_.push_back(full);
        return full;
    }

    KEFile Open(const char* name, KEFileMode mode, KEErrorCode* raised = nullptr) {
        const std::string full = Full(name);
        KEFile file = nullptr;
        KEErrorCode result = 0;
        KEPathName path = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            path = KEFileSysCreatePathName(nullptr, kKEAtomCstring, full.c_str(), nullptr);
            result = KEFileSysOpenFile(nullptr, path, mode, &file);
        });
        KEFileSysReleasePathName(nullptr, path);
        if (raised) *raised = code;
        EXPECT_TRUE(code != 0 || result == 0) << std::hex << result;
        return file;
    }

    static void Write(KEFile file, uint64_t at, const Bytes& data) {
        ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(data.size(), KEFileWriteAt(file, at, data.data(), data.size())); }));
    }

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

    static DiskFileCache* CacheOf(KEFile file) { return dynamic_cast<DiskFileCache*>(file->desc->cache); }

    Bytes Raw(const char* name) {
        const std::string full = std::string(dir_) + "/" + name;
        Bytes bytes;
        const int fd = open(full.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        if (fd < 0) return bytes;
        uint8_t chunk[65536];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        close(fd);
        return bytes;
    }

    struct stat Stat(const char* name) {
        struct stat info = {};
        EXPECT_EQ(0, stat((std::string(dir_) + "/" + name).c_str(), &info));
        return info;
    }

    char dir_[64];
    std::vector<std::string> made_;
};

TEST_F(TempCryptFileTest, LayoutOnDiskAndReopenInTheSameProcess) {
    const Bytes data = Marked(10000, 1);
    KEFile file = Open("t.bin", kNewTemp);
    ASSERT_NE(nullptr, file);
    ASSERT_NE(nullptr, CacheOf(file));
    Write(file, 0, data);
    Close(file);

    // Three whole blocks and the trailer; nothing of the text on disk.
    const Bytes raw = Raw("t.bin");
    ASSERT_EQ(12288u + 56u, raw.size());
    EXPECT_EQ(56u, raw.size() % 1024);
    EXPECT_FALSE(Contains(raw, "SECRET-LINE"));
    EncryptSessionSingleton* session = EncryptSessionAcquireExisting();
    ASSERT_NE(nullptr, session);
    EXPECT_TRUE(session->IsOwnId(raw.data() + 12288));
    EncryptSessionRelease(session);
    EXPECT_EQ(10000u, FileEncryptor::TrailerLogicalSize(raw.data() + 12288));
    EXPECT_EQ(0600u, Stat("t.bin").st_mode & 0777);

    // Reopened, it reads back as written, with its logical size.
    file = Open("t.bin", KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, file);
    EXPECT_NE(nullptr, CacheOf(file));
    EXPECT_EQ(10000, KEFileGetEOF64(file));
    EXPECT_EQ(data, Read(file, 0, 20000));
    // At and past the end.
    uint8_t end = 0;
    Bytes tail(100);
    EXPECT_EQ(50u, CacheOf(file)->Read(9950, tail.data(), 100, &end));
    EXPECT_EQ(1, end);
    EXPECT_EQ(Bytes(data.end() - 50, data.end()), Bytes(tail.begin(), tail.begin() + 50));
    EXPECT_TRUE(Read(file, 12000, 10).empty());
    Close(file);
}

TEST_F(TempCryptFileTest, BlocksBeyondEightAreWrittenBackAndReloaded) {
    std::mt19937 random(7);
    Bytes data(20 * kData + 123);
    for (auto& byte : data) byte = uint8_t(random());
    KEFile file = Open("many.bin", kNewTemp);
    ASSERT_NE(nullptr, file);
    Write(file, 0, data);
    EXPECT_LE(CacheOf(file)->ResidentBlocks(), DiskFileCache::kMaxResidentBlocks);
    // Reads in a scattered order reload evicted blocks.
    for (int round = 0; round < 200; ++round) {
        const uint64_t at = random() % data.size();
        const size_t count = 1 + random() % 9000;
        const Bytes got = Read(file, at, count);
        const size_t expected = std::min<size_t>(count, data.size() - at);
        ASSERT_EQ(expected, got.size());
        ASSERT_EQ(0, memcmp(got.data(), data.data() + at, expected)) << at;
    }
    // A small write into a block that is not in memory keeps the rest of it.
    for (uint64_t touch = 10; touch < 20; ++touch) Read(file, touch * kData, 1);
    const Bytes patch = {'p', 'a', 't', 'c', 'h', '-', '1', '0', '!', '!'};
    Write(file, 5000, patch);
    std::copy(patch.begin(), patch.end(), data.begin() + 5000);
    EXPECT_EQ(data, Read(file, 0, data.size()));
    Close(file);
    file = Open("many.bin", KE_FILE_MODE_READ);
    EXPECT_EQ(data, Read(file, 0, data.size() + 10));
    Close(file);
}

TEST_F(TempCryptFileTest, OffsetsBeyondFourGiB) {
    const uint64_t far = (uint64_t(5) << 30) + 7;
    KEFile file = Open("far.bin", kNewTemp);
    ASSERT_NE(nullptr, file);
    Write(file, 0, {'n', 'e', 'a', 'r'});
    Write(file, far, {'f', 'a', 'r'});
    Close(file);
    // The stored file is sparse: the blocks between were never written.
    const uint64_t blocks = (far + 3 + kData - 1) / kData;
    const struct stat info = Stat("far.bin");
    EXPECT_EQ(blocks * 4096 + 56, uint64_t(info.st_size));
    EXPECT_LT(uint64_t(info.st_blocks) * 512, uint64_t(1) << 20);

    file = Open("far.bin", KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(int64_t(far + 3), KEFileGetEOF64(file));
    EXPECT_EQ((Bytes{'f', 'a', 'r'}), Read(file, far, 10));
    EXPECT_EQ((Bytes{'n', 'e', 'a', 'r'}), Read(file, 0, 4));
    EXPECT_EQ(Bytes(64, 0), Read(file, uint64_t(4) << 30, 64));
    Close(file);
}

TEST_F(TempCryptFileTest, TruncationKeepsTheLiveBytesOfTheLastBlock) {
    // The block holding the new end is in memory and dirty, or already
    // stored: either way its bytes below the end stay and the rest reads as
    // zeros when the file grows again, also after a reopen.
    for (const bool storedFirst : {false, true}) {
        SCOPED_TRACE(storedFirst);
        const Bytes data = Marked(12 * kData, 2);
        KEFile file = Open("cut.bin", kNewTemp);
        ASSERT_NE(nullptr, file);
        Write(file, 0, data);
        if (storedFirst) {
            ASSERT_EQ(0, KECatchRaise([&] { CacheOf(file)->Flush(); }));
            for (uint64_t i = 3; i < 12; ++i) Read(file, i * kData, 1);  // evicts blocks 0 to 2
            ASSERT_EQ(0, KECatchRaise([&] { CacheOf(file)->Flush(); }));
        }
        const uint64_t cut = kData + 1000;
        ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, int64_t(cut)); }));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + cut), Read(file, 0, data.size()));
        ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, int64_t(data.size())); }));
        Bytes expected(data.begin(), data.begin() + cut);
        expected.resize(data.size(), 0);
        EXPECT_EQ(expected, Read(file, 0, data.size()));
        Close(file);
        file = Open("cut.bin", kReadWrite);
        EXPECT_EQ(expected, Read(file, 0, data.size() + 1));
        // Cut again after the reopen, close, then grow: nothing comes back.
        ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, 100); }));
        Close(file);
        EXPECT_EQ(4096u + 56u, Raw("cut.bin").size());
        file = Open("cut.bin", kReadWrite);
        ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, int64_t(data.size())); }));
        expected.assign(data.begin(), data.begin() + 100);
        expected.resize(data.size(), 0);
        EXPECT_EQ(expected, Read(file, 0, data.size()));
        Close(file);
        file = Open("cut.bin", KE_FILE_MODE_READ);
        EXPECT_EQ(expected, Read(file, 0, data.size()));
        Close(file);
    }
}

TEST_F(TempCryptFileTest, TheTrailerFollowsTheDataAtEveryFlush) {
    const Bytes first = Marked(5000, 3);
    const Bytes second = Marked(5000, 4);
    KEFile file = Open("grow.bin", kNewTemp);
    Write(file, 0, first);
    Close(file);
    EXPECT_EQ(8192u + 56u, Raw("grow.bin").size());

    // Reopened and grown: the old trailer becomes part of a data block and
    // must not be read as data.
    file = Open("grow.bin", kReadWrite);
    ASSERT_NE(nullptr, CacheOf(file));
    EXPECT_EQ(5000, KEFileGetEOF64(file));
    Write(file, 5000, second);
    ASSERT_EQ(0, KECatchRaise([&] { CacheOf(file)->Flush(); }));
    const Bytes afterFirstFlush = Raw("grow.bin");
    EXPECT_EQ(12288u + 56u, afterFirstFlush.size());
    // A flush without changes writes nothing more.
    ASSERT_EQ(0, KECatchRaise([&] { CacheOf(file)->Flush(); }));
    EXPECT_EQ(afterFirstFlush, Raw("grow.bin"));
    // Growth without data (a size change) moves the trailer too.
    ASSERT_EQ(0, KECatchRaise([&] { KEFileSetEOF64(file, 30000); }));
    Close(file);
    const Bytes raw = Raw("grow.bin");
    EXPECT_EQ(8u * 4096u + 56u, raw.size());
    EXPECT_EQ(30000u, FileEncryptor::TrailerLogicalSize(raw.data() + raw.size() - 56));

    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.resize(30000, 0);
    file = Open("grow.bin", KE_FILE_MODE_READ);
    EXPECT_EQ(expected, Read(file, 0, 40000));
    Close(file);
}

TEST_F(TempCryptFileTest, FilesThatOnlyLookEncryptedOpenAsTheyAre) {
    // A plain file of 1080 bytes (56 modulo 1024) whose bytes at 1024 are
    // not this session's identifier.
    Bytes plain(1080);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 13);
    KEFile file = Open("plain.bin", KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
    Write(file, 0, plain);
    Close(file);
    // Make sure a session exists, so that the trailer is looked at.
    KEFile temp = Open("session.bin", kNewTemp);
    Close(temp);
    file = Open("plain.bin", KE_FILE_MODE_READ);
    EXPECT_EQ(nullptr, CacheOf(file));
    EXPECT_EQ(plain, Read(file, 0, 2000));
    Close(file);

    // An encrypted file of another session (its identifier changed on disk)
    // opens as plain bytes of its physical size.
    file = Open("other.bin", kNewTemp);
    Write(file, 0, Marked(100, 5));
    Close(file);
    Bytes raw = Raw("other.bin");
    ASSERT_EQ(4096u + 56u, raw.size());
    raw[4096] ^= 0xFF;
    const int fd = open((std::string(dir_) + "/other.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(raw.size()), pwrite(fd, raw.data(), raw.size(), 0));
    close(fd);
    file = Open("other.bin", KE_FILE_MODE_READ);
    EXPECT_EQ(nullptr, CacheOf(file));
    EXPECT_EQ(raw, Read(file, 0, 8192));
    Close(file);

    // After the session ended (the library's last termination) a file of
    // the old session is foreign too.
    file = Open("old.bin", kNewTemp);
    Write(file, 0, Marked(100, 6));
    Close(file);
    EncryptSessionEnd();
    file = Open("old.bin", KE_FILE_MODE_READ);
    EXPECT_EQ(nullptr, CacheOf(file));
    EXPECT_EQ(int64_t(4096 + 56), KEFileGetEOF64(file));
    Close(file);
}

TEST_F(TempCryptFileTest, AStoredBlockCutShortIsAnError) {
    KEFile file = Open("short.bin", kNewTemp);
    Write(file, 0, Marked(3 * kData, 7));
    Close(file);
    file = Open("short.bin", KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, CacheOf(file));
    ASSERT_EQ(0, truncate((std::string(dir_) + "/short.bin").c_str(), 4096 + 100));
    Bytes out(10);
    EXPECT_EQ(KE_ERR_FILE_GENERAL, KECatchRaise([&] { KEFileReadAt(file, kData + 5, out.data(), 10, 0); }));
    // Past the stored end the file is simply shorter than its trailer said:
    // zeros, as for a block never written.
    EXPECT_EQ(Bytes(10, 0), Read(file, 2 * kData + 5, 10));
    Close(file);
}

TEST_F(TempCryptFileTest, WithoutRandomBytesNoEncryptedFileIsMade) {
    EncryptSessionEnd();
    CryptoRandomSetSourceForTesting(&FailingSource);
    KEErrorCode raised = 0;
    KEFile file = Open("refused.bin", kNewTemp, &raised);
    CryptoRandomSetSourceForTesting(nullptr);
    EXPECT_EQ(KEErrorCode(kCryptoErrNoRandom), raised);
    EXPECT_EQ(nullptr, file);
    EXPECT_FALSE(EncryptSessionExists());
    // Once random bytes are back, the same open works.
    file = Open("refused.bin", kNewTemp);
    ASSERT_NE(nullptr, file);
    Write(file, 0, Marked(10, 8));
    Close(file);
}

}  // namespace
