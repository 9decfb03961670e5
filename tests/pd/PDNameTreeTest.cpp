// Name trees: splits and "Limits", key order, modes, thousands of keys put,
// looked up, removed and enumerated, pruning, the walker, the catalog's
// "Names", and malformed trees (loops, shared kids, deep chains, entries
// of the wrong kind) that must end with an error code.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "cos/CosNames.h"

#include "pd/PDNameTree.h"
#include "pd/PDNameTreeWalker.h"
#include "tests/pd/PDTreeTestUtil.h"

namespace {

// Builds name trees in a scratch document, partly through the tree functions and partly by hand
// from dictionaries and arrays, and compares the results with plain C++ containers. The fixture's
// short methods turn std::string keys into the pointer and length the tree functions take, and
// Raised turns a raised error into a code that can be compared. CheckTree and Enumerate give two
// further views of a tree after it has changed, so a wrong structure shows even where lookups
// succeed. Hand-made nodes serve for shapes that insertion would not produce, such as loops or a
// single leaf under a root.
class PDNameTreeTest : public PDTreeFixture {
public:
    // Zero padding makes byte order equal number order: k00009 sorts before k00010, while k9 would
    // sort after k10. This holds for 0 to 99999.
    static std::string Key(int32_t i) {
        char text[16];
        std::snprintf(text, sizeof text, "k%05d", i);
        return text;
    }
    // The default mode refuses an existing key, so a test that puts the same key twice by mistake
    // raises instead of quietly replacing the value.
    void Put(CosObj root, const std::string& key, int32_t value, int32_t mode = kPDTreeAddOnly) {
        PDTreePut(root, Str(key), Int(value), mode);
    }
    // An absent key sets value to -1, so a caller that may have stored -1 must go by the return
    // value. The explicit length lets keys contain zero bytes.
    bool Get(CosObj root, const std::string& key, int64_t* value = nullptr) {
        CosObj found = CosNullObj();
        const bool present = PDNameTreeGet(root, key.data(), int32_t(key.size()), &found);
        if (value) *value = present ? CosInteger64Value(found) : -1;
        return present;
    }
    // Gives 0 on success and the raised code otherwise. The 0 before the mode is the place of the
    // integer key, which number trees use instead of the bytes.
    KEErrorCode Remove(CosObj root, const std::string& key, int32_t mode = kPDTreeMissingRaises) {
        return Raised([&] { PDTreeRemove(root, key.data(), int32_t(key.size()), 0, mode); });
    }
    // A node below the root: "Limits" [low high] and pairs or kids.
    CosObj Node(const std::string& low, const std::string& high, KEAtom key, CosObj array) {
        // Nothing checks the limits against the array, so a test can give a leaf that holds just
        // "m" the range "a" to "z".
        const CosObj node = Dict();
        CosDictPut(node, kPDAtomLimits, Array({Str(low), Str(high)}));
        CosDictPut(node, key, array);
        return node;
    }
};

TEST_F(PDNameTreeTest, FirstPairMakesNamesOnTheRootWithoutLimits) {
    const CosObj root = PDNameTreeNew(doc);
    ASSERT_TRUE(PDNameTreeIsValid(root));
    EXPECT_TRUE(CosObjIsIndirect(root));
    Put(root, "only", 7);
    // A count of 1 means "Names" stands alone: neither "Limits" nor "Kids" was written to the
    // root.
    EXPECT_EQ(1, CosDictCount(root));
    const CosObj names = CosDictGet(root, kPDAtomNames);
    ASSERT_EQ(2, CosArrayLength(names));
    EXPECT_EQ("only", Bytes(CosArrayGet(names, 0)));
    EXPECT_EQ(7, CosIntegerValue(CosArrayGet(names, 1)));
}

// 64 pairs stay in the root; the 65th splits it into kids of 32 and 33
// pairs with their ends as "Limits", and the root keeps its identity.
TEST_F(PDNameTreeTest, SixtyFifthPairSplitsTheRootLeaf) {
    const CosObj root = PDNameTreeNew(doc);
    std::vector<int32_t> order(65);
    for (int32_t i = 0; i < 65; ++i) order[size_t(i)] = i;
    // Key 64 is left out of the shuffle, so the put that causes the split is also the highest key
    // and lands in the right half. The fixed seed keeps the order repeatable.
    std::shuffle(order.begin(), order.begin() + 64, std::mt19937(5));
    for (size_t i = 0; i < 64; ++i) Put(root, Key(order[i]), order[i]);
    // Keys and values alternate in one array, so 64 pairs take 128 entries.
    EXPECT_EQ(128, CosArrayLength(CosDictGet(root, kPDAtomNames)));
    EXPECT_FALSE(CosDictKnown(root, kPDAtomKids));

    Put(root, Key(64), 64);
    EXPECT_FALSE(CosDictKnown(root, kPDAtomNames));
    const CosObj kids = CosDictGet(root, kPDAtomKids);
    ASSERT_EQ(2, CosArrayLength(kids));
    // The cut falls at 65 / 2 = 32: keys 0 to 31 go left and 32 to 64 go right, which makes 33
    // pairs there.
    const struct {
        int32_t pairs, low, high;
    } expected[2] = {{32, 0, 31}, {33, 32, 64}};
    for (int32_t k = 0; k < 2; ++k) {
        const CosObj kid = CosArrayGet(kids, k);
        EXPECT_TRUE(CosObjIsIndirect(kid));
        EXPECT_EQ(2 * expected[k].pairs, CosArrayLength(CosDictGet(kid, kPDAtomNames)));
        const CosObj limits = CosDictGet(kid, kPDAtomLimits);
        EXPECT_EQ(Key(expected[k].low), Bytes(CosArrayGet(limits, 0)));
        EXPECT_EQ(Key(expected[k].high), Bytes(CosArrayGet(limits, 1)));
    }
    CheckTree(root, true);
    for (int32_t i = 0; i < 65; ++i) EXPECT_TRUE(Get(root, Key(i))) << i;
}

// Bytes compare as unsigned values and a prefix sorts first; no text
// decoding takes place. Keys of different kinds cannot be ordered.
TEST_F(PDNameTreeTest, KeysOrderByTheirBytes) {
    // 0x80 must sort after "z" (0x7A); compared as signed chars it would be -128 and come first.
    // Strings with a zero byte inside are built with a length, because conversion from a plain
    // literal stops at the first zero.
    const struct {
        std::string a, b;
        int32_t order;
    } cases[] = {
        {"ab", "abc", -1},      {"b", "abc", 1},          {"abc", "abc", 0},       {"", "a", -1},
        {"\x80", "z", 1},       {"Z", "a", -1},           {"\xFE\xFF", "\xFE", 1}, {std::string("a\0b", 3), "a", 1},
        {std::string("a\0", 2), "a\x01", -1},
    };
    for (const auto& c : cases) {
        // The size of a comparison result carries no meaning here, so it is reduced to -1, 0 or 1
        // before it is compared with the table.
        auto sign = [](int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
        EXPECT_EQ(c.order, sign(PDTreeCompareKeys(Str(c.a), Str(c.b)))) << c.a << " / " << c.b;
        // Swapping the keys must flip the sign. An order that fails this would make the place of a
        // key depend on which side of the comparison it stood.
        EXPECT_EQ(-c.order, sign(PDTreeCompareKeys(Str(c.b), Str(c.a)))) << c.a << " / " << c.b;
        EXPECT_EQ(c.order, sign(PDTreeCompareKey(Str(c.a), c.b.data(), int32_t(c.b.size()), 0)));
    }
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDTreeCompareKeys(Str("1"), Int(1)); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDTreeCompareKeys(Dict(), Str("a")); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDTreeCompareKey(Str("a"), nullptr, 1, 0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDTreeCompareKey(Int(1), "a", 1, 0); }));

