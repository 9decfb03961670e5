// The action entries of the PDModel table and the small operations on one
// action: its type, destination, file specification, "Next", named
// destination and preloading.
#include "pd/PDAction.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "pd/PDAnnot.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KEText.h"

namespace {

// The three kinds of object that may stand in place of an action dictionary.
bool IsBareDest(CosType type) { return type == kCosName || type == kCosString || type == kCosArray; }

bool IsGoToKind(KEAtom type) { return type == kPDAtomGoTo || type == kPDAtomGoToR || type == kPDAtomGoToE; }

// Must come before the first Cos object is created, so that a refused request leaves the document
// unchanged.
void RequireModify(PDDoc doc) {
    PDDocValidate(doc);
    PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
}

// "D" of a go-to dictionary when it names its destination (a name or a
// string); null otherwise.
CosObj NamedDest(PDAction action) {
    // The dictionary test is needed before the subtype test: a bare name also reports GoTo as its
    // subtype, and looking up "D" in it would be a type error.
    if (CosObjGetType(action) != kCosDict || !IsGoToKind(PDActionGetSubtype(action))) return CosNullObj();
    const CosObj dest = CosDictGet(action, kPDAtomD);
    const CosType type = CosObjGetType(dest);
    return type == kCosName || type == kCosString ? dest : CosNullObj();
}

// Preloading: asking an object's type loads it. Below "D" and "Dest" (a
// destination names a page, which drags in the page tree) nothing more is
// loaded.
struct PreloadState {
    // How many more levels may be entered below the entries now being visited.
    int32_t depth;
};

// Returns 1 on each path, so one entry never ends the enumeration of its siblings.
KEBool16 PreloadEntry(CosObj key, CosObj value, void* data) {
    const int32_t depth = static_cast<PreloadState*>(data)->depth;
    const CosType keyType = CosObjGetType(key);
    // This query is the load itself, so it runs before the "D" test and at depth 0 too. The value
    // of "D" is therefore loaded, but nothing beneath it.
    const CosType valueType = CosObjGetType(value);
    if (keyType == kCosName) {
        const KEAtom atom = CosNameValue(key);
        if (atom == kPDAtomD || atom == kPDAtomDest) return 1;
    }
    if (depth > 0) {
        // A separate state for the level below leaves the depth unchanged for the remaining
        // siblings. Starting from 1, an entry's value is entered with 0, and its own entries are
        // loaded but not entered.
        PreloadState below{depth - 1};
        if (valueType == kCosDict || valueType == kCosArray || valueType == kCosStream)
            CosObjEnum(value, PreloadEntry, &below);
    }
    return 1;
}

// {"S" /type} as a new indirect dictionary, once the request is made.
PDAction NewAction(PDDoc doc, KEAtom type) {
    const CosObj action = CosNewDict(doc->cosDoc, 1, 2);
    CosDictPut(action, kPDAtomS, CosNewName(doc->cosDoc, 0, type));
    return action;
}

}  // namespace

PDAction PDActionNew(PDDoc doc, KEAtom type) {
    RequireModify(doc);
    return NewAction(doc, type);
}

PDAction PDActionNewGoTo(PDDoc doc, CosObj dest, PDDoc destDoc) {
    RequireModify(doc);
    // destDoc is only compared, not validated. For any value other than doc, dest is dropped and
    // the action has no "D".
    if (destDoc != doc) return NewAction(doc, kPDAtomGoToR);
    const PDAction action = NewAction(doc, kPDAtomGoTo);
    CosDictPut(action, kPDAtomD, dest);
    return action;
}

PDAction PDActionNewURI(PDDoc doc, const char* uri, KEBool16 isMap) {
    // Tested before the permission request, so a null uri gives the same error in a document that
    // may not be modified.
    if (!uri) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    RequireModify(doc);
    const PDAction action = NewAction(doc, kPDAtomURI);
    // Written only when true; otherwise the entry is left out instead of being stored as false.
    if (isMap) CosDictPut(action, kPDAtomIsMap, CosNewBoolean(doc->cosDoc, 0, 1));
    CosDictPut(action, kPDAtomURI, CosNewString(doc->cosDoc, 0, uri, int32_t(std::strlen(uri))));
    return action;
}

void PDActionDestroy(PDAction action) { CosObjDestroy(action); }

KEBool16 PDActionIsValid(PDAction action) {
    const CosType type = CosObjGetType(action);
    if (IsBareDest(type)) return 1;
    // Only the presence of "S" counts. A dictionary whose "S" is a number is valid here, though
    // PDActionGetSubtype answers -1 for it.
    return type == kCosDict && CosDictKnown(action, kPDAtomS) ? 1 : 0;
}

KEAtom PDActionGetSubtype(PDAction action) {
    // Stays -1 for a dictionary whose "S" is not a name and for objects that are neither
    // dictionary nor bare destination.
    KEAtom subtype = -1;
    PDRunConverted(kPDErrBadAction, [&] {
        const CosType type = CosObjGetType(action);
        if (type == kCosDict) {
            const CosObj s = CosDictGet(action, kPDAtomS);
            if (CosObjGetType(s) == kCosName) subtype = CosNameValue(s);
        } else if (IsBareDest(type)) {
            subtype = kPDAtomGoTo;
        }
    });
    return subtype;
}

KEBool16 PDActionEqual(PDAction a, PDAction b) { return CosObjEqual(a, b); }

CosObj PDActionGetDest(PDAction action) {
    CosObj dest = CosNullObj();
    PDRunConverted(kPDErrBadAction, [&] {
        // Any object that is not a bare destination goes to the dictionary lookup, inside the
        // conversion, so a wrong type surfaces as a converted error.
        dest = IsBareDest(CosObjGetType(action)) ? action : CosDictGet(action, kPDAtomD);
    });
    return dest;
}

PDAction PDActionCheckCosObj(CosObj obj) { return PDActionIsValid(obj) ? obj : CosNullObj(); }

PDAction PDActionFromCosObj(CosObj obj) {
    if (!PDActionIsValid(obj)) KERaise(kPDErrBadAction, nullptr);
    return obj;
}

CosObj PDActionGetFileSpec(PDAction action) { return CosDictGet(action, kPDAtomF); }

void PDActionSetNext(PDAction action, PDAction next) {
    // An invalid object on either side makes this a silent no-op, so a caller that needs to know
    // must check validity first.
    if (PDActionIsValid(action) && PDActionIsValid(next)) CosDictPut(action, kPDAtomNext, next);
}

KEBool16 PDActionIsNamedGoTo(PDAction action) { return CosObjIsNull(NamedDest(action)) ? 0 : 1; }

void PDActionGetNamedDest(PDAction action, KEText text) {
    // Emptied first, so an action without a named destination, or a name without text, leaves no
    // old contents behind.
    KETextMakeEmpty(text);
    const CosObj dest = NamedDest(action);
    if (CosObjGetType(dest) == kCosName) {
        const char* name = CosNameTextOrNull(dest);
        if (name) KETextSetPDText(text, name);
    } else if (CosObjGetType(dest) == kCosString) {
        int32_t length = 0;
        // The holder frees the copy even if setting the text raises. The length travels with it
        // because a string may contain zero bytes.
        const KEMemPtr<char> copy(CosStringCopy(dest, &length));
        KETextSetSizedPDText(text, copy.get(), length);
    }
}

void PDActionPreload(PDAction action) {
    // A bare destination has no entries to load, so it is left alone.
    if (CosObjGetType(action) != kCosDict) return;
    PreloadState state{1};
    CosObjEnum(action, PreloadEntry, &state);
}
