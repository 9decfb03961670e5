// An annotation's appearance streams: "AP" maps each kind (normal, rollover,
// down) to a form XObject, or to a dictionary of forms of which the
// appearance state "AS" picks one.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDGlobals.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"

namespace {

// Runs body; an error gives false, or is raised again under the
// strict-error switch.
template <class Body>
bool Lenient(Body&& body) {
    bool answer = false;
    const KEErrorCode code = KECatchRaise([&] { answer = body(); });
    if (code != 0 && PDGlobalGetStrictErrors()) KERaiseFatal(code);
    return code == 0 && answer;
}

}  // namespace

KEBool16 PDAnnotGetAppearance(PDAnnot annot, CosObj* out, KEAtom kind) {
    CosObj found = CosNewNull();
    const bool present = Lenient([&] {
        const CosObj appearances = CosDictGet(annot, kPDAtomAP);
        if (CosObjIsNull(appearances)) return false;
        const CosObj entry = CosDictGet(appearances, kind);
        switch (CosObjGetType(entry)) {
            case kCosDict: {
                const KEAtom state = CosNameValue(CosDictGet(annot, kPDAtomAS));
                found = CosDictGet(entry, state);
                return CosObjGetType(found) == kCosStream;
            }
            case kCosStream: found = entry; return true;
            default: return false;
        }
    });
    if (out) *out = found;
    return present ? 1 : 0;
}

KEBool16 PDAnnotGetNormalAppearance(PDAnnot annot, CosObj* out) { return PDAnnotGetAppearance(annot, out, kPDAtomN); }

KEBool16 PDAnnotHasAppearance(PDAnnot annot) {
    return Lenient([&] { return !CosObjIsNull(CosDictGet(annot, kPDAtomAP)); }) ? 1 : 0;
}

KEBool16 PDAnnotIsTextWithoutAppearance(PDAnnot annot) {
    return PDAnnotReadSubtype(annot) == kPDAtomText && !CosDictKnown(annot, kPDAtomAP) ? 1 : 0;
}