    const CosObj root = PDNameTreeNew(doc);
    // Upper case "A" (0x41) comes before "a" (0x61), the empty key before both, and the byte 0x80
    // after all the letters. Each value is the key's position in this list.
    const std::vector<std::string> keys = {"b", "abc", "\x80x", "ab", "A", "", "a"};
    for (size_t i = 0; i < keys.size(); ++i) Put(root, keys[i], int32_t(i));
    std::vector<std::string> got;
    for (const Pair& p : Enumerate(root)) got.push_back(p.key);
    EXPECT_EQ((std::vector<std::string>{"", "A", "a", "ab", "abc", "b", "\x80x"}), got);
}

// Replacing keeps the pair's place and every "Limits" object; add-only
// refuses an existing key and changes nothing. Bad arguments raise
// 0x40000003.
TEST_F(PDNameTreeTest, ModesAndArguments) {
    const CosObj root = PDNameTreeNew(doc);
    for (int32_t i = 0; i < 100; ++i) Put(root, Key(i), i);
    // The split at the 65th put leaves k00000 to k00031 in this kid, and the later keys are all
    // higher. Its limits are therefore the two keys replaced below.
    const CosObj kid = CosArrayGet(CosDictGet(root, kPDAtomKids), 0);
    const CosObj low = CosArrayGet(CosDictGet(kid, kPDAtomLimits), 0);
    const CosObj high = CosArrayGet(CosDictGet(kid, kPDAtomLimits), 1);

    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { Put(root, Key(0), 1000, kPDTreeAddOnly); }));
    int64_t value = 0;
    EXPECT_TRUE(Get(root, Key(0), &value));
    EXPECT_EQ(0, value);
    // PDNameTreePut replaces where the add-only mode refused. Both keys are ends of the first
    // kid's range, where a careless replacement would most easily disturb the limits.
    PDNameTreePut(root, Str(Key(0)), Int(1000));
    PDNameTreePut(root, Str(Key(31)), Int(1031));
    EXPECT_TRUE(Get(root, Key(0), &value));
    EXPECT_EQ(1000, value);
    EXPECT_TRUE(CosObjEqual(low, CosArrayGet(CosDictGet(kid, kPDAtomLimits), 0)));
    EXPECT_TRUE(CosObjEqual(high, CosArrayGet(CosDictGet(kid, kPDAtomLimits), 1)));
    EXPECT_EQ(Key(0), Bytes(CosArrayGet(CosDictGet(kid, kPDAtomNames), 0)));
    // Still 100 pairs: the replacements did not add a second pair for either key.
    EXPECT_EQ(100u, CheckTree(root, true).size());

    const CosObj notDict = Array({});
    // Each call spoils one argument and keeps the others usable, so the code must come from that
    // argument. Modes are not shared between calls: put refuses the ignore-missing mode and remove
    // refuses the add-only mode. A null key pointer is refused even with length 0, so an empty key
    // needs a real pointer.
    const std::pair<const char*, std::function<void()>> bad[] = {
        {"mode 0", [&] { PDTreePut(root, Str("x"), Int(1), 0); }},
        {"mode 3", [&] { PDTreePut(root, Str("x"), Int(1), kPDTreeIgnoreMissing); }},
        {"name key", [&] { PDTreePut(root, CosNewName(cosDoc, 0, kPDAtomKids), Int(1), 1); }},
        {"null value", [&] { PDTreePut(root, Str("x"), CosNullObj(), 1); }},
        {"array root", [&] { PDTreePut(notDict, Str("x"), Int(1), 1); }},
        {"null root", [&] { PDTreePut(CosNullObj(), Str("x"), Int(1), 1); }},
        {"remove mode 1", [&] { PDTreeRemove(root, "x", 1, 0, kPDTreeAddOnly); }},
        {"null key bytes", [&] { PDNameTreeGet(root, nullptr, 0, nullptr); }},
    };
    for (const auto& [what, call] : bad) EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised(call)) << what;
    // A root that is no dictionary is answered differently by each call: put reports a bad
    // parameter, remove a general error even when missing keys are ignored, and lookup just says
    // the key is absent.
    EXPECT_EQ(KE_ERR_GENERAL, Raised([&] { PDTreeRemove(notDict, "x", 1, 0, kPDTreeIgnoreMissing); }));
    EXPECT_FALSE(PDTreeLookup(notDict, "x", 1, 0, nullptr));
    EXPECT_EQ(100u, CheckTree(root, true).size());
}

