#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "include/VornInit.h"
#include "support/KEAtom.h"
#include "support/KEAtomNames.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"

namespace {

const std::string kReservedPrefix = KE_ATOM_RESERVED_PREFIX;

// One line of atoms.golden: "number<TAB>name" for a spelled atom, the number
// alone for a reserved one.
struct GoldenRow {
    uint64_t atom;
    bool spelled;
    std::string name;
};

std::vector<GoldenRow> ReadGolden() {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "atoms.golden";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<GoldenRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        GoldenRow row{std::stoull(line.substr(0, tab)), tab != std::string::npos, ""};
        if (row.spelled) row.name = line.substr(tab + 1);
        rows.push_back(row);
    }
    return rows;
}

// A thread that runs tasks on request, so that one test can interleave the
// lives of several initialised threads.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Run(std::function<void()> task) {
        std::packaged_task<void()> job(std::move(task));
        std::future<void> done = job.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
        done.get();
    }

private:
    void Loop() {
        for (;;) {
            std::packaged_task<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// The process-wide table on its own, without starting the library: memory
// comes from the allocator chain that the process's first VornInit would
// install. These tests do not depend on start-up building the table.
class AtomTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VornInitCountIsZero());
        int32_t result = -1;
        KEMemProcsInstall(nullptr, nullptr, nullptr, nullptr, nullptr, &result);
        ASSERT_EQ(0, result);
        KEAtomTableInit();
        ASSERT_EQ(kKEAtomFirstRunTime, KEAtomGetCount());
    }
    void TearDown() override {
        KEAtomTableTerm();
        EXPECT_EQ(0u, KEAtomGetCount());
        int32_t result = 0;
        KEMemProcsUninstall(&result);
        KEAllocatorChainReset();
    }
};

}  // namespace

TEST_F(AtomTable, EveryPredefinedPositionMatchesTheGoldenList) {
    const std::vector<GoldenRow> rows = ReadGolden();
    ASSERT_EQ(size_t(kKEAtomPredefinedCount), rows.size());
    std::set<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) {
        const GoldenRow& row = rows[i];
        ASSERT_EQ(i + 1, row.atom) << "the list covers 1 to 2714 exactly, in order";
        const KEAtom atom = KEAtom(row.atom);
        const char* name = KEAtomGetString(atom);
        ASSERT_NE(nullptr, name) << atom;
        if (row.spelled) {
            EXPECT_EQ(row.name, name) << atom;
            EXPECT_EQ(std::string::npos, row.name.find('\x01')) << atom;
        } else {
            EXPECT_EQ(kReservedPrefix + std::to_string(atom), name) << atom;
        }
        EXPECT_EQ(atom, KEAtomFromString(name)) << atom;
        EXPECT_TRUE(names.insert(name).second) << "name of " << atom << " also names an earlier atom";
    }
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomGetCount()) << "looking up predefined names adds nothing";
}

TEST_F(AtomTable, ConstantsOtherLayersRelyOn) {
    struct Case {
        KEAtom atom;
        const char* name;
    };
    const Case cases[] = {
        {1, "startxref"},
        {18, "Length"},
        {20, "Filter"},
        {43, "G"},
        {44, "RGB"},
        {45, "CMYK"},
        {389, "DeviceGray"},
        {390, "DeviceRGB"},
        {391, "DeviceCMYK"},
        {581, "Core"},
        {582, "TamsSupport"},
        {583, "Cos"},
        {584, "PDModel"},
        {587, "ASCIIHexDecode"},
        {588, "AHx"},
        {589, "ASCII85Decode"},
        {590, "A85"},
        {591, "LZWDecode"},
        {592, "LZW"},
        {593, "DCTDecode"},
        {594, "DCT"},
        {595, "CCITTFaxDecode"},
        {596, "CCF"},
        {597, "RunLengthDecode"},
        {598, "RL"},
        {599, "FlateDecode"},
        {600, "Fl"},
        {601, "JBIG2Decode"},
        {602, "Crypt"},
        {603, "All"},
        {kKEAtomCanEdit, "CanEdit"},
        {kKEAtomProduct, "Product"},
        {kKEAtomVariation, "Variation"},
        {610, "Subproduct"},
        {611, "Host"},
        {612, "PlugInFile"},
        {613, "BuiltIn"},
        {2402, "Private"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name, KEAtomGetString(c.atom)) << c.atom;
        EXPECT_EQ(c.atom, KEAtomFromString(c.name)) << c.name;
    }
    EXPECT_EQ(607u, kKEAtomCanEdit);
    EXPECT_EQ(609u, kKEAtomVariation);
    EXPECT_EQ(kReservedPrefix + "2714", KEAtomGetString(kKEAtomPredefinedCount));
}

