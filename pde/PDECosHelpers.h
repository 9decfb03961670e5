// Small Cos helpers of the page-content layer: deep equality, typed and
// inherited dictionary lookups, number arrays, rectangles and matrices, the
// filter list of a stream, and a guard that keeps a document's changed flag.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/KEGeometry.h"
#include "include/PDFEdit.h"

struct _t_CosDoc;

// Nesting limit of deep comparisons and deep copies; beyond it they raise
// 0x40000004 instead of exhausting the stack.
constexpr int32_t kPDECosMaxDepth = 256;
// Levels of "Parent" an inherited lookup climbs at most.
constexpr int32_t kPDECosMaxParentLevels = 256;

// The document of obj; null for direct scalars.
_t_CosDoc* PDECosObjGetDoc(CosObj obj);

// Equal by value: same types, integers by value, reals at single precision,
// strings by bytes, dictionaries by their non-null entries, arrays element by
// element, streams by dictionary and decoded data. Structures that refer
// back into themselves compare without looping.
bool PDECosObjEqualDeep(CosObj a, CosObj b);

// False when key is absent or null, or (type nonzero) the value has another
// type; integers and reals stand for each other. *out gets the value (null
// when absent) in any case.
bool PDECosDictGetTyped(CosObj dict, KEAtom key, CosType type, CosObj* out);
bool PDECosDictGetTypedEither(CosObj dict, KEAtom key1, KEAtom key2, CosType type, CosObj* out);
// The value under key in dict or the nearest "Parent" that has it; the null
// object when none does. A "Parent" chain that loops, or is deeper than
// kPDECosMaxParentLevels, ends the search (null).
CosObj PDECosDictGetInherited(CosObj dict, KEAtom key);

// An array of exactly 4 (rect) or 6 (matrix) numbers; else false, out as it was.
bool PDECosDictGetRect(CosObj dict, KEAtom key, KEDoubleRect* out);
bool PDECosDictGetMatrix(CosObj dict, KEAtom key, KEDoubleMatrix* out);
// Reads min(count, length) numbers; returns how many.
int32_t PDECosArrayGetFloats(CosObj array, float* out, int32_t count);
CosObj PDECosArrayNewFromFloats(_t_CosDoc* doc, bool indirect, const float* values, int32_t count);

// The number of filters d names (0 for none or a malformed "Filter"); with
// a record, the filters and their decode parameters too (the record must
// hold count * 24 + 4 bytes). With abbreviations (inline images) "F" and
// "DP" stand in for absent "Filter" and "DecodeParms", and short filter
// names (AHx, A85, LZW, Fl, RL, CCF, DCT) are given as their full names.
uint32_t PDEFilterArrayFromCosDict(CosObj dict, PDEFilterArray* out, bool abbreviations = false);

// Keeps a document's changed flag across work that changes the document
// only for a while.
class PDECosDocDirtyGuard {
public:
    explicit PDECosDocDirtyGuard(_t_CosDoc* doc);
    void Restore() noexcept;

private:
    _t_CosDoc* doc_;
    bool dirty_;
};