// Three levels from ascending keys; a key below every range then goes to
// the first leaf and becomes the low "Limits" of each node on its way.
TEST_F(PDNameTreeTest, KeyBelowEveryRangeLowersTheLimitsOnItsWay) {
    const CosObj root = PDNameTreeNew(doc);
    for (int32_t i = 0; i < 3000; ++i) Put(root, Key(i), i);
    const CosObj first = CosArrayGet(CosDictGet(root, kPDAtomKids), 0);
    // With two levels the first kid would already be a leaf, and the loop below would check a
    // single node instead of a path.
    ASSERT_TRUE(CosDictKnown(first, kPDAtomKids)) << "expected three levels";
    Put(root, "a", -5);
    Put(root, "z", -6);
    // Follows the first kid down to the leaf. A leaf has no "Kids", so the null read there ends
    // the loop.
    for (CosObj node = first; CosObjIsNonNull(node);) {
        EXPECT_EQ("a", Bytes(CosArrayGet(CosDictGet(node, kPDAtomLimits), 0)));
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        node = CosObjIsNull(kids) ? CosNullObj() : CosArrayGet(kids, 0);
    }
    EXPECT_EQ(3002u, CheckTree(root, true).size());
    EXPECT_EQ("a", Enumerate(root).front().key);
    EXPECT_EQ("z", Enumerate(root).back().key);
}

