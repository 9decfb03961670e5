// The atom table used by several threads at once: names looked up without
// the table lock while other threads add names and the table grows.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/KEAtom.h"
#include "support/KEAtomNames.h"
#include "tests/LibraryFixture.h"

namespace {

using AtomThreads = LibraryTest;

constexpr int kThreads = 4;

}  // namespace

TEST_F(AtomThreads, LookupsDuringGrowthFindEveryNameAddedBefore) {
    // Names that exist before the threads start: predefined ones and a
    // batch added here.
    std::vector<std::string> known;
    std::vector<KEAtom> knownAtoms;
    for (int i = 0; i < 500; ++i) {
        known.push_back("known-before-" + std::to_string(i));
        knownAtoms.push_back(KEAtomFromString(known.back().c_str()));
    }
    constexpr int kWriters = 2;
    constexpr int kAdded = 20000;  // enough to grow the slots and the entries several times
    std::atomic<int> writersDone{0};
    std::atomic<int> failures{0};
    std::vector<std::vector<KEAtom>> added(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kAdded; ++i) {
                const std::string name = "added-" + std::to_string(w) + "-" + std::to_string(i);
                const KEAtom atom = KEAtomFromString(name.c_str());
                added[size_t(w)].push_back(atom);
                // An atom just made reads back at once, on this thread.
                const char* back = KEAtomGetString(atom);
                if (!back || name != back) ++failures;
            }
            ++writersDone;
        });
    for (int r = 0; r < kThreads - kWriters; ++r)
        threads.emplace_back([&, r] {
            int pass = 0;
            while (writersDone.load() < kWriters || pass < 2) {
                ++pass;
                for (size_t i = r; i < known.size(); i += 2) {
                    KEAtom atom = kKEAtomNone;
                    if (!KEAtomExistsForString(known[i].c_str(), &atom) || atom != knownAtoms[i]) ++failures;
                    const char* back = KEAtomGetString(knownAtoms[i]);
                    if (!back || known[i] != back) ++failures;
                }
                for (KEAtom atom = 1; atom <= kKEAtomPredefinedCount; atom += 7) {
                    if (KEAtomGetString(atom) != kKEAtomPredefinedNames[atom]) ++failures;
                    if (KEAtomFromString(kKEAtomPredefinedNames[atom]) > atom) ++failures;  // first of duplicates
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    // Different names got different atoms, each found again afterwards.
    std::set<KEAtom> distinct;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kAdded; ++i) {
            const KEAtom atom = added[size_t(w)][size_t(i)];
            EXPECT_TRUE(distinct.insert(atom).second);
            const std::string name = "added-" + std::to_string(w) + "-" + std::to_string(i);
            KEAtom found = kKEAtomNone;
            ASSERT_TRUE(KEAtomExistsForString(name.c_str(), &found)) << name;
            EXPECT_EQ(atom, found);
        }
    EXPECT_EQ(size_t(kWriters * kAdded), distinct.size());
}

TEST_F(AtomThreads, ThreadsAddingTheSameNewNamesAgreeWithTheirReaders) {
    // Every thread adds the same names in its own order and also looks up the
    // names the others may have added already.
    constexpr int kNames = 4000;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back("same-" + std::to_string(i * 7919 % kNames));
    std::vector<std::vector<KEAtom>> seen(kThreads, std::vector<KEAtom>(kNames, kKEAtomNone));
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int k = 0; k < kNames; ++k) {
                const int i = t % 2 ? kNames - 1 - k : k;
                KEAtom existing = kKEAtomNone;
                const bool present = KEAtomExistsForString(names[size_t(i)].c_str(), &existing);
                const KEAtom atom = KEAtomFromString(names[size_t(i)].c_str());
                if (present && existing != atom) ++failures;
                seen[size_t(t)][size_t(i)] = atom;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0], seen[size_t(t)]) << "thread " << t;
    EXPECT_EQ(size_t(kNames), std::set<KEAtom>(seen[0].begin(), seen[0].end()).size());
}