TEST_F(AtomTable, EmptyNameNoAtomAndAtomsPastTheEnd) {
    EXPECT_EQ(kKEAtomNone, KEAtomFromString(nullptr));
    EXPECT_EQ(kKEAtomEmpty, KEAtomFromString(""));
    EXPECT_STREQ("", KEAtomGetString(kKEAtomEmpty));
    EXPECT_STREQ("", KEAtomGetString(kKEAtomNone));
    EXPECT_EQ(KEAtomGetString(kKEAtomEmpty), KEAtomGetString(kKEAtomNone));
    EXPECT_EQ(nullptr, KEAtomGetString(kKEAtomFirstRunTime));
    EXPECT_EQ(nullptr, KEAtomGetString(100000));
    EXPECT_EQ(nullptr, KEAtomGetString(kKEAtomNone - 1));

    NOV_NT_MT::CNOVStringAtom pair{123, "x"};
    EXPECT_EQ(&pair, KEAtomGetStringAtom(&pair, kKEAtomNone));
    EXPECT_EQ(kKEAtomNone, pair.atom);
    EXPECT_STREQ("", pair.name);
    KEAtomGetStringAtom(&pair, 18);
    EXPECT_EQ(18u, pair.atom);
    EXPECT_STREQ("Length", pair.name);
    KEAtomGetStringAtom(&pair, kKEAtomEmpty);
    EXPECT_EQ(0u, pair.atom);
    EXPECT_STREQ("", pair.name);
    KEAtomGetStringAtom(&pair, kKEAtomFirstRunTime);
    EXPECT_EQ(0u, pair.atom);
    EXPECT_EQ(nullptr, pair.name);
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomGetCount());
}

TEST_F(AtomTable, NewNamesGetTheNextNumbersAndOwnedCopies) {
    char caller[] = "NotPredefinedA";
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomFromString(caller));
    EXPECT_EQ(kKEAtomFirstRunTime + 1, KEAtomFromString("NotPredefinedB"));
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomFromString("NotPredefinedA"));
    EXPECT_EQ(kKEAtomFirstRunTime + 2, KEAtomGetCount());

    // The table keeps its own copy: changing the caller's buffer changes nothing.
    const char* stored = KEAtomGetString(kKEAtomFirstRunTime);
    EXPECT_NE(caller, stored);
    caller[0] = 'X';
    EXPECT_STREQ("NotPredefinedA", stored);
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomFromString("NotPredefinedA"));
    EXPECT_EQ(kKEAtomFirstRunTime + 2, KEAtomFromString(caller));
    EXPECT_EQ(nullptr, KEAtomGetString(kKEAtomFirstRunTime + 3));
}

TEST_F(AtomTable, ExistsForStringLooksWithoutAdding) {
    KEAtom atom = 7;
    EXPECT_FALSE(KEAtomExistsForString("NeverAdded", &atom));
    EXPECT_EQ(kKEAtomNone, atom);
    EXPECT_FALSE(KEAtomExistsForString("NeverAdded", nullptr));
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomGetCount());

    atom = 7;
    EXPECT_TRUE(KEAtomExistsForString("Length", &atom));
    EXPECT_EQ(18u, atom);
    EXPECT_TRUE(KEAtomExistsForString("", &atom));
    EXPECT_EQ(kKEAtomEmpty, atom);
    atom = 7;
    EXPECT_FALSE(KEAtomExistsForString(nullptr, &atom));
    EXPECT_EQ(kKEAtomNone, atom);

    // The lookups took no number.
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomFromString("NeverAdded"));
    EXPECT_TRUE(KEAtomExistsForString("NeverAdded", &atom));
    EXPECT_EQ(kKEAtomFirstRunTime, atom);
}

