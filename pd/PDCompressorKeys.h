// The keys the compressor reads and its tolerant accessors: a value of the
// wrong kind reads as null, so that a walk ends there instead of raising
// the accessor's type error.
#pragma once

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "pd/PDNames.h"
#include "support/KEAtom.h"

namespace pdcompress {

constexpr KEAtom kPDAtomMovie = 114;
constexpr KEAtom kPDAtomFirst = 191;
constexpr KEAtom kPDAtomLast = 192;
constexpr KEAtom kPDAtomK = 430;
constexpr KEAtom kPDAtomParentTree = 1703;
constexpr KEAtom kPDAtomIDTree = 1705;
constexpr KEAtom kPDAtomStructElem = 1715;
constexpr KEAtom kPDAtomSE = 1719;
constexpr KEAtom kPDAtomJavaScript = 1955;
constexpr KEAtom kPDAtomTemplates = 1956;
constexpr KEAtom kPDAtomIDS = 1957;
constexpr KEAtom kPDAtomURLS = 1958;
constexpr KEAtom kPDAtomDR = 2122;

inline bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }
inline bool IsArray(CosObj obj) { return CosObjGetType(obj) == kCosArray; }

// The value under key; null when obj is no dictionary (or stream).
inline CosObj Get(CosObj obj, KEAtom key) {
    const CosType type = CosObjGetType(obj);
    return type == kCosDict || type == kCosStream ? CosDictGet(obj, key) : CosNullObj();
}

// The same for a key without a predefined atom (no atom is added).
inline CosObj GetByText(CosObj obj, const char* text) {
    CosObj value = CosNullObj();
    if (IsDict(obj)) CosDictLookupObj(&obj, NOV_NT_MT::CNOVStringAtom{kKEAtomNone, text}, &value);
    return value;
}

// Whether a dictionary has key at all.
inline bool Has(CosObj obj, KEAtom key) { return CosObjIsNonNull(Get(obj, key)); }

}  // namespace pdcompress
