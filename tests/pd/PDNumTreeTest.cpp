// Number trees: signed key order over the whole 32-bit range, the split of
// the 65th pair, thousands of keys in random order, the highest key, and
// walks over malformed trees that must end with an error code.
#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>

#include "pd/PDNumTree.h"
#include "tests/pd/PDTreeTestUtil.h"

namespace {

class PDNumTreeTest : public PDTreeFixture {
public:
    bool Get(CosObj root, int32_t key, int64_t* value = nullptr) {
        CosObj found = CosNullObj();
        const bool present = PDNumTreeGet(root, key, &found);
        if (value) *value = present ? CosInteger64Value(found) : -1;
        return present;
    }
    std::vector<std::string> Keys(CosObj root) {
        std::vector<std::string> keys;
        for (const Pair& p : Enumerate(root)) keys.push_back(p.key);
        return keys;
    }
};

TEST_F(PDNumTreeTest, KeysOrderAsSignedIntegers) {
    const CosObj root = PDNumTreeNew(doc);
    for (int32_t key : {0, INT32_MAX, -1, INT32_MIN, 1, -2147483647}) PDNumTreePut(root, key, Int(key / 2));
    EXPECT_EQ((std::vector<std::string>{"-2147483648", "-2147483647", "-1", "0", "1", "2147483647"}), Keys(root));
    EXPECT_LT(PDTreeCompareKeys(Int(INT32_MIN), Int(INT32_MAX)), 0);
    EXPECT_GT(PDTreeCompareKeys(Int(INT32_MAX), Int(INT32_MIN)), 0);
    EXPECT_EQ(0, PDTreeCompareKeys(Int(-7), Int(-7)));
    int64_t value = 0;
    EXPECT_TRUE(Get(root, INT32_MIN, &value));
    EXPECT_EQ(INT32_MIN / 2, value);
    EXPECT_FALSE(Get(root, 2));
    // A number key has no place in a tree of string keys.
    const CosObj names = Dict();
    CosDictPut(names, kPDAtomNums, Array({Str("a"), Int(1)}));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { Get(names, 1); }));
}

TEST_F(PDNumTreeTest, SixtyFifthPairSplitsWithIntegerLimits) {
    const CosObj root = PDNumTreeNew(doc);
    for (int32_t i = 64; i >= 1; --i) PDNumTreePut(root, i * 10, Int(i));
    EXPECT_EQ(128, CosArrayLength(CosDictGet(root, kPDAtomNums)));
    PDNumTreePut(root, -5, Int(0));
    EXPECT_FALSE(CosDictKnown(root, kPDAtomNums));
    const CosObj kids = CosDictGet(root, kPDAtomKids);
    ASSERT_EQ(2, CosArrayLength(kids));
    const CosObj left = CosDictGet(CosArrayGet(kids, 0), kPDAtomLimits);
    const CosObj right = CosDictGet(CosArrayGet(kids, 1), kPDAtomLimits);
    EXPECT_EQ(-5, CosIntegerValue(CosArrayGet(left, 0)));
    EXPECT_EQ(310, CosIntegerValue(CosArrayGet(left, 1)));
    EXPECT_EQ(320, CosIntegerValue(CosArrayGet(right, 0)));
    EXPECT_EQ(640, CosIntegerValue(CosArrayGet(right, 1)));
    EXPECT_EQ(64, CosArrayLength(CosDictGet(CosArrayGet(kids, 0), kPDAtomNums)));
    CheckTree(root, false);
}

// Thousands of keys spread over the signed range, in random order: put,
// replaced, looked up, enumerated in order, then removed in another order
// down to an empty root, the tree checked on the way.
TEST_F(PDNumTreeTest, ThousandsOfKeysInRandomOrder) {
    std::mt19937 random(77);
    std::set<int32_t> unique;
    while (unique.size() < 8000) unique.insert(int32_t(random()));
    unique.insert(INT32_MIN);
    unique.insert(INT32_MAX);
    std::vector<int32_t> keys(unique.begin(), unique.end());
    std::shuffle(keys.begin(), keys.end(), random);

    const CosObj root = PDNumTreeNew(doc);
    for (int32_t key : keys) PDNumTreePut(root, key, Int(key & 0xFFFF));
    for (size_t i = 0; i < keys.size(); i += 3) PDNumTreePut(root, keys[i], Int(-1));
    EXPECT_EQ(keys.size(), CheckTree(root, false).size());
    std::map<int32_t, int64_t> expected;
    for (size_t i = 0; i < keys.size(); ++i) expected[keys[i]] = i % 3 == 0 ? -1 : (keys[i] & 0xFFFF);
    for (const auto& [key, value] : expected) {
        int64_t got = 0;
        ASSERT_TRUE(Get(root, key, &got)) << key;
        EXPECT_EQ(value, got);
        if (key != INT32_MAX && !expected.count(key + 1)) EXPECT_FALSE(Get(root, key + 1));
    }
    std::vector<Pair> inOrder;
    for (const auto& [key, value] : expected) inOrder.push_back({std::to_string(key), value});
    EXPECT_TRUE(inOrder == Enumerate(root));
    EXPECT_EQ(INT32_MAX, CosIntegerValue(PDNumTreeGetLastKey(root)));

    std::shuffle(keys.begin(), keys.end(), random);
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(0, Raised([&] { PDTreeRemove(root, nullptr, 0, keys[i], kPDTreeMissingRaises); })) << i;
        if (i % 2000 == 0) EXPECT_EQ(keys.size() - i - 1, CheckTree(root, false).size());
        PDNumTreeRemove(root, keys[i]);
        EXPECT_FALSE(Get(root, keys[i]));
    }
    EXPECT_EQ(0, CosDictCount(root));
    EXPECT_TRUE(CosObjIsNull(PDNumTreeGetLastKey(root)));
}

