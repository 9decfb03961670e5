// Keys of name and number trees: their order, the copies kept in
// "Limits", and the upkeep of "Limits" after a pair array changed.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDTree.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

// Set by the last change of a pair array that touched its first or last
// pair. Each thread edits its own documents, so each has its own flag.
thread_local uint16_t tExtremesTouched = 0;

int32_t CompareBytes(const char* a, int32_t aLength, const char* b, int32_t bLength) {
    const int32_t common = aLength < bLength ? aLength : bLength;
    if (common > 0) {
        const int diff = std::memcmp(a, b, size_t(common));
        if (diff != 0) return diff < 0 ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

// Replaces element at of limits by a copy of key when they differ; the old
// element goes when it was the array's own.
void SetLimit(_t_CosDoc* doc, CosObj limits, int32_t at, CosObj key) {
    const CosObj old = CosArrayGet(limits, at);
    if (PDTreeCompareKeys(key, old) == 0) return;
    CosArrayPut(limits, at, PDTreeCopyKey(doc, key));
    if (CosHandleIsDirectComposite(old)) CosObjDestroy(old);
}

}  // namespace

CosObj PDDocNewTreeRoot(_t_PDDoc* doc) {
    if (!doc || !doc->cosDoc) return CosNullObj();
    return CosNewDict(doc->cosDoc, 1, 2);
}

bool PDTreeIsValid(CosObj root) { return CosObjGetType(root) == kCosDict; }

int32_t PDTreeCompareKey(CosObj key, const char* bytes, int32_t length, int64_t number) {
    const CosType type = CosObjGetType(key);
    if (type == kCosInteger && !bytes) {
        const int64_t value = CosInteger64Value(key);
        return value == number ? 0 : (value < number ? -1 : 1);
    }
    if (type == kCosString && bytes && length >= 0) {
        int32_t keyLength = 0;
        const char* keyBytes = CosStringValue(key, &keyLength);
        return CompareBytes(keyBytes, keyLength, bytes, length);
    }
    KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

int32_t PDTreeCompareKeys(CosObj a, CosObj b) {
    const CosType type = CosObjGetType(a);
    if (type == kCosInteger) return -PDTreeCompareKey(b, nullptr, 0, CosInteger64Value(a));
    if (type != kCosString) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Fetching b's bytes may move a's: a's are copied first.
    int32_t length = 0;
    const char* bytes = CosStringValue(a, &length);
    KE_basic_string<char> first(bytes, size_t(length));
    return -PDTreeCompareKey(b, first.data(), int32_t(first.size()), 0);
}

CosObj PDTreeCopyKey(_t_CosDoc* doc, CosObj key) {
    switch (CosObjGetType(key)) {
        case kCosInteger:
            return CosNewInteger64(doc, 0, CosInteger64Value(key));
        case kCosString: {
            int32_t length = 0;
            const char* bytes = CosStringValue(key, &length);
            KE_basic_string<char> copy(bytes, size_t(length));
            return CosNewString(doc, 0, copy.data(), int32_t(copy.size()));
        }
        default:
            return CosNullObj();
    }
}

uint16_t PDTreeGetExtremesFlag() noexcept { return tExtremesTouched; }
void PDTreeSetExtremesFlag(uint16_t touched) noexcept { tExtremesTouched = touched; }

void PDTreeUpdateLimits(CosObj node, bool nameTree) {
    if (tExtremesTouched != 1) return;
    const CosObj limits = CosDictGet(node, kPDAtomLimits);
    if (CosObjGetType(limits) != kCosArray) return;
    CosObj low = CosNullObj();
    CosObj high = CosNullObj();
    const CosObj pairs = CosDictGet(node, nameTree ? kPDAtomNames : kPDAtomNums);
    if (CosObjIsNonNull(pairs)) {
        if (CosObjGetType(pairs) != kCosArray) KERaiseFatal(KE_ERR_GENERAL);
        const int32_t count = CosArrayLength(pairs);
        if (count == 0) return;
        low = CosArrayGet(pairs, 0);
        high = CosArrayGet(pairs, count >= 2 ? count - 2 : 0);
    } else {
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (CosObjGetType(kids) != kCosArray) return;
        const int32_t count = CosArrayLength(kids);
        if (count == 0) return;
        const CosObj first = CosDictGet(CosArrayGet(kids, 0), kPDAtomLimits);
        const CosObj last = CosDictGet(CosArrayGet(kids, count - 1), kPDAtomLimits);
        if (CosObjGetType(first) == kCosArray) low = CosArrayGet(first, 0);
        if (CosObjGetType(last) == kCosArray) high = CosArrayGet(last, 1);
    }
    _t_CosDoc* doc = CosObjGetDocRecord(node);
    SetLimit(doc, limits, 0, low);
    SetLimit(doc, limits, 1, high);
}
