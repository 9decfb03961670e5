// An annotation's action or destination: "A" holds an action dictionary,
// "Dest" a bare destination, and a write keeps at most one of them. Errors
// are converted (0x2003002E unless the strict-error switch is on).
#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDAction.h"
#include "pd/PDAnnot.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"

// Both removals share one converted body, so a raise from the first skips the second and reaches
// the caller as one converted error.
void PDAnnotRemoveActionAndDest(CosObj annot) {
    PDRunConverted(kPDErrBadAction, [&] {
        CosDictRemove(annot, kPDAtomA);
        CosDictRemove(annot, kPDAtomDest);
    });
}

// The type of value picks the key: a name, string or array goes under "Dest", a dictionary under
// "A", and null clears both. The type query sits outside the converted body, so an error of its
// own keeps its code.
void PDAnnotWriteActionOrDest(CosObj annot, CosObj value) {
    const CosType type = CosObjGetType(value);
    if (type == kCosNull) {
        PDAnnotRemoveActionAndDest(annot);
        return;
    }
    PDRunConverted(kPDErrBadAction, [&] {
        switch (type) {
            case kCosName:
            case kCosString:
            case kCosArray:
                // The new entry is put before the other key is removed, so a put that raises
                // leaves the other entry in place.
                CosDictPut(annot, kPDAtomDest, value);
                CosDictRemove(annot, kPDAtomA);
                break;
            case kCosDict:
                CosDictPut(annot, kPDAtomA, value);
                CosDictRemove(annot, kPDAtomDest);
                break;
            default:
                // The lenient code is this same one, so callers see 0x2003002E whichever way the
                // strict-error switch stands.
                KERaise(kPDErrBadAction, nullptr);
        }
    });
}

// "Dest" wins when both keys are present. With no entry check here, an object that is no
// dictionary gives the null object, whereas PDAnnotGetActionOrDest raises 0x20030009 for it first.
CosObj PDAnnotReadActionOrDest(PDAnnot annot) {
    CosObj found = CosNullObj();
    PDRunConverted(kPDErrBadAction, [&] {
        if (CosObjGetType(annot) != kCosDict) return;
        found = CosDictGet(annot, kPDAtomDest);
        if (CosObjIsNull(found)) found = CosDictGet(annot, kPDAtomA);
    });
    return found;
}

CosObj PDAnnotGetActionOrDest(PDAnnot annot) {
    PDAnnotValidate(annot);
    return PDAnnotReadActionOrDest(annot);
}

void PDAnnotSetActionOrDest(PDAnnot annot, CosObj value) {
    PDAnnotValidate(annot);
    // The modify request comes before the write, so a refusal leaves both keys untouched.
    PDAnnotRequireModify(annot);
    PDAnnotWriteActionOrDest(annot, value);
}

void PDAnnotClearActionOrDest(PDAnnot annot) {
    PDAnnotValidate(annot);
    PDAnnotRequireModify(annot);
    PDAnnotRemoveActionAndDest(annot);
}
