// Looking keys up in name and number trees, inserting pairs with the node
// splits that keep leaves at 64 pairs and nodes at 64 kids, and removing
// pairs with the pruning of nodes left empty. All three descend from the
// root by binary search over the kids' "Limits"; the descent keeps its
// path in a vector of its own and gives up past kPDTreeMaxDepth levels, so
// a "Kids" entry that leads back to an ancestor ends it.
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDNames.h"
#include "pd/PDTree.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

// A key as an operation is given it: bytes for a string key, or (bytes
// null) an integer.
struct GivenKey {
    const char* bytes = nullptr;
    int32_t length = 0;
    int64_t number = 0;
};

int32_t Compare(CosObj stored, const GivenKey& key) {
    return PDTreeCompareKey(stored, key.bytes, key.length, key.number);
}

bool IsArray(CosObj obj) { return CosObjGetType(obj) == kCosArray; }

// A node a descent passed and the index of the kid it went on to.
struct Step {
    CosObj node;
    int32_t kid;
};
using Path = KE_vector<Step>;

// Element at of the "Limits" of kid; null when it has none.
CosObj KidLimit(CosObj kid, int32_t at) {
    const CosObj limits = CosDictGet(kid, kPDAtomLimits);
    return IsArray(limits) ? CosArrayGet(limits, at) : CosNullObj();
}

