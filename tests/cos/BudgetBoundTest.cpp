// The object cache's budget is a bound: a document of many streams and
// dictionaries loaded whole at the smallest budget keeps its masters and
// bodies within the budget (stream bodies whose data lies in the file go
// into their records) and keeps no more of its cache file in memory than
// the budget, while every object reads back as it was; and what each
// loaded object keeps outside the budget (its cross-reference record, the
// bindings between its number and its handle, the slots of its handles,
// its place in an object collection) stays within a few dozen bytes,
// measured as the growth of the peak of the library's memory from a file
// of 16,000 objects to one of 48,000 (both large enough that the cache
// file's blocks in memory and the file reader's kept blocks are at their
// most already).
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosGlobals.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosStorage.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixFileSys.h"
#include "include/VornInit.h"
#include "support/KELifecycle.h"
#include "tests/LibraryFixture.h"

namespace {

constexpr int kObjects = 18000;

// Objects 4 and up: two streams of 24 bytes for every dictionary; the
// catalog's /All names them all, or (chained) only the first, and each
// names the next as /Next.
std::string ManyObjects(int count = kObjects, bool chained = false) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets(count + 4, 0);
    offsets[1] = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /All 3 0 R >>\nendobj\n";
    offsets[2] = pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    offsets[3] = pdf.size();
    pdf += "3 0 obj\n[";
    for (int n = 4; n < (chained ? 5 : count + 4); ++n) pdf += std::to_string(n) + " 0 R\n";
    pdf += "]\nendobj\n";
    char data[32];
    for (int n = 4; n < count + 4; ++n) {
        offsets[size_t(n)] = pdf.size();
        pdf += std::to_string(n) + " 0 obj\n";
        const std::string next = chained && n + 1 < count + 4 ? " /Next " + std::to_string(n + 1) + " 0 R" : "";
        if (n % 3 == 0) {
            pdf += "<< /Kind /Dict /N " + std::to_string(n) + " /Box [0 0 612 792]" + next + " >>\nendobj\n";
        } else {
            std::snprintf(data, sizeof data, "stream data %010d\n", n);
            pdf += "<< /Length 24 /N " + std::to_string(n) + next + " >>\nstream\n" + data +
                   "\nendstream\nendobj\n";
        }
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(count + 4) + "\n0000000000 65535 f \n";
    char row[32];
    for (int n = 1; n < count + 4; ++n) {
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offsets[size_t(n)]);
        pdf += row;
    }
    pdf += "trailer\n<< /Size " + std::to_string(count + 4) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string Data(CosObj stream) {
    KEIOStmPtr data;
    CosStreamOpenStm(data, stream, kCosStreamDecoded);
    std::string bytes(64, '\0');
    data->Read(bytes.data(), int32_t(bytes.size()));
    bytes.resize(size_t(data->GetLastCount()));
    return bytes;
}

// With a classic table, and with the objects in object streams (made by
// qpdf), whose bodies go into their records as well, without their member
// tables.
class BudgetBoundTest : public LibraryTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        path_ = "/tmp/sorvik-budget-bound-" + std::to_string(getpid()) + ".pdf";
        const std::string pdf = ManyObjects();
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(pdf.size(), std::fwrite(pdf.data(), 1, pdf.size(), f));
        std::fclose(f);
        if (GetParam()) {
            packed_ = path_ + ".objstm.pdf";
            const std::string command =
                "qpdf --object-streams=generate '" + path_ + "' '" + packed_ + "' >/dev/null 2>&1";
            ASSERT_EQ(0, std::system(command.c_str()));
            std::remove(path_.c_str());
            std::rename(packed_.c_str(), path_.c_str());
        }
    }
    void TearDown() override {
        std::remove(path_.c_str());
        if (!packed_.empty()) std::remove(packed_.c_str());
        LibraryTest::TearDown();
    }
    std::string path_;
    std::string packed_;
};

