// Resolving named destinations: the catalog's "Dests" dictionary for
// names, the "Dests" name tree for strings. The tree comes from the file,
// so its descent keeps the nodes it passed and gives up on a loop or past
// the deepest level a tree walk enters.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "pd/PDNameTree.h"
#include "pd/PDNames.h"
#include "pd/PDTree.h"
#include "pd/PDViewDest.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

// A tree key of the wrong encoding for the key searched.
constexpr KEErrorCode kErrMixedEncoding = 1;

bool IsArray(CosObj obj) { return CosObjGetType(obj) == kCosArray; }

bool HasMark(const char* bytes, int32_t length) {
    return length >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF;
}

void RequireSameEncoding(CosObj stored, const char* key, int32_t length) {
    if (CosObjGetType(stored) != kCosString) return;
    int32_t storedLength = 0;
    const char* bytes = CosStringValue(stored, &storedLength);
    if (HasMark(bytes, storedLength) && !HasMark(key, length)) KERaise(kErrMixedEncoding, nullptr);
}

int32_t Compare(CosObj stored, const char* key, int32_t length) {
    RequireSameEncoding(stored, key, length);
    return PDTreeCompareKey(stored, key, length, 0);
}

CosObj Limit(CosObj kid, int32_t at) {
    const CosObj limits = CosDictGet(kid, kPDAtomLimits);
    return IsArray(limits) ? CosArrayGet(limits, at) : CosNullObj();
}

// The kid whose "Limits" hold the key; null when none does.
CosObj FindKid(CosObj kids, const char* key, int32_t length) {
    int32_t lo = 0;
    int32_t hi = CosArrayLength(kids) - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const CosObj kid = CosArrayGet(kids, mid);
        const int32_t low = Compare(Limit(kid, 0), key, length);
        if (low > 0)
            hi = mid - 1;
        else if (low == 0 || Compare(Limit(kid, 1), key, length) >= 0)
            return kid;
        else
            lo = mid + 1;
    }
    return CosNullObj();
}

// The value after the key in a leaf's "Names" pairs; null when absent.
CosObj FindInLeaf(CosObj leaf, const char* key, int32_t length) {
    const CosObj names = CosDictGet(leaf, kPDAtomNames);
    if (!IsArray(names)) return CosNullObj();
    const int32_t count = CosArrayLength(names);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const CosObj stored = CosArrayGet(names, i);
        RequireSameEncoding(stored, key, length);
        if (CosObjGetType(stored) != kCosString) continue;
        int32_t storedLength = 0;
        const char* bytes = CosStringValue(stored, &storedLength);
        if (storedLength == length && (length == 0 || std::memcmp(bytes, key, size_t(length)) == 0))
            return CosArrayGet(names, i + 1);
    }
    return CosNullObj();
}

}  // namespace

CosObj PDNameTreeLookupDest(CosObj root, const char* key, int32_t length) {
    if (!key || length < 0) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    KE_vector<CosObj> passed;
    CosObj node = root;
    while (CosObjGetType(node) == kCosDict) {
        for (const CosObj& seen : passed)
            if (CosObjEqual(seen, node)) KERaise(KE_ERR_GENERAL, nullptr);
        if (int32_t(passed.size()) >= kPDTreeMaxDepth) KERaise(KE_ERR_GENERAL, nullptr);
        passed.push_back(node);
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (CosObjIsNull(kids)) return FindInLeaf(node, key, length);
        if (!IsArray(kids)) KERaise(KE_ERR_GENERAL, nullptr);
        node = FindKid(kids, key, length);
    }
    return CosNullObj();
}

CosObj PDViewDestResolve(CosObj value, PDDoc doc) {
    CosObj found = value;
    switch (CosObjGetType(value)) {
        case kCosName: {
            PDDocValidate(doc);
            const CosObj dests =
                CosObjGetType(doc->catalog) == kCosDict ? CosDictGet(doc->catalog, kPDAtomDests) : CosNullObj();
            found = CosObjGetType(dests) == kCosDict ? CosDictGetByName(dests, value) : CosNullObj();
            break;
        }
        case kCosString: {
            int32_t length = 0;
            const char* bytes = CosStringValue(value, &length);
            // The bytes may move while the tree loads; search with a copy.
            const KE_basic_string<char> key(bytes, size_t(length));
            found = PDNameTreeLookupDest(PDDocGetNameTree(doc, kPDAtomDests), key.data(), length);
            break;
        }
        default:
            return value;
    }
    return CosObjGetType(found) == kCosDict ? CosDictGet(found, kPDAtomD) : found;
}
