/*
 * Creates, reads and edits soft masks, each a wrapper over either a mask dictionary or the bare
 * name /None. The creators make the Cos object first and then the counted wrapper; the other
 * methods work straight on that Cos object and cache nothing. A name has no entries, so they test
 * IsName before touching the dictionary and answer null, zero or nothing for a name mask. Group
 * forms end in KE_ERR_HFT_NOT_IMPLEMENTED.
 */
#include "pde/PDESoftMask.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEDoc.h"
#include "support/KEExceptions.h"

namespace {

// These atom numbers must agree with the table the Cos layer uses, or entries would be stored
// under other keys.
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomMask = 702;
constexpr KEAtom kAtomS = 522;
constexpr KEAtom kAtomAlpha = 1847;
constexpr KEAtom kAtomLuminosity = 1848;
constexpr KEAtom kAtomG = 43;
constexpr KEAtom kAtomBC = 1849;
constexpr KEAtom kAtomTR = 724;
constexpr KEAtom kAtomNone = 1607;

constexpr KEErrorCode kWrongObject = 0x40100002;

// The backdrop array, or null when absent or not an array.
CosObj BackdropOf(CosObj dict) {
    const CosObj bc = CosDictGet(dict, kAtomBC);
    // A "BC" of another type is treated as absent, so GetBackdropColor returns 0 for it and does
    // not raise.
    return CosObjGetType(bc) == kCosArray ? bc : CosNullObj();
}

}  // namespace

PDECountedPointer<_t_PDESoftMask> _t_PDESoftMask::CreateNone() {
    // The name is direct, so it needs no document to own it.
    return PDEMakeCounted<_t_PDESoftMask>(CosNewName(static_cast<_t_CosDoc*>(nullptr), 0, kAtomNone));
}

PDECountedPointer<_t_PDESoftMask> _t_PDESoftMask::Create(_t_CosDoc* cosDoc, int32_t kind, const void* form) {
    if (kind != kLuminosity && kind != kAlpha) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (form) KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
    // Refused before the dictionary is made, so that nothing is left behind.
    PDEDocFromCosDoc(cosDoc);
    const CosObj dict = CosNewDict(cosDoc, 1, 2);
    PDECountedPointer<_t_PDESoftMask> mask;
    // The raise is caught as a code because the indirect dictionary already belongs to the
    // document and has to be destroyed before the error goes on.
    const KEErrorCode code = KECatchRaise([&] {
        CosDictPut(dict, kAtomType, CosNewName(cosDoc, 0, kAtomMask));
        CosDictPut(dict, kAtomS, CosNewName(cosDoc, 0, kind == kAlpha ? kAtomAlpha : kAtomLuminosity));
        mask = PDEMakeCounted<_t_PDESoftMask>(dict);
    });
    if (code) {
        // Caught separately, so that a failure while destroying cannot replace the first error.
        KECatchRaise([&] { CosObjDestroy(dict); });
        KERaiseFatal(code);
    }
    return mask;
}

bool _t_PDESoftMask::IsName() const { return CosObjGetType(cosObj) == kCosName; }

KEAtom _t_PDESoftMask::GetName() const { return IsName() ? CosNameValue(cosObj) : static_cast<KEAtom>(-1); }

void* _t_PDESoftMask::AcquireXGroup(const KEDoubleMatrix*) const {
    if (IsName()) return nullptr;
    if (!CosDictKnown(cosObj, kAtomG)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
}

void _t_PDESoftMask::SetXGroup(const void* form) {
    if (IsName()) return;
    if (!form) KERaiseFatal(kWrongObject);
    KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
}

int32_t _t_PDESoftMask::GetBackdropColor(float* values, int32_t count) const {
    // A negative count matters only with a buffer, and is refused even for a name mask because
    // this test comes first.
    if (values && count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (IsName()) return 0;
    const CosObj bc = BackdropOf(cosObj);
    if (CosObjIsNull(bc)) return 0;
    if (!values) return CosArrayLength(bc);
    return PDECosArrayGetFloats(bc, values, count);
}

void _t_PDESoftMask::SetBackdropColor(const float* values, int32_t count) {
    if (!values || count <= 0 || IsName()) return;
    // The dictionary may have no document; the second argument below tells the array builder which
    // case it is.
    _t_CosDoc* doc = PDECosObjGetDoc(cosObj);
    CosDictPut(cosObj, kAtomBC, PDECosArrayNewFromFloats(doc, doc != nullptr, values, count));
}

CosObj _t_PDESoftMask::GetTransferFn() const {
    if (IsName()) return CosNullObj();
    return CosDictGet(cosObj, kAtomTR);
}

void _t_PDESoftMask::SetTransferFn(CosObj function) {
    if (IsName()) return;
    if (CosObjIsNull(function))
        CosDictRemove(cosObj, kAtomTR);
    else
        CosDictPut(cosObj, kAtomTR, function);
}
