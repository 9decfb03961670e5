// Entries on extended graphics states: one getter and one setter per
// parameter of the dictionary, and the ways to make a state.
#include <cmath>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEPattern.h"
#include "pde/PDESoftMask.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

namespace {

// Case tells the keys apart: kAtomOp and kAtomCa serve filling, kAtomOP and kAtomCA serve
// stroking. Swapping two of them would still compile.
constexpr KEAtom kAtomSA = 720;
constexpr KEAtom kAtomOP = 721;
constexpr KEAtom kAtomOp = 728;
constexpr KEAtom kAtomOPM = 729;
constexpr KEAtom kAtomCa = 1850;
constexpr KEAtom kAtomCA = 1851;
constexpr KEAtom kAtomBM = 1852;
constexpr KEAtom kAtomTK = 1853;
constexpr KEAtom kAtomSMask = 1868;
constexpr KEAtom kAtomAIS = 1869;
constexpr KEAtom kAtomNormal = 1864;
constexpr KEAtom kAtomCompatible = 1856;

// The blend modes a dictionary may name.
constexpr KEAtom kBlendModes[] = {kAtomNormal, kAtomCompatible, 1863 /* Multiply */, 1866 /* Screen */,
                                  1865 /* Overlay */, 1857 /* Darken */, 1862 /* Lighten */,
                                  1855 /* ColorDodge */, 1854 /* ColorBurn */, 1860 /* HardLight */,
                                  1867 /* SoftLight */, 1858 /* Difference */, 1859 /* Exclusion */,
                                  1861 /* Hue */, 496 /* Saturation */, 110 /* Color */, 1848 /* Luminosity */};

// Every entry that works on the dictionary passes through this type check before it reads or
// writes anything.
_t_PDEExtGState* Check(PDEExtGState state) { return PDECheckAs<_t_PDEExtGState>(state, kPDEExtGState); }

CosObj DictOf(PDEExtGState state) { return Check(state)->GetCosObj(); }

// absent is the answer when the dictionary has no value for key. It is only returned, never
// written, so reading a parameter leaves the dictionary as it was.
bool GetBool(PDEExtGState state, KEAtom key, bool absent) {
    const CosObj value = CosDictGet(DictOf(state), key);
    return CosObjIsNull(value) ? absent : CosBooleanValue(value) != 0;
}

float GetReal(PDEExtGState state, KEAtom key, float absent) {
    const CosObj value = CosDictGet(DictOf(state), key);
    return CosObjIsNull(value) ? absent : CosFloatValue32(value);
}

// Any nonzero value is stored as true, so 2 reads back as 1. The setters change the dictionary
// itself, and a state can be shared, so the change shows for every user of that dictionary.
void PutBool(PDEExtGState state, KEAtom key, KEBool16 value) {
    const CosObj dict = DictOf(state);
    CosDictPut(dict, key, CosNewBoolean(PDECosObjGetDoc(dict), false, value ? 1 : 0));
}

void PutAlpha(PDEExtGState state, KEAtom key, float alpha) {
    const CosObj dict = DictOf(state);
    // Written as a negated range so that NaN, for which both comparisons are false, raises too. 0
    // and 1 pass and 1.5 raises, in each case before the dictionary is touched.
    if (!(alpha >= 0.0f && alpha <= 1.0f)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosDictPut(dict, key, CosNewFloat(PDECosObjGetDoc(dict), false, alpha));
}

void PDEExtGStateGetCosObj(PDEExtGState state, CosObj* obj) {
    // Any page-content object answers through its own slot.
    PDECheckObject(state)->GetCosObjInto(obj);
}

// A dictionary without the key reads as mode 0.
int32_t PDEExtGStateGetOverprintMode(PDEExtGState state) {
    const CosObj value = CosDictGet(DictOf(state), kAtomOPM);
    return CosObjIsNull(value) ? 0 : CosIntegerValue(value);
}
KEBool16 PDEExtGStateGetFillOverprint(PDEExtGState state) { return GetBool(state, kAtomOp, false); }
KEBool16 PDEExtGStateGetStrokeOverprint(PDEExtGState state) { return GetBool(state, kAtomOP, false); }
// Without an entry the alpha is 1, fully opaque; the same holds for stroking.
float PDEExtGStateGetFillAlpha(PDEExtGState state) { return GetReal(state, kAtomCa, 1.0f); }
float PDEExtGStateGetStrokeAlpha(PDEExtGState state) { return GetReal(state, kAtomCA, 1.0f); }

// A name, or an array whose first element names the mode (-1 when that
// element is null).
KEAtom PDEExtGStateGetBlendMode(PDEExtGState state) {
    // For an array such as [/Multiply /Normal] the answer is Multiply; later names are not tried.
    // The name is not checked against kBlendModes, so a mode read here may be one that
    // PDEExtGStateSetBlendMode refuses, as it does the -1.
    CosObj value = CosDictGet(DictOf(state), kAtomBM);
    if (CosObjIsNull(value)) return kAtomNormal;
    if (CosObjGetType(value) == kCosArray) {
        value = CosArrayGet(value, 0);
        if (CosObjIsNull(value)) return static_cast<KEAtom>(-1);
    }
    return CosNameValue(value);
}
KEBool16 PDEExtGStateGetAlphaIsShape(PDEExtGState state) { return GetBool(state, kAtomAIS, false); }
// Tells whether the key is there, not whether a mask is in force: /SMask /None also answers 1.
KEBool16 PDEExtGStateHasSoftMask(PDEExtGState state) { return CosDictKnown(DictOf(state), kAtomSMask) ? 1 : 0; }
// The one flag here that counts as true when the dictionary does not set it.
KEBool16 PDEExtGStateGetTextKnockout(PDEExtGState state) { return GetBool(state, kAtomTK, true); }
KEBool16 PDEExtGStateGetStrokeAdjust(PDEExtGState state) { return GetBool(state, kAtomSA, false); }

// The registered wrapper of the "SMask" value or a new mask; null when
// there is none.
PDESoftMask PDEExtGStateAcquireSoftMask(PDEExtGState state) {
    const CosObj value = CosDictGet(DictOf(state), kAtomSMask);
    // Tested first, so that no wrapper is made for a missing mask.
    if (CosObjIsNull(value)) return nullptr;
    return reinterpret_cast<PDESoftMask>(PDECosWrapperAcquire<_t_PDESoftMask>(&value));
}

// A mask dictionary of another document is copied into the dictionary's
// document (the top level direct); a name is stored as it is.
void PDEExtGStateSetSoftMask(PDEExtGState state, PDESoftMask mask) {
    // Both arguments are checked before anything is copied or stored, so a wrong mask leaves the
    // dictionary unchanged.
    const CosObj dict = DictOf(state);
    auto* object = PDECheckAs<_t_PDESoftMask>(mask, kPDESoftMask);
    _t_CosDoc* dictDoc = PDECosObjGetDoc(dict);
    CosObj value = object->GetCosObj();
    if (CosObjGetType(value) == kCosName) {
        // The name is made anew in the dictionary's document, so nothing of the mask's own
        // document is referred to.
        value = CosNewName(dictDoc, false, CosNameValue(value));
    } else {
        _t_CosDoc* maskDoc = PDECosObjGetDoc(value);
        // A mask of the same document is stored as it is, without a copy, so the dictionary and
        // the mask object go on naming one and the same mask. A value with no document of its own
        // is not copied either.
        if (maskDoc && maskDoc != dictDoc) value = PDECosObjCopyToDoc(dictDoc, value, false);
    }
    CosDictPut(dict, kAtomSMask, value);
}

// With no matrix passed, the result is the shared state even for a dictionary with a soft mask.
// Two calls for one dictionary give the same state as long as it lives, each with a reference of
// its own. A null dict raises in the acquire.
PDEExtGState PDEExtGStateCreateFromCosObj(const CosObj* dict) {
    PDECountedPointer<_t_PDEExtGState> state;
    PDEExtGStateAcquireFromCosObj(&state, dict, nullptr);
    _t_PDEExtGState* result = state.get();
    // This reference is the caller's to release; the local pointer gives up its own on return, and
    // without this one a new state would die with it.
    result->AddRef();
    return result;
}

// The new state is not in the document's map, so PDEExtGStateCreateFromCosObj on its dictionary
// makes a second state. Both work on the one dictionary, and a change through either shows in the
// other.
PDEExtGState PDEExtGStateCreateNew(CosDoc doc) {
    _t_PDEExtGState* state = _t_PDEExtGState::ConstructNew(CosDocCheck(doc));
    // ConstructNew hands over a state without a reference for the caller; this adds it.
    state->AddRef();
    return state;
}

void PDEExtGStateSetOverprintMode(PDEExtGState state, int32_t mode) {
    const CosObj dict = DictOf(state);
    CosDictPut(dict, kAtomOPM, CosNewInteger(PDECosObjGetDoc(dict), false, mode));
}
void PDEExtGStateSetFillOverprint(PDEExtGState state, KEBool16 value) { PutBool(state, kAtomOp, value); }
void PDEExtGStateSetStrokeOverprint(PDEExtGState state, KEBool16 value) { PutBool(state, kAtomOP, value); }
void PDEExtGStateSetFillAlpha(PDEExtGState state, float alpha) { PutAlpha(state, kAtomCa, alpha); }
void PDEExtGStateSetStrokeAlpha(PDEExtGState state, float alpha) { PutAlpha(state, kAtomCA, alpha); }

// Takes only the modes listed in kBlendModes and stores the mode as a single name, replacing an
// array that was there. An unknown mode raises before the dictionary changes.
void PDEExtGStateSetBlendMode(PDEExtGState state, KEAtom mode) {
    const CosObj dict = DictOf(state);
    bool known = false;
    for (KEAtom blend : kBlendModes) known = known || blend == mode;
    if (!known) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosDictPut(dict, kAtomBM, CosNewName(PDECosObjGetDoc(dict), false, mode));
}
void PDEExtGStateSetAlphaIsShape(PDEExtGState state, KEBool16 value) { PutBool(state, kAtomAIS, value); }
void PDEExtGStateSetStrokeAdjust(PDEExtGState state, KEBool16 value) { PutBool(state, kAtomSA, value); }

}  // namespace

// The entries above have internal linkage, so clients reach them only through the table filled
// here: a new entry needs its own line. Getters are served as reads, and whatever changes a
// dictionary or creates a state as writes.
void PDEServeExtGStateEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEExtGStateGetCosObj, PDEExtGStateGetCosObj);
    PDE_SERVE_READ(procs, PDEExtGStateGetOverprintMode, PDEExtGStateGetOverprintMode);
    PDE_SERVE_READ(procs, PDEExtGStateGetFillOverprint, PDEExtGStateGetFillOverprint);
    PDE_SERVE_READ(procs, PDEExtGStateGetStrokeOverprint, PDEExtGStateGetStrokeOverprint);
    PDE_SERVE_READ(procs, PDEExtGStateGetFillAlpha, PDEExtGStateGetFillAlpha);
    PDE_SERVE_READ(procs, PDEExtGStateGetStrokeAlpha, PDEExtGStateGetStrokeAlpha);
    PDE_SERVE_READ(procs, PDEExtGStateGetBlendMode, PDEExtGStateGetBlendMode);
    PDE_SERVE_READ(procs, PDEExtGStateGetAlphaIsShape, PDEExtGStateGetAlphaIsShape);
    PDE_SERVE_READ(procs, PDEExtGStateHasSoftMask, PDEExtGStateHasSoftMask);
    // Served as a read although it may make a new mask wrapper; the dictionary does not change.
    PDE_SERVE_READ(procs, PDEExtGStateAcquireSoftMask, PDEExtGStateAcquireSoftMask);
    PDE_SERVE_READ(procs, PDEExtGStateGetTextKnockout, PDEExtGStateGetTextKnockout);
    PDE_SERVE_READ(procs, PDEExtGStateGetStrokeAdjust, PDEExtGStateGetStrokeAdjust);
    // Served as a write although dict stays unchanged: the call can add a state to the document's
    // map.
    PDE_SERVE_WRITE(procs, PDEExtGStateCreateFromCosObj, PDEExtGStateCreateFromCosObj);
    PDE_SERVE_WRITE(procs, PDEExtGStateCreateNew, PDEExtGStateCreateNew);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetOverprintMode, PDEExtGStateSetOverprintMode);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetFillOverprint, PDEExtGStateSetFillOverprint);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetStrokeOverprint, PDEExtGStateSetStrokeOverprint);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetFillAlpha, PDEExtGStateSetFillAlpha);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetStrokeAlpha, PDEExtGStateSetStrokeAlpha);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetBlendMode, PDEExtGStateSetBlendMode);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetAlphaIsShape, PDEExtGStateSetAlphaIsShape);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetSoftMask, PDEExtGStateSetSoftMask);
    PDE_SERVE_WRITE(procs, PDEExtGStateSetStrokeAdjust, PDEExtGStateSetStrokeAdjust);
}