// Thousands of keys of random bytes (prefixes of each other, bytes above
// 0x7F) in random order: every one found, absent ones not, enumerated in
// byte order; removed in another random order down to an empty root.
TEST_F(PDNameTreeTest, ThousandsOfKeysInRandomOrder) {
    std::mt19937 random(20261215);
    std::set<std::string> keys;
    // Lengths 0 to 5 over six byte values allow 1 + 6 + 36 + 216 + 1296 + 7776 = 9331 keys, so
    // 6000 distinct ones can be reached. The set drops duplicates, hence the loop on its size
    // rather than a fixed count.
    while (keys.size() < 6000) {
        std::string key(size_t(random() % 6), '\0');
        // The literal holds six chosen bytes, one of them zero, and the terminator after them.
        // Taking the remainder by 6 never reaches the terminator.
        for (char& c : key) c = char("ab\x00\x7F\x80\xFF"[random() % 6]);
        keys.insert(key);
    }
    std::vector<std::string> order(keys.begin(), keys.end());
    std::shuffle(order.begin(), order.end(), random);
    std::map<std::string, int32_t> values;
    for (size_t i = 0; i < order.size(); ++i) values[order[i]] = int32_t(i);

    const CosObj root = PDNameTreeNew(doc);
    // The last 300 keys are copied before the resize drops them, which leaves 5700 to put. They
    // come from the same alphabet, so absent lookups meet close neighbours and shared prefixes.
    std::vector<std::string> absent(order.end() - 300, order.end());
    order.resize(order.size() - 300);
    for (const std::string& key : order) Put(root, key, values[key]);
    EXPECT_EQ(order.size(), CheckTree(root, true).size());
    for (const std::string& key : order) {
        int64_t value = 0;
        ASSERT_TRUE(Get(root, key, &value));
        EXPECT_EQ(values[key], value);
    }
    for (const std::string& key : absent) EXPECT_FALSE(Get(root, key));

    std::vector<Pair> expected;
    std::vector<std::string> sorted(order);
    // std::string compares its characters as unsigned bytes and puts a prefix first, the same
    // order the tree must keep.
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& key : sorted) expected.push_back({key, values[key]});
    EXPECT_TRUE(expected == Enumerate(root));

    // The walker is a second way through the tree besides Enumerate and must give the same pairs
    // in the same order. The current pair is read before Next moves on.
    PDNameTreeWalker walker = PDNameTreeWalkerNew(root);
    std::vector<Pair> walked;
    while (PDNameTreeWalkerHasMore(walker)) {
        CosObj key, value;
        PDNameTreeWalkerGetCurrent(walker, &key, &value);
        walked.push_back({Bytes(key), CosInteger64Value(value)});
        PDNameTreeWalkerNext(walker);
    }
    PDNameTreeWalkerDestroy(walker);
    EXPECT_TRUE(expected == walked);

    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(0, Remove(root, order[i])) << i;
        // Checking the whole tree after each removal would be slow, so it happens at i = 0, 1000
        // and so on. At i = 0 one key is already gone, hence the - 1.
        if (i % 1000 == 0) EXPECT_EQ(order.size() - i - 1, CheckTree(root, true).size());
        // Removing the same key again must find nothing: quietly in one mode, with an error in the
        // other.
        EXPECT_EQ(0, Remove(root, order[i], kPDTreeIgnoreMissing));
        EXPECT_EQ(KE_ERR_GENERAL, Remove(root, order[i]));
    }
    EXPECT_EQ(0, CosDictCount(root));
    EXPECT_TRUE(Enumerate(root).empty());
}

