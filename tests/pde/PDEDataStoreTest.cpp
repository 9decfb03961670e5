// The image data store: what stays in memory and what goes to an encrypted
// temporary file (which is gone after the last holder), a kept source
// handed out as it stands, short sources, and zeroed stores.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStm.h"
#include "include/KEErrors.h"
#include "pde/PDEDataStore.h"
#include "support/KECountedPointer.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"

namespace {

using PDEDataStoreTest = LibraryTest;
using Store = CountedPointer<PDEDataStoreRec>;

// The i / 251 term keeps the bytes from repeating every 256 positions, as i * 7 alone would. Byte
// 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1. Data read from a wrong offset is thus likely to
// show.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::vector<uint8_t> ReadAll(const KEIOStmPtr& stream, size_t limit) {
    // The 16 spare bytes let a stream that gives more than limit be noticed: the result comes out
    // longer and fails the comparison.
    std::vector<uint8_t> out(limit + 16);
    size_t done = 0;
    while (done < out.size()) {
        stream->Read(out.data() + done, int32_t(out.size() - done));
        // A single read may return less than asked, so the loop goes on until a read yields
        // nothing.
        if (stream->GetLastCount() <= 0) break;
        done += size_t(stream->GetLastCount());
    }
    out.resize(done);
    return out;
}

// The temporary file's path on disk.
std::string PathOf(KEFile file) {
    const KEFileSys fs = KEFileGetFileSys(file);
    // The path name goes back to the file system that made it, and the display string is freed
    // with KEMemFree; both happen after the text has been copied into path.
    KEPathName name = KEFileGetPathName(file);
    char* text = KEFileSysGetDisplayString(fs, name);
    std::string path = text ? text : "";
    KEMemFree(text);
    KEFileSysReleasePathName(fs, name);
    return path;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(PDEDataStoreTest, SpillsAtTheThresholdToAnEncryptedFileRemovedWithTheStore) {
    // The two sizes stand on either side of the limit: 249999 bytes stay in memory, 250000 go to a
    // file.
    for (size_t n : {size_t(249999), size_t(250000)}) {
        const std::vector<uint8_t> data = Pattern(n);
        std::string path;
        {
            Store store(new PDEDataStoreRec(data.data(), n, false));
            uint64_t length = 0;
            if (n < 250000) {
                EXPECT_NE(nullptr, store->GetMemory(&length)) << n;
                EXPECT_EQ(nullptr, store->GetFile());
            } else {
                EXPECT_EQ(nullptr, store->GetMemory(&length));
                ASSERT_NE(nullptr, store->GetFile());
                // Encrypted at the file layer: a temporary file of the
                // default file system opened for writing.
                EXPECT_NE(0, KEFileGetOpenMode(store->GetFile()) & KE_FILE_MODE_TEMPORARY);
                // The path is noted while the store holds the file, because the check after the
                // scope needs it once the store is gone.
                path = PathOf(store->GetFile());
                ASSERT_TRUE(Exists(path)) << path;
                struct stat st;
                ASSERT_EQ(0, stat(path.c_str(), &st));
                EXPECT_EQ(0, st.st_mode & 077) << "owner-only rights";
                // The bytes on disk are not the plaintext.
                std::FILE* f = std::fopen(path.c_str(), "rb");
                ASSERT_NE(nullptr, f);
                // The file may be longer than the plaintext, so the buffer has 65536 bytes to
                // spare and is then cut to what fread returned.
                std::vector<uint8_t> raw(n + 65536);
                raw.resize(std::fread(raw.data(), 1, raw.size(), f));
                std::fclose(f);
                // Without a minimum size, the search below would also succeed on an empty file.
                ASSERT_GE(raw.size(), size_t(4096));
                const std::string disk(raw.begin(), raw.end());
                // 64 bytes of plaintext starting at offset 1000; finding them anywhere in the file
                // would mean the data was written as it is.
                const std::string probe(data.begin() + 1000, data.begin() + 1064);
                EXPECT_EQ(std::string::npos, disk.find(probe));
            }
            // The length is reported for a spilled store too, although GetMemory then returns
            // null.
            EXPECT_EQ(n, length);
            // Opened twice, each reader gives the whole data.
            for (int i = 0; i < 2; ++i) EXPECT_EQ(data, ReadAll(store->Open(), n)) << n;
        }
        // path stays empty in the pass that never made a file.
        if (!path.empty()) EXPECT_FALSE(Exists(path)) << "left behind: " << path;
    }
}

TEST_F(PDEDataStoreTest, ReaderOutlivesTheLastHolderOfAMemoryStore) {
    const std::vector<uint8_t> data = Pattern(1000);
    KEIOStmPtr reader;
    {
        Store store(new PDEDataStoreRec(data.data(), data.size(), false));
        // The reader is declared outside the scope, so it is the only thing left when the store's
        // last holder goes.
        reader = store->Open();
    }
    EXPECT_EQ(data, ReadAll(reader, data.size()));
}

TEST_F(PDEDataStoreTest, KeepInMemoryHoldsLargeData) {
    // Forty times the size that would otherwise spill; the true argument below overrides the
    // limit.
    const size_t n = 10 * 1000 * 1000;
    const std::vector<uint8_t> data = Pattern(n);
    Store store(new PDEDataStoreRec(data.data(), n, true));
    uint64_t length = 0;
    EXPECT_NE(nullptr, store->GetMemory(&length));
    EXPECT_EQ(n, length);
    EXPECT_EQ(nullptr, store->GetFile());
}

TEST_F(PDEDataStoreTest, StreamSources) {
    const std::vector<uint8_t> data = Pattern(300000);
    struct Case {
        const char* name;
        // The source holds 300000 bytes. Asking for 400000 leaves a length of 300000, and asking
        // for 0 gives an empty store in memory, not the whole source.
        uint64_t asked;
        bool keepInMemory, keepSource;
        uint64_t length;
        bool memory, file, kept;
    } cases[] = {
        {"small into memory", 1000, false, false, 1000, true, false, false},
        {"short source keeps what came", 250000 - 1, false, false, 249999, true, false, false},
        {"memory asked, source short", 400000, true, false, 300000, true, false, false},
        {"spilled", 260000, false, false, 260000, false, true, false},
        {"spilled, all of it", 0, false, false, 0, true, false, false},
        {"kept source", 260000, false, true, 260000, false, false, true},
    };
    for (const Case& c : cases) {
        KEIOStmPtr source;
        // Each case gets its own reader, so it starts at the beginning whatever the case before it
        // consumed.
        KEIOStmNewMemoryReader(source, data.data(), int32_t(data.size()), nullptr, nullptr);
        Store store(new PDEDataStoreRec(source, c.asked, c.keepInMemory, c.keepSource));
        uint64_t length = 0;
        EXPECT_EQ(c.memory, store->GetMemory(&length) != nullptr) << c.name;
        EXPECT_EQ(c.length, length) << c.name;
        EXPECT_EQ(c.file, store->GetFile() != nullptr) << c.name;
        EXPECT_EQ(c.kept, store->KeepsSource()) << c.name;
        if (!c.kept) {
            const std::vector<uint8_t> got = ReadAll(store->Open(), size_t(length));
            EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + long(length)), got) << c.name;
        }
    }
    // A kept source is handed out itself, standing where the last reader
    // left it.
    KEIOStmPtr source;
    KEIOStmNewMemoryReader(source, data.data(), int32_t(data.size()), nullptr, nullptr);
    Store kept(new PDEDataStoreRec(source, 260000, false, true));
    KEIOStmPtr first = kept->Open();
    EXPECT_EQ(source.get(), first.get());
    uint8_t head[10];
    first->Read(head, 10);
    // The second Open returns the same stream, so it stands at 10, just after the bytes read
    // through first.
    EXPECT_EQ(10, kept->Open()->Tell());
}