// Writes a file of count chained objects at path, with a classic table or
// (made by qpdf) in object streams.
void WriteFile(const std::string& path, int count, bool objectStreams) {
    const std::string pdf = ManyObjects(count, true);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(pdf.size(), std::fwrite(pdf.data(), 1, pdf.size(), f));
    std::fclose(f);
    if (!objectStreams) return;
    const std::string packed = path + ".objstm.pdf";
    const std::string command = "qpdf --object-streams=generate '" + path + "' '" + packed + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::remove(path.c_str());
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, std::rename(packed.c_str(), path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Forms, BudgetBoundTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ObjectStreams" : "ClassicTable";
                         });

TEST_P(BudgetBoundTest, LoadingEverythingAtTheSmallestBudgetStaysWithinIt) {
    CosSetObjCacheBudget(int32_t(kCosMinDocBudget));
    CosGlobals* globals = CosGlobalsGet();
    ASSERT_EQ(kCosMinDocBudget, globals->docBudget);
    CosDoc handle = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEPathName name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path_.c_str(), nullptr);
                  CosDocOpenParams params{};
                  params.size = sizeof params;
                  params.path = name;
                  handle = CosDocOpen(&params);
                  KEFileSysReleasePathName(nullptr, name);
              }));
    _t_CosDoc* doc = CosDocCheck(handle);
    const CosObj all = CosDictGetByString(CosDocGetRoot(handle), "All");
    ASSERT_EQ(kObjects, CosArrayLength(all));
    uint32_t highestUsage = 0;
    int32_t highestBlocks = 0;
    for (int round = 0; round < 2; ++round) {
        for (int32_t i = 0; i < kObjects; ++i) {
            const CosObj obj = CosArrayGet(all, i);
            const int n = i + 4;
            if (n % 3 == 0) {
                ASSERT_EQ(kCosDict, CosObjGetType(obj)) << n;
                ASSERT_EQ(4, CosArrayLength(CosDictGetByString(obj, "Box"))) << n;
            } else {
                ASSERT_EQ(kCosStream, CosObjGetType(obj)) << n;
                if (round == 1 || i % 97 == 0) {
                    char data[32];
                    std::snprintf(data, sizeof data, "stream data %010d\n", n);
                    ASSERT_EQ(std::string(data) + "\n", Data(obj)) << n;
                }
            }
            ASSERT_EQ(n, CosIntegerValue(CosDictGetByString(n % 3 == 0 ? obj : CosStreamDict(obj), "N"))) << n;
            if (globals->usage > highestUsage) highestUsage = globals->usage;
            KERamFileSysStats stats;
            KERamFileSysGetStats(&stats);
            if (stats.inMemoryCount > highestBlocks) highestBlocks = stats.inMemoryCount;
        }
    }
    // Masters and bodies within the budget (a pass starts as soon as a
    // charge passes it, so a little over it at most while one runs), and
    // no more of the cache file in memory than the budget holds.
    EXPECT_LE(highestUsage, kCosMinDocBudget + kCosMinDocBudget / 8);
    EXPECT_LE(highestBlocks, int32_t(kCosMinDocBudget / kKERamBlockSize));
    size_t waiting = 0;
    doc->storage->ForEachSpilledStreamBody([&](CosBody*) { ++waiting; });
    EXPECT_LT(waiting, size_t(kObjects / 3));
    CosDocClose(handle);
    CosSetObjCacheBudget(int32_t(kCosDefaultDocBudget));
}

// The library's memory, counted through client memory procedures: the
// bytes it holds now and the most it held.
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};