// The only pair of the only leaf: its "Names" and "Limits" go, the leaf
// leaves the root's kids and the root is an empty dictionary.
TEST_F(PDNameTreeTest, RemovingTheLastPairPrunesToAnEmptyRoot) {
    const CosObj root = PDNameTreeNew(doc);
    // Built by hand because a small tree made by puts keeps its pairs in the root and would have
    // no leaf to prune.
    const CosObj leaf = Node("m", "m", kPDAtomNames, Array({Str("m"), Int(1)}));
    CosDictPut(root, kPDAtomKids, Array({leaf}));
    // "a" lies below and "z" above the leaf's range. Neither removal may touch the leaf, which the
    // kids count then confirms.
    ASSERT_EQ(0, Remove(root, "a", kPDTreeIgnoreMissing));
    ASSERT_EQ(KE_ERR_GENERAL, Remove(root, "z"));
    EXPECT_EQ(1, CosArrayLength(CosDictGet(root, kPDAtomKids)));
    ASSERT_EQ(0, Remove(root, "m"));
    EXPECT_EQ(0, CosDictCount(root));
    // The handle still reaches the leaf after it has left the tree, so its own entries can be seen
    // to be gone.
    EXPECT_EQ(0, CosDictCount(leaf));
    Put(root, "again", 2);
    EXPECT_TRUE(Get(root, "again"));
}

TEST_F(PDNameTreeTest, WalkerPassesOverWhatIsNoTreeNode) {
    // A root with "Limits" is a node inside a tree: nothing to walk.
    const CosObj inner = Node("a", "a", kPDAtomNames, Array({Str("a"), Int(1)}));
    PDNameTreeWalker walker = PDNameTreeWalkerNew(inner);
    EXPECT_FALSE(PDNameTreeWalkerHasMore(walker));
    // Starts as an integer so that the null found afterwards proves the walker wrote to it.
    CosObj key = Int(1);
    PDNameTreeWalkerGetCurrent(walker, &key, nullptr);
    EXPECT_TRUE(CosObjIsNull(key));
    PDNameTreeWalkerDestroy(walker);
    PDNameTreeWalkerDestroy(nullptr);

    // Kids: an empty leaf, one without "Limits", one with an odd "Names",
    // then a good leaf.
    const CosObj root = Dict();
    const CosObj odd = Node("c", "c", kPDAtomNames, Array({Str("c")}));
    const CosObj bare = Dict();
    CosDictPut(bare, kPDAtomNames, Array({Str("b"), Int(2)}));
    CosDictPut(root, kPDAtomKids,
               Array({Node("a", "a", kPDAtomNames, Array({})), bare, odd,
                      Node("d", "e", kPDAtomNames, Array({Str("d"), Int(4), Str("e"), Int(5)}))}));
    walker = PDNameTreeWalkerNew(root);
    std::vector<std::string> keys;
    // The first HasMore must already stand on "d", past three unusable kids. If "b" or "c" were in
    // the result, a kid without limits or a key without a value had been accepted.
    for (; PDNameTreeWalkerHasMore(walker); PDNameTreeWalkerNext(walker)) {
        PDNameTreeWalkerGetCurrent(walker, &key, nullptr);
        keys.push_back(Bytes(key));
    }
    PDNameTreeWalkerDestroy(walker);
    EXPECT_EQ((std::vector<std::string>{"d", "e"}), keys);
}