TEST_F(PDEDataStoreTest, SizedStoresAndNullBytesAreZeros) {
    for (uint64_t n : {uint64_t(90), uint64_t(250000)}) {
        // A store made from a size alone stays in memory even at 250000, where one built from
        // bytes would spill.
        Store sized(new PDEDataStoreRec(n));
        uint64_t length = 0;
        const uint8_t* memory = sized->GetMemory(&length);
        ASSERT_NE(nullptr, memory);
        EXPECT_EQ(std::vector<uint8_t>(n, 0), std::vector<uint8_t>(memory, memory + n));
        // The cast gives the null pointer a type, which selects the constructor taking bytes. Null
        // there means n zero bytes, read back through Open.
        Store zeros(new PDEDataStoreRec(static_cast<const void*>(nullptr), n, false));
        EXPECT_EQ(std::vector<uint8_t>(n, 0), ReadAll(zeros->Open(), size_t(n))) << n;
    }
}

TEST_F(PDEDataStoreTest, RefusesSizesMemoryCannotHold) {
    // 1 << 33 is 8589934592, more than 32 bits can hold; the size is refused with an error and
    // nothing is allocated for the test to release.
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, KECatchRaise([] { Store s(new PDEDataStoreRec(uint64_t(1) << 33)); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { Store s(new PDEDataStoreRec(KEIOStmPtr(), 10, false, false)); }));
}

}  // namespace
