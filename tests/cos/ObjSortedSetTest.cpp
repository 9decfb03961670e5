// The handle set of object collections against std::set: the same members
// in the same order after any mix of additions (in order, out of order,
// repeated, of members taken out before) and removals, and walks that see
// what is added and taken out on the way.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "cos/CosObjSortedSet.h"
#include "tests/LibraryFixture.h"

namespace {

using ObjSortedSet = LibraryTest;

CosObj Handle(uint32_t slot, uint16_t stamp) { return CosMakeDocHandle(true, 3, stamp, slot); }

std::vector<CosObj> Walk(const CosObjSortedSet& set) { return std::vector<CosObj>(set.begin(), set.end()); }

std::vector<CosObj> Walk(const std::set<CosObj, CosObjLess>& set) {
    return std::vector<CosObj>(set.begin(), set.end());
}

bool Same(const std::vector<CosObj>& a, const std::vector<CosObj>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!CosObjSame(a[i], b[i])) return false;
    return true;
}

TEST_F(ObjSortedSet, AgreesWithAnOrderedSet) {
    std::mt19937 random(7);
    // Additions in order, at random, at random among few values (repeats
    // and members taken out coming back), and mostly removals.
    for (const int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        CosObjSortedSet set;
        std::set<CosObj, CosObjLess> expected;
        for (int step = 0; step < 20000; ++step) {
            const uint32_t slot = mode == 0 ? uint32_t(step) : mode == 1 ? random() % 100000 : random() % 300;
            const CosObj obj = Handle(slot, uint16_t(random() % 3));
            const bool remove = mode == 3 ? random() % 3 != 0 : random() % 5 == 0;
            if (remove) {
                EXPECT_EQ(expected.erase(obj), set.erase(obj));
            } else {
                expected.insert(obj);
                set.insert(obj);
            }
            if (step % 997 == 0) {
                ASSERT_EQ(expected.size(), set.size());
                ASSERT_EQ(expected.empty(), set.empty());
                ASSERT_TRUE(Same(Walk(expected), Walk(set)));
            }
        }
        EXPECT_EQ(expected.size(), set.size());
        EXPECT_TRUE(Same(Walk(expected), Walk(set)));
        for (const CosObj obj : expected) {
            const auto after = expected.upper_bound(obj);
            const CosObjSortedSet::const_iterator mine = set.upper_bound(obj);
            if (after == expected.end()) {
                EXPECT_EQ(set.end(), mine);
            } else {
                ASSERT_NE(set.end(), mine);
                EXPECT_TRUE(CosObjSame(*after, *mine));
            }
        }
        set.clear();
        EXPECT_TRUE(set.empty());
        EXPECT_EQ(0u, set.size());
        EXPECT_EQ(set.begin(), set.end());
    }
}

// The walk of a collection finds the next member again after each call,
// from the one just given: members added on the way, ahead of it, are
// reached; members taken out are not. The same walk over std::set gives
// the same members.
template <class Set>
std::vector<uint32_t> WalkChanging(Set& set) {
    for (uint32_t slot = 10; slot < 20; ++slot) set.insert(Handle(slot, 0));
    std::vector<uint32_t> seen;
    auto next = set.begin();
    while (next != set.end()) {
        const CosObj member = *next;
        seen.push_back(CosHandleSlot(member));
        // Each member adds one later, out of order, below slot 40, and
        // takes one out ahead of it.
        if (CosHandleSlot(member) < 30) set.insert(Handle(CosHandleSlot(member) + 11, 0));
        set.erase(Handle(CosHandleSlot(member) + 5, 0));
        next = set.upper_bound(member);
    }
    return seen;
}

TEST_F(ObjSortedSet, AWalkByUpperBoundSeesWhatChangesOnTheWay) {
    CosObjSortedSet set;
    std::set<CosObj, CosObjLess> expected;
    const std::vector<uint32_t> seen = WalkChanging(set);
    EXPECT_EQ(WalkChanging(expected), seen);
    EXPECT_GT(seen.size(), 10u);
    EXPECT_EQ(expected.size(), set.size());
}

// A walk that takes out each member it is given (as a client's procedure
// may) and, from every fourth, one two ahead of it: every other member is
// given once, in order, and the set ends empty.
TEST_F(ObjSortedSet, AWalkThatTakesEveryMemberOutEndsEmpty) {
    constexpr uint32_t kCount = 50000;
    CosObjSortedSet set;
    for (uint32_t slot = 1; slot <= kCount; ++slot) set.insert(Handle(slot, 1));
    std::vector<uint32_t> seen;
    auto next = set.begin();
    while (next != set.end()) {
        const CosObj member = *next;
        seen.push_back(CosHandleSlot(member));
        ASSERT_EQ(1u, set.erase(member));
        ASSERT_EQ(0u, set.erase(member));
        if (CosHandleSlot(member) % 4 == 1 && CosHandleSlot(member) + 2 <= kCount)
            ASSERT_EQ(1u, set.erase(Handle(CosHandleSlot(member) + 2, 1)));
        next = set.upper_bound(member);
    }
    std::vector<uint32_t> expected;
    for (uint32_t slot = 1; slot <= kCount; ++slot)
        if (slot % 4 != 3) expected.push_back(slot);
    EXPECT_EQ(expected, seen);
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(0u, set.size());
    EXPECT_EQ(set.begin(), set.end());
    // Members taken out come back.
    set.insert(Handle(7, 1));
    set.insert(Handle(3, 1));
    ASSERT_EQ(2u, set.size());
    EXPECT_EQ(3u, CosHandleSlot(*set.begin()));
}

}  // namespace
