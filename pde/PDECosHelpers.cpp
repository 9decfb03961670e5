/*
 * Compares Cos values in depth and turns dictionary entries into checked C++ values. Deep
 * comparison is a mutual recursion: EqualDeep settles scalars and guards against cycles and excess
 * depth, EqualComposite walks children and stream data, and both share one EqualWalk that lives
 * for a single top-level call. The rectangle and matrix readers share ReadNumbers, so their output
 * changes only on success. The changed-flag guard at the end stands apart from the rest and acts
 * only when its Restore is called.
 */
#include "pde/PDECosHelpers.h"

#include <cstring>
#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomDecodeParms = 22;
constexpr KEAtom kAtomF = 7;
constexpr KEAtom kAtomDP = 46;
constexpr KEAtom kAtomParent = 70;
constexpr int32_t kStreamChunk = 1024;
constexpr int32_t kStackStringBytes = 80;

using PairKey = std::pair<uint64_t, uint64_t>;

// The pairs of composites being compared: a pair met again while its own
// comparison runs counts as equal (whatever differs shows elsewhere).
struct EqualWalk {
    // Holds only the pairs on the current path, since EqualDeep takes a pair out again when its
    // comparison ends.
    KE_set<PairKey> open;
    int32_t depth = 0;
};

bool EqualDeep(EqualWalk& walk, CosObj a, CosObj b);

bool IsNumber(CosType type) { return type == kCosInteger || type == kCosReal; }

// The entries of a dictionary as (key, value) pairs, taken before any
// comparison or copy runs, so that nothing is done inside the enumeration.
struct EntryList {
    KE_vector<std::pair<CosObj, CosObj>> entries;
};

KEBool16 CollectEntry(CosObj key, CosObj value, void* data) {
    static_cast<EntryList*>(data)->entries.emplace_back(key, value);
    return 1;
}

bool EqualStrings(CosObj a, CosObj b) {
    int32_t lengthA = 0;
    int32_t lengthB = 0;
    const char* bytesA = CosStringValue(a, &lengthA);
    CosStringValue(b, &lengthB);
    if (lengthA != lengthB) return false;
    if (lengthA == 0) return true;
    // The first string's bytes are held apart while the second is read.
    char local[kStackStringBytes];
    KE_vector<char> heap;
    char* copy = local;
    if (lengthA >= kStackStringBytes) {
        heap.resize(size_t(lengthA));
        copy = heap.data();
    }
    std::memcpy(copy, bytesA, size_t(lengthA));
    const char* bytesB = CosStringValue(b, &lengthB);
    return lengthB == lengthA && std::memcmp(copy, bytesB, size_t(lengthA)) == 0;
}

// Decodes both streams in step, one chunk at a time. For 2500 equal bytes the reads give 1024,
// 1024 and 452, and the short third read ends the loop; at exactly 2048 bytes a third read of 0 on
// both sides does so.
bool EqualStreamData(CosObj a, CosObj b) {
    KEIOStmPtr first;
    KEIOStmPtr second;
    CosStreamOpenStm(first, a, kCosStreamDecoded);
    CosStreamOpenStm(second, b, kCosStreamDecoded);
    char chunkA[kStreamChunk];
    char chunkB[kStreamChunk];
    for (;;) {
        first->Read(chunkA, kStreamChunk);
        const int32_t gotA = first->GetLastCount();
        second->Read(chunkB, kStreamChunk);
        const int32_t gotB = second->GetLastCount();
        if (gotA != gotB) return false;
        if (gotA > 0 && std::memcmp(chunkA, chunkB, size_t(gotA)) != 0) return false;
        if (gotA < kStreamChunk) return true;
    }
}

bool EqualComposite(EqualWalk& walk, CosObj a, CosObj b, CosType type) {
    if (type == kCosDict) {
        // The loop below walks only the keys of a, so without this test an extra key in b would go
        // unnoticed.
        if (CosDictCount(a) != CosDictCount(b)) return false;
        EntryList list;
        CosObjEnum(a, CollectEntry, &list);
        for (const auto& entry : list.entries) {
            if (CosObjGetType(entry.second) == kCosNull) continue;
            if (!EqualDeep(walk, entry.second, CosDictGetByName(b, entry.first))) return false;
        }
        return true;
    }
    if (type == kCosArray) {
        const int32_t length = CosArrayLength(a);
        if (length != CosArrayLength(b)) return false;
        for (int32_t i = length - 1; i >= 0; --i)
            if (!EqualDeep(walk, CosArrayGet(a, i), CosArrayGet(b, i))) return false;
        return true;
    }
    // A stream.
    if (!EqualDeep(walk, CosStreamDict(a), CosStreamDict(b))) return false;
    return EqualStreamData(a, b);
}

