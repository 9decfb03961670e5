// Permission answers kept per document: which requests are valid, how
// grants and refusals are remembered (including the whole-type and
// refuse-everything operations), how two answers combine, and the groups
// behind the permission word.
#include <gtest/gtest.h>

#include <vector>

#include "security/PDPermCache.h"

namespace {

struct Validity {
    PDPermReqObj t;
    PDPermReqOpr op;
    PDPermAnswer expected;
};

TEST(PDPermCache, ValidityCodes) {
    const Validity cases[] = {
        {0, 8, 1},  {11, 8, 1}, {1, 23, 2}, {1, 33, 2}, {1, 2, 3},  {1, 0, 3},   {1, 32, 3},
        {2, 3, 0},  {1, 8, 0},  {10, 26, 0}, {10, 24, 3}, {7, 24, 0}, {9, 9, 0}, {5, 4, 3},
    };
    for (const Validity& c : cases)
        EXPECT_EQ(c.expected, PDPermIsValid(c.t, c.op)) << c.t << "," << c.op;
}

// A script of stores followed by lookups on a fresh cache.
struct Step {
    char kind;  // 'g' grant, 'r' refuse, 'l' look up
    PDPermReqObj t;
    PDPermReqOpr op;
    bool cached;          // for 'l'
    PDPermAnswer answer;  // for 'l': the answer; for stores: the result
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

TEST(PDPermCache, StoreAndLookUp) {
    const Script scripts[] = {
        {"nothing cached answers -1 uncached", {{'l', 2, 3, false, -1}}},
        {"an invalid request is answered with its code and never stored",
         {{'g', 1, 2, false, 3}, {'l', 1, 2, false, 3}, {'r', 0, 8, false, 1}, {'l', 0, 8, false, 1}}},
        {"granting the document's operation 1 grants every type",
         {{'g', 1, 1, false, 0}, {'l', 5, 3, true, 0}, {'l', 9, 17, true, 0}, {'l', 1, 8, true, 0}}},
        {"granting (t, 1) grants only type t",
         {{'g', 4, 1, false, 0}, {'l', 4, 3, true, 0}, {'l', 3, 3, false, -1}}},
        {"refusing (t, 22) refuses the type; a later grant is kept beside it",
         {{'r', 3, 22, false, -1},
          {'l', 3, 2, true, -1},
          {'g', 3, 2, false, 0},
          {'l', 3, 2, true, 0},
          {'l', 3, 4, true, -1}}},
        {"a grant marks the row; other operations stay undecided",
         {{'g', 2, 3, false, 0}, {'l', 2, 3, true, 0}, {'l', 2, 4, false, -1}}},
        {"refusing the only grant clears the row's mark",
         {{'g', 2, 3, false, 0}, {'r', 2, 3, false, -1}, {'l', 2, 3, true, -1}, {'l', 2, 4, false, -1}}},
        {"refusing (1, 1) is remembered",
         {{'r', 1, 1, false, -1}, {'l', 1, 1, true, -1}, {'l', 1, 4, false, -1}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        PDPermCache cache = {};
        for (const Step& s : script.steps) {
            if (s.kind == 'l') {
                const PDPermLookup found = PDPermCacheLookup(cache, s.t, s.op);
                EXPECT_EQ(s.cached, found.cached) << s.t << "," << s.op;
                EXPECT_EQ(s.answer, found.answer) << s.t << "," << s.op;
            } else {
                EXPECT_EQ(s.answer, PDPermCacheStore(cache, s.t, s.op, s.kind == 'g')) << s.t << "," << s.op;
            }
        }
    }
}

TEST(PDPermCache, Combine) {
    struct Case {
        PDPermAnswer a, b, expected;
    };
    const Case cases[] = {
        {-1, 0, -1}, {0, -1, -1}, {4, -1, -1}, {4, 0, 4}, {0, 4, 4}, {2, 0, 2}, {3, 2, 2}, {3, 0, 0},
        {0, 3, 0},   {3, 3, 3},   {3, -1, -1}, {1, 0, 0}, {1, 3, 1}, {3, 1, 1}, {0, 0, 0}, {1, 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, PDPermCombine(c.a, c.b)) << c.a << "," << c.b;
}

TEST(PDPermCache, GroupsOfAMask) {
    // Print and copy: their requests are granted, nothing else is decided.
    PDPermCache cache = {};
    PDPermGroupsStore(cache, 0x14, true);
    for (const auto& [t, op] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}, {1, 11}, {1, 5}, {1, 21}, {9, 21}})
        EXPECT_TRUE(PDPermCacheLookup(cache, t, op).cached) << t << "," << op;
    EXPECT_FALSE(PDPermCacheLookup(cache, 1, 8).cached);
    EXPECT_FALSE(PDPermCacheLookup(cache, 1, 4).cached);

    // The 0x8000 group never takes part.
    PDPermCache owner = {};
    PDPermGroupsStore(owner, 0x8000, true);
    EXPECT_FALSE(PDPermCacheLookup(owner, 1, 1).cached);

    // A group belongs to a mask only with all of its bits: 0x28 needs both.
    PDPermCache edit = {};
    PDPermGroupsStore(edit, 0x8, true);
    EXPECT_FALSE(PDPermCacheLookup(edit, 7, 20).cached);
    PDPermGroupsStore(edit, 0x28, true);
    EXPECT_EQ(0, PDPermCacheLookup(edit, 7, 20).answer);

    // Refusing groups makes their requests answer -1 from the cache.
    PDPermCache refused = {};
    PDPermGroupsStore(refused, 0x68, false);
    EXPECT_EQ((PDPermLookup{true, -1}).answer, PDPermCacheLookup(refused, 1, 19).answer);
    EXPECT_TRUE(PDPermCacheLookup(refused, 7, 28).cached);
}

TEST(PDPermCache, PartialResetKeepsOpenAndChangeSecurity) {
    PDPermCache cache = {};
    PDPermCacheStore(cache, 1, 8, true);
    PDPermCacheStore(cache, 1, 9, true);
    PDPermCacheStore(cache, 1, 4, true);
    PDPermCacheStore(cache, 2, 3, true);
    PDPermCacheReset(cache, false);
    EXPECT_EQ(0, PDPermCacheLookup(cache, 1, 8).answer);
    EXPECT_TRUE(PDPermCacheLookup(cache, 1, 9).cached);
    EXPECT_FALSE(PDPermCacheLookup(cache, 1, 4).cached);
    EXPECT_FALSE(PDPermCacheLookup(cache, 2, 3).cached);
    PDPermCacheReset(cache, true);
    EXPECT_FALSE(PDPermCacheLookup(cache, 1, 8).cached);

    // A refused open is not what a partial reset keeps.
    PDPermCache refused = {};
    PDPermCacheStore(refused, 1, 8, false);
    PDPermCacheReset(refused, false);
    EXPECT_FALSE(PDPermCacheLookup(refused, 1, 8).cached);
}

}  // namespace