// The kid whose range holds the key, or -1; *probed is the last kid
// looked at (-1 when there are none).
int32_t FindKid(CosObj kids, const GivenKey& key, int32_t* probed) {
    int32_t lo = 0;
    int32_t hi = CosArrayLength(kids) - 1;
    *probed = -1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        *probed = mid;
        const CosObj kid = CosArrayGet(kids, mid);
        const int32_t low = Compare(KidLimit(kid, 0), key);
        if (low > 0) {
            hi = mid - 1;
        } else if (low == 0 || Compare(KidLimit(kid, 1), key) >= 0) {
            return mid;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

// The leaf (the first node without "Kids") where the key is or belongs,
// with the nodes above it in path, root first. A key outside every kid's
// range is absent for a lookup (null is returned); an insertion takes it
// to the kid looked at last, so that it lands at an end of the tree.
CosObj Descend(CosObj root, const GivenKey& key, bool forInsert, Path* path) {
    CosObj node = root;
    for (int32_t depth = 1;; ++depth) {
        if (depth > kPDTreeMaxDepth) KERaiseFatal(KE_ERR_GENERAL);
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (CosObjIsNull(kids)) return node;
        if (!IsArray(kids)) KERaiseFatal(KE_ERR_GENERAL);
        int32_t probed = -1;
        int32_t at = FindKid(kids, key, &probed);
        if (at < 0) {
            if (!forInsert) return CosNullObj();
            // No kid at all to go on to.
            if (probed < 0) KERaiseFatal(COS_ERR_EXPECTED_DICT);
            at = probed;
        }
        path->push_back({node, at});
        node = CosArrayGet(kids, at);
    }
}

// The element index of the key in a leaf's pairs; -1 when absent.
int32_t FindPair(CosObj pairs, const GivenKey& key) {
    int32_t lo = 0;
    int32_t hi = CosArrayLength(pairs) / 2 - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t order = Compare(CosArrayGet(pairs, 2 * mid), key);
        if (order == 0) return 2 * mid;
        if (order > 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// The leaf's pair array; null when it has none, 0x40000001 when it is no
// array.
CosObj PairsOf(CosObj leaf, KEAtom pairKey) {
    const CosObj pairs = CosDictGet(leaf, pairKey);
    if (CosObjIsNonNull(pairs) && !IsArray(pairs)) KERaiseFatal(KE_ERR_GENERAL);
    return pairs;
}

void DestroyIfDirect(CosObj obj) {
    if (CosHandleIsDirectComposite(obj)) CosObjDestroy(obj);
}

// The elements of array, which is left empty.
KE_vector<CosObj> TakeAll(CosObj array) {
    KE_vector<CosObj> items;
    const int32_t count = CosArrayLength(array);
    items.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) items.push_back(CosArrayGet(array, i));
    CosArraySetLength(array, 0);
    return items;
}

CosObj NewArray(_t_CosDoc* doc, const KE_vector<CosObj>& items, size_t from, size_t to) {
    const CosObj array = CosNewArray(doc, 0, int32_t(to - from));
    for (size_t i = from; i < to; ++i) CosArrayInsert(array, int32_t(i - from), items[i]);
    return array;
}

// A new node holding items [from, to) under key, with "Limits" [low high].
CosObj NewNode(_t_CosDoc* doc, KEAtom key, const KE_vector<CosObj>& items, size_t from, size_t to, CosObj low,
               CosObj high) {
    const CosObj node = CosNewDict(doc, 1, 2);
    CosDictPut(node, key, NewArray(doc, items, from, to));
    const CosObj limits = CosNewArray(doc, 0, 2);
    CosArrayInsert(limits, 0, PDTreeCopyKey(doc, low));
    CosArrayInsert(limits, 1, PDTreeCopyKey(doc, high));
    CosDictPut(node, kPDAtomLimits, limits);
    return node;
}

// Puts left and right in place of the kid at of node.
void ReplaceKid(CosObj node, int32_t at, CosObj left, CosObj right) {
    const CosObj kids = CosDictGet(node, kPDAtomKids);
    CosArrayPut(kids, at, left);
    CosArrayInsert(kids, at + 1, right);
}

// Splits node while it holds more kids than allowed, then each node above
// it that the split made too wide. A root keeps its identity and gets the
// two halves as its only kids.
void SplitWideNodes(_t_CosDoc* doc, CosObj node, bool nameTree, Path* path) {
    for (;;) {
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        const int32_t count = CosArrayLength(kids);
        if (count <= kPDTreeMaxKids) return;
        const KE_vector<CosObj> items = TakeAll(kids);
        const size_t half = size_t(count / 2);
        const CosObj left = NewNode(doc, kPDAtomKids, items, 0, half, KidLimit(items.front(), 0),
                                    KidLimit(items[half - 1], 1));
        const CosObj right = NewNode(doc, kPDAtomKids, items, half, items.size(), KidLimit(items[half], 0),
                                     KidLimit(items.back(), 1));
        if (path->empty()) {
            KE_vector<CosObj> both{left, right};
            CosDictPut(node, kPDAtomKids, NewArray(doc, both, 0, 2));
            DestroyIfDirect(kids);
            PDTreeSetExtremesFlag(1);
            return;
        }
        const Step up = path->back();
        path->pop_back();
        PDTreeUpdateLimits(up.node, nameTree);
        ReplaceKid(up.node, up.kid, left, right);
        PDTreeUpdateLimits(up.node, nameTree);
        node = up.node;
    }
}

// Splits a leaf whose pair array grew too long: the first floor((P - 1) / 2)
// of its P pairs go to a new left leaf, the rest to a new right one. A root
// leaf keeps its identity and gets the two as kids; any other leaf is
// replaced by them in its parent.
void SplitLeaf(_t_CosDoc* doc, CosObj leaf, KEAtom pairKey, bool nameTree, Path* path) {
    const CosObj pairs = CosDictGet(leaf, pairKey);
    const KE_vector<CosObj> items = TakeAll(pairs);
    const size_t split = 2 * ((items.size() / 2 - 1) / 2);
    const size_t lastKey = items.size() - 2 + (items.size() % 2);
    const CosObj left = NewNode(doc, pairKey, items, 0, split, items.front(), items[split - 2]);
    const CosObj right = NewNode(doc, pairKey, items, split, items.size(), items[split], items[lastKey]);
    if (path->empty()) {
        CosDictRemove(leaf, pairKey);
        DestroyIfDirect(pairs);
        KE_vector<CosObj> both{left, right};
        CosDictPut(leaf, kPDAtomKids, NewArray(doc, both, 0, 2));
        return;
    }
    const Step up = path->back();
    path->pop_back();
    PDTreeUpdateLimits(up.node, nameTree);
    ReplaceKid(up.node, up.kid, left, right);
    SplitWideNodes(doc, up.node, nameTree, path);
}

// Puts the pair in its place in a leaf's pairs (or, for an existing key
// under kPDTreeReplace, in place of the old pair).
void PutPair(CosObj pairs, CosObj key, CosObj value, const GivenKey& given, int32_t mode) {
    const int32_t count = CosArrayLength(pairs);
    int32_t at = 0;
    for (; at < count; at += 2) {
        const int32_t order = Compare(CosArrayGet(pairs, at), given);
        if (order == 0) {
            if (mode == kPDTreeAddOnly) KERaiseFatal(KE_ERR_GENERAL);
            CosArrayPut(pairs, at, key);
            CosArrayPut(pairs, at + 1, value);
            return;
        }
        if (order > 0) break;
    }
    PDTreeSetExtremesFlag(at == 0 || at >= count ? 1 : 0);
    CosArrayInsert(pairs, at, key);
    CosArrayInsert(pairs, at + 1, value);
}

// Takes an emptied node's "Limits" away.
void DropLimits(CosObj node) {
    const CosObj limits = CosDictGet(node, kPDAtomLimits);
    if (CosObjIsNull(limits)) return;
    CosDictRemove(node, kPDAtomLimits);
    DestroyIfDirect(limits);
}

}  // namespace

bool PDTreeLookup(CosObj root, const char* bytes, int32_t length, int64_t number, CosObj* value) {
    if (value) *value = CosNullObj();
    if (!PDTreeIsValid(root)) return false;
    const GivenKey key{bytes, length, number};
    Path path;
    const CosObj leaf = Descend(root, key, false, &path);
    if (CosObjIsNull(leaf)) return false;
    const CosObj pairs = PairsOf(leaf, bytes ? kPDAtomNames : kPDAtomNums);
    if (CosObjIsNull(pairs)) return false;
    const int32_t at = FindPair(pairs, key);
    if (at < 0) return false;
    if (value) *value = CosArrayGet(pairs, at + 1);
    return true;
}

void PDTreePut(CosObj root, CosObj key, CosObj value, int32_t mode) {
    if (mode != kPDTreeAddOnly && mode != kPDTreeReplace) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosType keyType = CosObjGetType(key);
    if (keyType != kCosInteger && keyType != kCosString) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (CosObjIsNull(value) || !PDTreeIsValid(root)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool nameTree = keyType == kCosString;
    KE_basic_string<char> bytes;
    GivenKey given;
    if (nameTree) {
        int32_t length = 0;
        const char* from = CosStringValue(key, &length);
        bytes.assign(from, size_t(length));
        given.bytes = bytes.data();
        given.length = length;
    } else {
        given.number = CosInteger64Value(key);
    }
    const KEAtom pairKey = nameTree ? kPDAtomNames : kPDAtomNums;
    _t_CosDoc* doc = CosObjGetDocRecord(root);
    Path path;
    const CosObj leaf = Descend(root, given, true, &path);
    CosObj pairs = PairsOf(leaf, pairKey);
    if (CosObjIsNull(pairs)) {
        pairs = CosNewArray(doc, 0, 64);
        CosDictPut(leaf, pairKey, pairs);
    }
    PutPair(pairs, key, value, given, mode);
    PDTreeUpdateLimits(leaf, nameTree);
    if (CosArrayLength(pairs) > kPDTreeMaxLeafElements) SplitLeaf(doc, leaf, pairKey, nameTree, &path);
    for (auto step = path.rbegin(); step != path.rend(); ++step) PDTreeUpdateLimits(step->node, nameTree);
}

void PDTreeRemove(CosObj root, const char* bytes, int32_t length, int64_t number, int32_t mode) {
    if (mode != kPDTreeIgnoreMissing && mode != kPDTreeMissingRaises) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!PDTreeIsValid(root)) KERaiseFatal(KE_ERR_GENERAL);
    const bool nameTree = bytes != nullptr;
    const KEAtom pairKey = nameTree ? kPDAtomNames : kPDAtomNums;
    const GivenKey key{bytes, length, number};
    Path path;
    const CosObj leaf = Descend(root, key, false, &path);
    const CosObj pairs = CosObjIsNull(leaf) ? CosNullObj() : PairsOf(leaf, pairKey);
    const int32_t at = CosObjIsNull(pairs) ? -1 : FindPair(pairs, key);
    if (at < 0) {
        if (mode == kPDTreeMissingRaises) KERaiseFatal(KE_ERR_GENERAL);
        return;
    }
    const int32_t count = CosArrayLength(pairs);
    PDTreeSetExtremesFlag(at == 0 || at + 2 >= count ? 1 : 0);
    if (at + 1 < count) CosArrayRemoveAt(pairs, at + 1);
    CosArrayRemoveAt(pairs, at);
    PDTreeUpdateLimits(leaf, nameTree);

    // Nodes left empty go, from the leaf up; the root stays, emptied.
    CosObj node = leaf;
    KEAtom arrayKey = pairKey;
    for (;;) {
        const CosObj array = CosDictGet(node, arrayKey);
        if (!IsArray(array)) KERaiseFatal(KE_ERR_GENERAL);
        if (CosArrayLength(array) != 0) break;
        CosDictRemove(node, arrayKey);
        DestroyIfDirect(array);
        DropLimits(node);
        if (path.empty()) return;
        const Step up = path.back();
        path.pop_back();
        CosArrayRemoveAt(CosDictGet(up.node, kPDAtomKids), up.kid);
        PDTreeUpdateLimits(up.node, nameTree);
        node = up.node;
        arrayKey = kPDAtomKids;
    }
    for (auto step = path.rbegin(); step != path.rend(); ++step) PDTreeUpdateLimits(step->node, nameTree);
}