bool EqualDeep(EqualWalk& walk, CosObj a, CosObj b) {
    if (CosObjEqual(a, b)) return true;
    const CosType type = CosObjGetType(a);
    // An integer and a real differ here even at the same value, unlike in PDECosDictGetTyped.
    if (type != CosObjGetType(b)) return false;
    switch (type) {
        case kCosInteger:
            return CosInteger64Value(a) == CosInteger64Value(b);
        case kCosReal:
            return CosFloatValue32(a) == CosFloatValue32(b);
        case kCosBoolean:
            return (CosBooleanValue(a) != 0) == (CosBooleanValue(b) != 0);
        case kCosName:
            return CosNameValue(a) == CosNameValue(b);
        case kCosString:
            return EqualStrings(a, b);
        case kCosDict:
        case kCosArray:
        case kCosStream:
            break;
        default:
            return false;
    }
    const PairKey key{CosObjRaw(a), CosObjRaw(b)};
    // If a is an array whose only element is a itself, and b likewise, the inner call meets the
    // pair (a, b) again and stops here; otherwise it would recurse until the depth limit raises.
    if (walk.open.count(key)) return true;
    // Depths 0 to 255 pass, so 256 nested composites compare and the next one raises, before the
    // walk has been changed for it.
    if (walk.depth >= kPDECosMaxDepth) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    walk.open.insert(key);
    ++walk.depth;
    bool equal = false;
    // A raise from below is held back until the depth and the open set are as they were, then
    // raised again with its code.
    const KEErrorCode code = KECatchRaise([&] { equal = EqualComposite(walk, a, b, type); });
    --walk.depth;
    walk.open.erase(key);
    if (code) KERaiseFatal(code);
    return equal;
}

// wanted must not exceed 6, the size of the local array. The numbers are gathered there first, so
// that a bad last element still leaves out untouched.
bool ReadNumbers(CosObj array, int32_t wanted, double* out) {
    if (CosObjGetType(array) != kCosArray || CosArrayLength(array) != wanted) return false;
    double values[6];
    for (int32_t i = 0; i < wanted; ++i) {
        const CosObj item = CosArrayGet(array, i);
        if (!IsNumber(CosObjGetType(item))) return false;
        values[i] = CosFloatValue(item);
    }
    std::memcpy(out, values, sizeof(double) * size_t(wanted));
    return true;
}

}  // namespace

_t_CosDoc* PDECosObjGetDoc(CosObj obj) { return CosObjIsDocObj(obj) ? CosObjGetDocRecord(obj) : nullptr; }

bool PDECosObjEqualDeep(CosObj a, CosObj b) {
    EqualWalk walk;
    return EqualDeep(walk, a, b);
}

// *out is written before the type is tested, so after false it may hold a value of the wrong type.
// A type of 0 accepts anything but null.
bool PDECosDictGetTyped(CosObj dict, KEAtom key, CosType type, CosObj* out) {
    const CosObj value = CosDictGet(dict, key);
    if (out) *out = value;
    const CosType found = CosObjGetType(value);
    if (found == kCosNull) return false;
    if (type == 0 || found == type) return true;
    return IsNumber(type) && IsNumber(found);
}

// The second lookup overwrites what the first stored: with a wrong type under key1 and nothing
// under key2, *out ends up null.
bool PDECosDictGetTypedEither(CosObj dict, KEAtom key1, KEAtom key2, CosType type, CosObj* out) {
    return PDECosDictGetTyped(dict, key1, type, out) || PDECosDictGetTyped(dict, key2, type, out);
}

CosObj PDECosDictGetInherited(CosObj dict, KEAtom key) {
    KE_set<CosObj, CosObjLess> seen;
    CosObj node = dict;
    // Level 0 is dict itself, so at most dict and 256 ancestors are looked at.
    for (int32_t level = 0; level <= kPDECosMaxParentLevels; ++level) {
        if (CosObjGetType(node) != kCosDict) return CosNullObj();
        const CosObj value = CosDictGet(node, key);
        if (CosObjGetType(value) != kCosNull) return value;
        // A chain that comes back to a node has nothing more to give.
        if (!seen.insert(node).second) return CosNullObj();
        node = CosDictGet(node, kAtomParent);
    }
    return CosNullObj();
}