void Count(int64_t delta) {
    const int64_t now = g_held.fetch_add(delta) + delta;
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void* CountedMalloc(void*, size_t size) {
    void* block = std::malloc(size);
    if (block) Count(int64_t(malloc_usable_size(block)));
    return block;
}
void* CountedRealloc(void*, void* block, size_t size) {
    const int64_t before = block ? int64_t(malloc_usable_size(block)) : 0;
    void* moved = std::realloc(block, size);
    if (moved) Count(int64_t(malloc_usable_size(moved)) - before);
    return moved;
}
void CountedFree(void*, void* block) {
    if (block) Count(-int64_t(malloc_usable_size(block)));
    std::free(block);
}

// The peak of the library's memory while a file of count objects is opened
// at the smallest budget and every object of it is loaded by its number
// (its type, and a value of each dictionary and of each stream's
// dictionary read), in a library started with the counting procedures.
// The objects are chained (each names the next), so that no value of the
// file grows with their count.
int64_t PeakOfLoadingAll(const std::string& path, int count) {
    EXPECT_TRUE(VornInitCountIsZero());
    KEMemProcs procs{CountedMalloc, CountedRealloc, CountedFree, nullptr, nullptr};
    VornInitData data{};
    data.memProcs = &procs;
    if (VornInit(&data) != 0) return -1;
    g_held = 0;
    g_peak = 0;
    int64_t peak = -1;
    const KEErrorCode code = KECatchRaise([&] {
        CosSetObjCacheBudget(int32_t(kCosMinDocBudget));
        KEPathName name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
        CosDocOpenParams params{};
        params.size = sizeof params;
        params.path = name;
        CosDoc handle = CosDocOpen(&params);
        KEFileSysReleasePathName(nullptr, name);
        // qpdf numbers the objects anew, and adds its object streams and
        // its cross-reference stream among them.
        int32_t found = 0;
        for (int32_t n = 1; n < count + count / 20 + 100; ++n) {
            const CosObj obj = CosDocGetObjByNum(handle, n);
            if (CosObjIsNull(obj)) continue;
            const int32_t type = CosObjGetType(obj);
            if (type != kCosDict && type != kCosStream) continue;
            const CosObj dict = type == kCosStream ? CosStreamDict(obj) : obj;
            if (CosObjGetType(CosDictGetByString(dict, "N")) != kCosInteger ||
                CosObjGetType(CosDictGetByString(dict, "Type")) != kCosNull)
                continue;
            ++found;
            if (type == kCosDict) (void)CosArrayLength(CosDictGetByString(obj, "Box"));
        }
        peak = found == count ? g_peak.load() : -1;
        CosDocClose(handle);
    });
    VornTerm();
    EXPECT_EQ(0, code);
    return peak;
}

// What a loaded object may keep outside the budget, in bytes: its
// cross-reference record (16) and the handle bound to its number (8), the
// binding of that handle to the number (8), the storage slots of its
// handle and of its direct value's (8 each), and in an object stream its
// place in the stream's object collection; 55 and 59 bytes measured.
constexpr double kBytesPerObject = 64;

class BudgetPerObjectTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { path_ = "/tmp/sorvik-budget-per-object-" + std::to_string(getpid()) + ".pdf"; }
    void TearDown() override {
        std::remove(path_.c_str());
        std::remove((path_ + ".objstm.pdf").c_str());
    }
    std::string path_;
};

INSTANTIATE_TEST_SUITE_P(Forms, BudgetPerObjectTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ObjectStreams" : "ClassicTable";
                         });

TEST_P(BudgetPerObjectTest, WhatEachLoadedObjectKeepsOutsideTheBudgetIsBounded) {
    constexpr int kSmall = 16000;
    constexpr int kLarge = 48000;
    WriteFile(path_, kSmall, GetParam());
    const int64_t small = PeakOfLoadingAll(path_, kSmall);
    WriteFile(path_, kLarge, GetParam());
    const int64_t large = PeakOfLoadingAll(path_, kLarge);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    const double perObject = double(large - small) / double(kLarge - kSmall);
    std::printf("peak %.1f KiB at %d objects, %.1f KiB at %d: %.1f bytes an object\n", double(small) / 1024, kSmall,
                double(large) / 1024, kLarge, perObject);
    EXPECT_LE(perObject, kBytesPerObject);
}

}  // namespace