TEST_F(AtomTable, AnyBytesMakeAName) {
    const std::string longName(1 << 20, 'a');
    std::string longTwin = longName;
    longTwin.back() = 'b';
    struct Case {
        std::string name;
        KEAtom predefined;  // 0: a new name
    };
    const Case cases[] = {
        {"\x80\xff\xfe", 0},  // bytes that are negative as signed chars
        {"\x7f\x01\x02", 0},
        {"Length\xe9", 0},
        {"Lengt", 0},
        {"Length ", 0},
        {"length", 0},
        {"ab", 0},  // "ab" and "`g" have the same hash
        {"`g", 0},
        {kReservedPrefix + "104", 104},
        {kReservedPrefix + "0104", 0},
        {kReservedPrefix + "2715", 0},
        {kReservedPrefix + "0", 0},
        {kReservedPrefix, 0},
        {"\x01", 0},
        {longName, 0},
        {longTwin, 0},
    };
    std::set<KEAtom> added;
    for (const Case& c : cases) {
        const KEAtom atom = KEAtomFromString(c.name.c_str());
        if (c.predefined != 0) {
            EXPECT_EQ(c.predefined, atom);
        } else {
            EXPECT_GE(atom, kKEAtomFirstRunTime);
            EXPECT_TRUE(added.insert(atom).second) << "atom " << atom << " given twice";
        }
        ASSERT_NE(nullptr, KEAtomGetString(atom));
        EXPECT_EQ(c.name, KEAtomGetString(atom));
    }
    for (const Case& c : cases) {
        KEAtom atom = kKEAtomNone;
        EXPECT_TRUE(KEAtomExistsForString(c.name.c_str(), &atom));
        EXPECT_EQ(atom, KEAtomFromString(c.name.c_str()));
    }
    EXPECT_EQ(kKEAtomFirstRunTime + added.size(), KEAtomGetCount());
}

TEST_F(AtomTable, HundredThousandNamesStayFindable) {
    constexpr uint32_t kCount = 100000;
    ASSERT_EQ(kKEAtomFirstRunTime, KEAtomFromString("grow-0"));
    const char* firstName = KEAtomGetString(kKEAtomFirstRunTime);
    for (uint32_t i = 1; i < kCount; ++i) {
        const std::string name = "grow-" + std::to_string(i);
        const KEAtom atom = KEAtomFromString(name.c_str());
        if (atom != kKEAtomFirstRunTime + i) FAIL() << name << " got " << atom;
    }
    EXPECT_EQ(kKEAtomFirstRunTime + kCount, KEAtomGetCount());
    for (uint32_t i = 0; i < kCount; ++i) {
        const std::string name = "grow-" + std::to_string(i);
        KEAtom atom = kKEAtomNone;
        if (!KEAtomExistsForString(name.c_str(), &atom) || atom != kKEAtomFirstRunTime + i ||
            name != KEAtomGetString(atom))
            FAIL() << name << " lost after growth";
    }
    // Names handed out earlier stay where they were.
    EXPECT_EQ(firstName, KEAtomGetString(kKEAtomFirstRunTime));
    EXPECT_STREQ("grow-0", firstName);
    EXPECT_EQ(18u, KEAtomFromString("Length"));
    EXPECT_STREQ(KEAtomGetString(kKEAtomPredefinedCount), (kReservedPrefix + "2714").c_str());
}

TEST_F(AtomTable, ThreadsMakingTheSameNamesGetOneAtomEach) {
    constexpr int kThreads = 8;
    constexpr int kNames = 3000;  // enough to grow both the vector and the buckets
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back("shared-" + std::to_string(i));
    std::vector<std::vector<KEAtom>> seen(kThreads, std::vector<KEAtom>(kNames, kKEAtomNone));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int> order(kNames);
            for (int i = 0; i < kNames; ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(t));
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i : order) {
                const KEAtom atom = KEAtomFromString(names[i].c_str());
                seen[t][i] = atom;
                // Read while others are still adding.
                const char* name = KEAtomGetString(atom);
                if (!name || names[i] != name) ADD_FAILURE() << "atom " << atom << " reads back wrong";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0], seen[t]) << "thread " << t;
    std::set<KEAtom> distinct(seen[0].begin(), seen[0].end());
    EXPECT_EQ(size_t(kNames), distinct.size());
    EXPECT_EQ(kKEAtomFirstRunTime, *distinct.begin());
    EXPECT_EQ(kKEAtomFirstRunTime + kNames - 1, *distinct.rbegin());
    EXPECT_EQ(kKEAtomFirstRunTime + kNames, KEAtomGetCount());
}