// The numbers are taken as they stand, without sorting the corners: [10 20 0 5] gives left 10 and
// right 0.
bool PDECosDictGetRect(CosObj dict, KEAtom key, KEDoubleRect* out) {
    double values[4];
    if (!ReadNumbers(CosDictGet(dict, key), 4, values)) return false;
    out->left = values[0];
    out->bottom = values[1];
    out->right = values[2];
    out->top = values[3];
    return true;
}

bool PDECosDictGetMatrix(CosObj dict, KEAtom key, KEDoubleMatrix* out) {
    double values[6];
    if (!ReadNumbers(CosDictGet(dict, key), 6, values)) return false;
    out->a = values[0];
    out->b = values[1];
    out->c = values[2];
    out->d = values[3];
    out->h = values[4];
    out->v = values[5];
    return true;
}

// Element types are not checked here, unlike in ReadNumbers. With count 6 and an array of 4,
// out[0] to out[3] are filled and the last two stay as they were.
int32_t PDECosArrayGetFloats(CosObj array, float* out, int32_t count) {
    if (count <= 0) return 0;
    const int32_t length = CosArrayLength(array);
    const int32_t n = count < length ? count : length;
    for (int32_t i = 0; i < n; ++i) out[i] = CosFloatValue32(CosArrayGet(array, i));
    return n;
}

CosObj PDECosArrayNewFromFloats(_t_CosDoc* doc, bool indirect, const float* values, int32_t count) {
    if (count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj array = CosNewArray(doc, indirect, count);
    for (int32_t i = 0; i < count; ++i) CosArrayPut(array, i, CosNewFloat(doc, 0, values[i]));
    return array;
}

namespace {

// An inline image's short filter name as its full name; other names stay.
KEAtom FullFilterName(KEAtom name) noexcept {
    for (const CosFilterEntry& entry : kCosFilterEntries)
        if (entry.abbreviation != 0 && entry.abbreviation == name) return static_cast<KEAtom>(entry.name);
    return name;
}

}  // namespace

uint32_t PDEFilterArrayFromCosDict(CosObj dict, PDEFilterArray* out, bool abbreviations) {
    if (CosObjGetType(dict) != kCosDict) return 0;
    CosObj filter = CosDictGet(dict, kAtomFilter);
    // In an ordinary stream dictionary "F" is a file specification, not a filter, so the short key
    // is tried only on request.
    if (abbreviations && CosObjIsNull(filter)) filter = CosDictGet(dict, kAtomF);
    const CosType type = CosObjGetType(filter);
    if (type != kCosName && type != kCosArray) return 0;
    const int32_t length = type == kCosName ? 1 : CosArrayLength(filter);
    const uint32_t count = uint32_t(length);
    if (!out) return count;
    // For two filters this clears 2 * 24 + 4 = 52 bytes, just what the caller has to provide.
    std::memset(out, 0, size_t(count) * sizeof(PDEFilterSpec) + sizeof(uint32_t));
    CosObj parms = CosDictGet(dict, kAtomDecodeParms);
    if (abbreviations && CosObjIsNull(parms)) parms = CosDictGet(dict, kAtomDP);
    // An element that is not a name becomes atom 0 but keeps its place, so the later filters stay
    // lined up with their parameters.
    const auto nameOf = [abbreviations](CosObj name) -> KEAtom {
        if (CosObjGetType(name) != kCosName) return 0;
        return abbreviations ? FullFilterName(CosNameValue(name)) : CosNameValue(name);
    };
    if (type == kCosName) {
        out->spec[0].name = nameOf(filter);
        out->spec[0].decodeParms = parms;
    } else {
        const bool parmsArray = CosObjGetType(parms) == kCosArray;
        for (int32_t i = 0; i < length; ++i) {
            out->spec[i].name = nameOf(CosArrayGet(filter, i));
            // With two filters and a parameter array of one element, spec[1] gets the null object.
            out->spec[i].decodeParms =
                parmsArray && i < CosArrayLength(parms) ? CosArrayGet(parms, i) : CosNullObj();
        }
    }
    out->count = count;
    return count;
}

// The flag is sampled here, so the guard must be made before the first temporary change.
PDECosDocDirtyGuard::PDECosDocDirtyGuard(_t_CosDoc* doc) : doc_(doc), dirty_(doc ? doc->IsDirty() : false) {}

// Sets the flag back to the sampled value whatever happened since, so a lasting change made in
// between loses its mark if the document was unchanged before. Does nothing for a null document.
void PDECosDocDirtyGuard::Restore() noexcept {
    if (doc_) doc_->SetDirty(dirty_);
}