// A procedure that answers 0 stops the enumeration at once, across leaves;
// one that raises passes its code through.
TEST_F(PDNumTreeTest, EnumerationStopsWhenAsked) {
    const CosObj root = PDNumTreeNew(doc);
    for (int32_t i = 0; i < 200; ++i) PDNumTreePut(root, i, Int(i));
    struct Count {
        int32_t seen = 0;
        int32_t stopAt;
    } count{0, 70};
    PDNumTreeEnum(
        root,
        [](CosObj, CosObj, void* data) -> KEBool16 {
            auto* c = static_cast<Count*>(data);
            return ++c->seen < c->stopAt ? 1 : 0;
        },
        &count);
    EXPECT_EQ(70, count.seen);
    const PDTreeEnumProc raising = [](CosObj, CosObj, void*) -> KEBool16 { KERaiseFatal(0x40000005); };
    EXPECT_EQ(0x40000005, Raised([&] { PDNumTreeEnum(root, raising, nullptr); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDNumTreeEnum(Int(3), raising, nullptr); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDNumTreeEnum(root, nullptr, nullptr); }));
}

TEST_F(PDNumTreeTest, LastKeyFollowsTheLastKids) {
    const CosObj root = PDNumTreeNew(doc);
    EXPECT_TRUE(CosObjIsNull(PDNumTreeGetLastKey(root)));
    EXPECT_TRUE(CosObjIsNull(PDNumTreeGetLastKey(CosNullObj())));
    for (int32_t i = 0; i < 500; ++i) PDNumTreePut(root, (i * 37) % 500, Int(i));
    EXPECT_EQ(499, CosIntegerValue(PDNumTreeGetLastKey(root)));

    // A last kid that leads back to the root ends the walk with nothing.
    const CosObj loop = Dict();
    const CosObj kid = Dict();
    CosDictPut(kid, kPDAtomLimits, Array({Int(0), Int(9)}));
    CosDictPut(kid, kPDAtomKids, Array({loop}));
    CosDictPut(loop, kPDAtomKids, Array({kid}));
    EXPECT_TRUE(CosObjIsNull(PDNumTreeGetLastKey(loop)));
}

// A number tree whose kids loop or repeat ends each walk; a deep chain is
// refused past 250 levels.
TEST_F(PDNumTreeTest, MalformedTreesEndEveryWalk) {
    auto node = [&](int32_t low, int32_t high, KEAtom key, CosObj array) {
        const CosObj made = Dict();
        CosDictPut(made, kPDAtomLimits, Array({Int(low), Int(high)}));
        CosDictPut(made, key, array);
        return made;
    };
    const CosObj leaf = node(5, 5, kPDAtomNums, Array({Int(5), Int(50)}));
    const CosObj twice = Dict();
    CosDictPut(twice, kPDAtomKids, Array({leaf, leaf}));
    EXPECT_EQ(kPDTreeErrRevisited, Raised([&] { Enumerate(twice); }));

    const CosObj cycle = node(0, 9, kPDAtomKids, Array({}));
    CosArrayInsert(CosDictGet(cycle, kPDAtomKids), 0, cycle);
    const CosObj root = Dict();
    CosDictPut(root, kPDAtomKids, Array({cycle}));
    EXPECT_EQ(kPDTreeErrRevisited, Raised([&] { Enumerate(root); }));
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { Get(root, 3); }));
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { PDNumTreePut(root, 3, Int(1)); }));
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { PDNumTreeRemove(root, 3); }));
    // Keys outside the loop's range are absent without entering it.
    EXPECT_FALSE(Get(root, 10));
    EXPECT_TRUE(CosObjIsNull(PDNumTreeGetLastKey(root)));

    CosObj deep = leaf;
    for (int32_t i = 2; i <= 251; ++i) deep = node(5, 5, kPDAtomKids, Array({deep}));
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { Enumerate(deep); }));
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { Get(deep, 5); }));
    const CosObj notDict = Dict();
    CosDictPut(notDict, kPDAtomKids, Array({Int(4)}));
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { Enumerate(notDict); }));
}

}  // namespace