// Trees that loop, share kids or go too deep end every walk with an error
// code, and an insertion into them changes nothing.
TEST_F(PDNameTreeTest, MalformedTreesEndEveryWalk) {
    // The count includes the root: chain(250) is one leaf, 248 inner nodes and the root.
    auto chain = [&](int32_t levels) {
        // levels nodes, the last a leaf holding "m".
        CosObj node = Node("a", "z", kPDAtomNames, Array({Str("m"), Int(1)}));
        for (int32_t i = 2; i < levels; ++i) node = Node("a", "z", kPDAtomKids, Array({node}));
        const CosObj root = Dict();
        CosDictPut(root, kPDAtomKids, Array({node}));
        return root;
    };
    auto looping = [&] {
        // The node must exist before it can be its own kid, so it starts with an empty array that
        // is filled afterwards.
        const CosObj inner = Node("a", "z", kPDAtomKids, Array({}));
        CosArrayInsert(CosDictGet(inner, kPDAtomKids), 0, inner);
        const CosObj root = Dict();
        CosDictPut(root, kPDAtomKids, Array({inner}));
        return root;
    };
    auto sharing = [&] {
        // Each level holds the level below twice: 2^60 paths, no loop.
        CosObj node = Node("a", "z", kPDAtomNames, Array({Str("m"), Int(1)}));
        for (int32_t i = 0; i < 60; ++i) node = Node("a", "z", kPDAtomKids, Array({node, node}));
        const CosObj root = Dict();
        CosDictPut(root, kPDAtomKids, Array({node}));
        return root;
    };
    auto wrongKids = [&] {
        const CosObj root = Dict();
        CosDictPut(root, kPDAtomKids, Str("kids"));
        return root;
    };
    auto wrongNames = [&] {
        const CosObj root = Dict();
        CosDictPut(root, kPDAtomNames, Int(3));
        return root;
    };
    const KEErrorCode G = KE_ERR_GENERAL;
    const KEErrorCode R = kPDTreeErrRevisited;
    // The last five fields are the codes expected from each operation, with 0 for success. Lookup,
    // put and remove follow one path by the limits, so shared kids do not trouble them.
    // Enumeration and the walker visit every kid and report a node met twice. The walker passes
    // over entries of the wrong kind, where enumeration raises.
    const struct {
        const char* what;
        CosObj root;
        KEErrorCode lookup, put, remove, enumerate, walk;
    } cases[] = {
        {"250 levels", chain(250), 0, 0, 0, 0, 0},
        {"251 levels", chain(251), G, G, G, G, G},
        {"kid is its own kid", looping(), G, G, G, R, R},
        {"shared kids", sharing(), 0, 0, 0, R, R},
        {"Kids a string", wrongKids(), G, G, G, G, 0},
        {"Names an integer", wrongNames(), G, G, G, G, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reading calls come first because put and remove change the trees that are sound
        // enough to accept them.
        EXPECT_EQ(c.lookup, Raised([&] { PDNameTreeGet(c.root, "m", 1, nullptr); }));
        EXPECT_EQ(c.enumerate, Raised([&] { Enumerate(c.root); }));
        EXPECT_EQ(c.walk, Raised([&] {
                      PDNameTreeWalker walker = PDNameTreeWalkerNew(c.root);
                      // The inner Raised holds the error back so that the walker is destroyed
                      // first. The code is then raised again for the outer check.
                      const KEErrorCode code = Raised([&] {
                          while (PDNameTreeWalkerHasMore(walker)) PDNameTreeWalkerNext(walker);
                      });
                      PDNameTreeWalkerDestroy(walker);
                      if (code) KERaiseFatal(code);
                  }));
        EXPECT_EQ(c.put, Raised([&] { Put(c.root, "n", 2); }));
        EXPECT_EQ(c.remove, Remove(c.root, "m", kPDTreeIgnoreMissing));
    }
}

TEST_F(PDNameTreeTest, CatalogNamesHoldTheDocumentsTrees) {
    EXPECT_TRUE(CosObjIsNull(PDDocGetNameTree(doc, kPDAtomDests)));
    const CosObj dests = PDDocCreateNameTree(doc, kPDAtomDests);
    ASSERT_TRUE(PDNameTreeIsValid(dests));
    const CosObj names = CosDictGet(doc->catalog, kPDAtomNames);
    EXPECT_TRUE(CosObjIsIndirect(names));
    EXPECT_TRUE(CosObjIsIndirect(dests));
    EXPECT_TRUE(PDNameTreeEqual(dests, PDDocGetNameTree(doc, kPDAtomDests)));
    // A second create returns the tree that is already there instead of replacing it.
    EXPECT_TRUE(PDNameTreeEqual(dests, PDDocCreateNameTree(doc, kPDAtomDests)));
    EXPECT_FALSE(PDNameTreeEqual(dests, PDDocCreateNameTree(doc, kPDAtomPageLabels)));
    PDDocRemoveNameTree(doc, kPDAtomDests);
    EXPECT_TRUE(CosObjIsNull(PDDocGetNameTree(doc, kPDAtomDests)));
    // The one entry left is the page label tree created above. Removing one tree leaves its
    // neighbour and the "Names" dictionary in place.
    EXPECT_EQ(1, CosDictCount(names));

    // Without a catalog, create answers null rather than raising, while a null document raises.
    doc->catalog = CosNullObj();
    EXPECT_TRUE(CosObjIsNull(PDDocCreateNameTree(doc, kPDAtomDests)));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocGetNameTree(nullptr, kPDAtomDests); }));
}

}  // namespace