TEST_F(AtomTable, RebuiltTableNumbersRunTimeNamesAfresh) {
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomFromString("before-restart"));
    // A second build request while the table exists changes nothing.
    KEAtomTableInit();
    EXPECT_EQ(kKEAtomFirstRunTime + 1, KEAtomGetCount());
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomFromString("before-restart"));

    KEAtomTableTerm();
    EXPECT_EQ(0u, KEAtomGetCount());
    EXPECT_EQ(nullptr, KEAtomGetString(18));
    KEAtomTableTerm();  // no table: nothing to do
    KEAtomTableInit();
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomGetCount());
    EXPECT_FALSE(KEAtomExistsForString("before-restart", nullptr));
    EXPECT_EQ(kKEAtomFirstRunTime, KEAtomFromString("after-restart"));
    EXPECT_EQ(kKEAtomFirstRunTime + 1, KEAtomFromString("before-restart"));
    EXPECT_EQ(18u, KEAtomFromString("Length"));
}

TEST_F(AtomTable, StringAtomPairs) {
    using NOV_NT_MT::CNOVStringAtom;
    CNOVStringAtom pair{};
    pair.InitFromString("Length");
    EXPECT_EQ(18u, pair.atom);
    EXPECT_EQ(KEAtomGetString(18), pair.name);

    pair.InitFromString(nullptr);
    EXPECT_EQ(kKEAtomNone, pair.atom);
    EXPECT_STREQ("", pair.name);

    CNOVStringAtom& same = pair.AssignString("pair-name");
    EXPECT_EQ(&pair, &same);
    EXPECT_EQ(kKEAtomFirstRunTime, pair.atom);
    EXPECT_EQ(KEAtomGetString(kKEAtomFirstRunTime), pair.name);

    CNOVStringAtom copy{};
    copy.CopyFrom(&pair);
    EXPECT_EQ(pair.atom, copy.atom);
    EXPECT_EQ(pair.name, copy.name);

    copy.InitFromNameAndAtom(KEAtomGetString(581), 581);
    EXPECT_EQ(581u, copy.atom);
    EXPECT_STREQ("Core", copy.name);
    copy.InitEmpty();
    EXPECT_EQ(0u, copy.atom);
    EXPECT_EQ(nullptr, copy.name);

    struct HexCase {
        uint64_t value;
        const char* name;
    };
    const HexCase hexCases[] = {
        {31, "0x000000000000001f"},
        {0, "0x0000000000000000"},
        {0xFFFFFFFFFFFFFFFFull, "0xffffffffffffffff"},
        {0x0123456789ABCDEFull, "0x0123456789abcdef"},
    };
    for (const HexCase& c : hexCases) {
        CNOVStringAtom& result = copy.InitFromHex64(c.value);
        EXPECT_EQ(&copy, &result);
        EXPECT_STREQ(c.name, copy.name);
        EXPECT_EQ(18u, strlen(copy.name));
        EXPECT_EQ(copy.atom, KEAtomFromString(c.name));
    }
}

// The tests below run the table through library start-up and shut-down.
namespace {

// True when the calling thread's start-up built the atom table.
bool StartupBuildsAtoms() { return KEAtomGetCount() != 0; }

#define SKIP_UNLESS_STARTUP_BUILDS_ATOMS()                                   \
    if (!StartupBuildsAtoms()) {                                             \
        VornTerm();                                                          \
        GTEST_SKIP() << "library start-up does not build the atom table yet"; \
    }

}  // namespace

TEST(AtomLifecycle, TableOutlivesTheThreadThatBuiltIt) {
    ASSERT_TRUE(VornInitCountIsZero());
    Worker first;
    Worker second;
    bool built = false;
    first.Run([&] {
        ASSERT_EQ(0, VornInit(nullptr));
        built = StartupBuildsAtoms();
        if (!built) VornTerm();
    });
    if (!built) GTEST_SKIP() << "library start-up does not build the atom table yet";

    KEAtom made = kKEAtomNone;
    KEAtom next = kKEAtomNone;
    const char* madeName = nullptr;
    first.Run([&] {
        // Start-up itself may have named a few things already.
        next = KEAtomGetCount();
        made = KEAtomFromString("made-by-first");
        madeName = KEAtomGetString(made);
    });
    EXPECT_GE(next, kKEAtomFirstRunTime);
    EXPECT_EQ(next, made);
    second.Run([&] {
        ASSERT_EQ(0, VornInit(nullptr));
        EXPECT_EQ(made, KEAtomFromString("made-by-first"));
    });
    first.Run([] { VornTerm(); });
    ASSERT_FALSE(VornInitCountIsZero());
    second.Run([&] {
        EXPECT_EQ(madeName, KEAtomGetString(made));
        EXPECT_STREQ("made-by-first", KEAtomGetString(made));
        EXPECT_EQ(made + 1, KEAtomFromString("made-by-second"));
        EXPECT_EQ(18u, KEAtomFromString("Length"));
        VornTerm();
    });
    EXPECT_TRUE(VornInitCountIsZero());
    EXPECT_EQ(0u, KEAtomGetCount());
}

