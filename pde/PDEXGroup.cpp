/*
 * Creates transparency group dictionaries and reads and changes their attributes. The wrapper adds
 * no cached state of its own: the getters look in the dictionary each time and the setters write
 * straight into it, so a change made to the dictionary elsewhere is seen at once. Values are made
 * in, or converted for, the document that owns the group.
 */
#include "pde/PDEXGroup.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEDoc.h"
#include "support/KEExceptions.h"

namespace {

// Fixed atom numbers let these names serve as dictionary keys without a string lookup. Each must
// match the number the atom table gives its name.
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomS = 522;
constexpr KEAtom kAtomGroup = 354;
constexpr KEAtom kAtomTransparency = 800;
constexpr KEAtom kAtomK = 430;
constexpr KEAtom kAtomI = 42;
constexpr KEAtom kAtomCS = 39;

bool GetFlag(CosObj dict, KEAtom key) {
    const CosObj value = CosDictGet(dict, key);
    // The type is tested first, so CosBooleanValue is reached only for a real boolean.
    return CosObjGetType(value) == kCosBoolean && CosBooleanValue(value);
}

void SetFlag(CosObj dict, KEAtom key, bool value) {
    // The boolean is a direct object of the group's own document. False is stored explicitly; the
    // key is not removed.
    CosDictPut(dict, key, CosNewBoolean(PDECosObjGetDoc(dict), 0, value ? 1 : 0));
}

}  // namespace

PDECountedPointer<_t_PDEXGroup> _t_PDEXGroup::Create(_t_CosDoc* cosDoc, int32_t kind) {
    if (kind != kTransparency) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Refused before the dictionary is made, so that nothing is left behind.
    PDEDocFromCosDoc(cosDoc);
    // The dictionary is indirect, so it belongs to the document from here on and must be destroyed
    // if a later step fails. The 2 makes room for the two entries put below.
    const CosObj dict = CosNewDict(cosDoc, 1, 2);
    PDECountedPointer<_t_PDEXGroup> group;
    const KEErrorCode code = KECatchRaise([&] {
        CosDictPut(dict, kAtomType, CosNewName(cosDoc, 0, kAtomGroup));
        CosDictPut(dict, kAtomS, CosNewName(cosDoc, 0, kAtomTransparency));
        group = PDEMakeCounted<_t_PDEXGroup>(dict);
    });
    if (code) {
        // Clean-up has its own catch, so an error while destroying cannot replace the one that is
        // raised next.
        KECatchRaise([&] { CosObjDestroy(dict); });
        KERaiseFatal(code);
    }
    return group;
}

bool _t_PDEXGroup::GetKnockout() const { return GetFlag(cosObj, kAtomK); }

bool _t_PDEXGroup::GetIsolated() const { return GetFlag(cosObj, kAtomI); }

void _t_PDEXGroup::SetKnockout(bool value) { SetFlag(cosObj, kAtomK, value); }

void _t_PDEXGroup::SetIsolated(bool value) { SetFlag(cosObj, kAtomI, value); }

void _t_PDEXGroup::GetColorSpace(PDECountedPointer<_t_PDEColorSpace>* out) const {
    const CosObj cs = CosDictGet(cosObj, kAtomCS);
    if (CosObjIsNull(cs)) {
        // Clears whatever the caller's pointer held, so an old space is not taken for this
        // group's.
        out->Reset();
        return;
    }
    PDEColorSpaceAcquireFromCosObj(out, &cs);
}

void _t_PDEXGroup::SetColorSpace(const void* space) {
    // Checked before the dictionary is touched, so a wrong object leaves the present "CS" in
    // place.
    auto* object = PDECheckAs<_t_PDEColorSpace>(space, kPDEColorSpace);
    // The space's object as valid in the group's document: copied there once
    // and remembered.
    CosDictPut(cosObj, kAtomCS, object->GetCosObjForDoc(PDECosObjGetDoc(cosObj)));
}