TEST(AtomLifecycle, RestartAfterFullShutdownNumbersFromTheStartAgain) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    SKIP_UNLESS_STARTUP_BUILDS_ATOMS();
    // Start-up names its own tables first; a client's names follow.
    const KEAtom afterStartup = KEAtomGetCount();
    EXPECT_GE(afterStartup, kKEAtomFirstRunTime);
    EXPECT_EQ(afterStartup, KEAtomFromString("first-life"));
    VornTerm();
    EXPECT_EQ(0u, KEAtomGetCount());

    ASSERT_EQ(0, VornInit(nullptr));
    EXPECT_EQ(afterStartup, KEAtomGetCount());
    EXPECT_EQ(afterStartup, KEAtomFromString("second-life"));
    EXPECT_EQ(afterStartup + 1, KEAtomFromString("first-life"));
    EXPECT_EQ(581u, KEAtomFromString("Core"));
    VornTerm();
}

TEST(AtomLifecycle, InitAndTermChangeNothingWhileTheLibraryRuns) {
    ASSERT_EQ(0, VornInit(nullptr));
    SKIP_UNLESS_STARTUP_BUILDS_ATOMS();
    const KEAtom kept = KEAtomFromString("kept");
    const uint32_t count = KEAtomGetCount();
    KEAtomTableTerm();
    KEAtomTableInit();
    EXPECT_EQ(count, KEAtomGetCount());
    EXPECT_STREQ("kept", KEAtomGetString(kept));
    // A nested start-up of the same thread keeps the table too.
    ASSERT_EQ(0, VornInit(nullptr));
    VornTerm();
    EXPECT_EQ(kept, KEAtomFromString("kept"));
    VornTerm();
}

namespace {

// Client memory procedures that can be told to refuse large blocks.
std::atomic<bool> g_refuseLarge{false};
constexpr size_t kLarge = 1024;

void* RefusingMalloc(void*, size_t size) { return g_refuseLarge && size > kLarge ? nullptr : malloc(size); }
void* RefusingRealloc(void*, void* block, size_t size) {
    return g_refuseLarge && size > kLarge ? nullptr : realloc(block, size);
}
void PlainFree(void*, void* block) { free(block); }

}  // namespace

TEST(AtomLifecycle, FailedAdditionLeavesTheTableAsItWas) {
    ASSERT_TRUE(VornInitCountIsZero());
    KEMemProcs procs{RefusingMalloc, RefusingRealloc, PlainFree, nullptr, nullptr};
    VornInitData data{};
    data.memProcs = &procs;
    ASSERT_EQ(0, VornInit(&data));
    SKIP_UNLESS_STARTUP_BUILDS_ATOMS();
    const uint32_t before = KEAtomGetCount();
    const std::string big(4 * kLarge, 'q');

    g_refuseLarge = true;
    const KEErrorCode code = KECatchRaise([&] { KEAtomFromString(big.c_str()); });
    g_refuseLarge = false;
    EXPECT_EQ(KE_ERR_NO_MEMORY, code);
    EXPECT_EQ(before, KEAtomGetCount());
    EXPECT_FALSE(KEAtomExistsForString(big.c_str(), nullptr));
    EXPECT_EQ(nullptr, KEAtomGetString(before));

    // The lock was given back: another thread can add a name.
    std::promise<KEAtom> other;
    std::future<KEAtom> otherAtom = other.get_future();
    std::thread thread([&] { other.set_value(KEAtomFromString("after-failure")); });
    if (otherAtom.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the atom table lock stayed held after a failed addition";
        std::_Exit(1);
    }
    thread.join();
    EXPECT_EQ(before, otherAtom.get());
    EXPECT_EQ(before + 1, KEAtomFromString(big.c_str()));
    EXPECT_EQ(big, KEAtomGetString(before + 1));
    VornTerm();
}
