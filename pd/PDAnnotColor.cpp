// An annotation's colour "C": read from the text holder with a default for
// annotations without one, and written so that a colour equal to the
// default leaves no entry behind.
#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDColor.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"

namespace {

// Notes and their popups are pale yellow unless told otherwise; every
// other annotation black.
PDColorValueRec DefaultColor(KEAtom subtype) {
    if (subtype == kPDAtomText || subtype == kPDAtomPopup)
        return PDColorValueRec{kPDColorSpaceRGB, {1.0, 1.0, 39321.0 / 65536.0, 0.0}};
    return PDColorValueRec{kPDColorSpaceRGB, {0.0, 0.0, 0.0, 0.0}};
}

// The first three numbers of a "C" array, in single precision; fewer than
// three raise the Cos type error.
PDColorValueRec ReadColor(CosObj array) {
    PDColorValueRec color{kPDColorSpaceRGB, {0.0, 0.0, 0.0, 0.0}};
    for (int32_t i = 0; i < 3; ++i) color.value[i] = double(CosFloatValue32(CosArrayGet(array, i)));
    return color;
}

// Whether "C" holds an RGB colour to compare with: an array of at least
// three numbers.
bool HoldsColor(CosObj array) {
    if (CosObjGetType(array) != kCosArray || CosArrayLength(array) < 3) return false;
    for (int32_t i = 0; i < 3; ++i) {
        const CosType type = CosObjGetType(CosArrayGet(array, i));
        if (type != kCosInteger && type != kCosReal) return false;
    }
    return true;
}

}  // namespace

KEBool16 PDAnnotGetColor(PDAnnot annot, PDColorValueRec* color) {
    PDAnnotValidate(annot);
    if (!color) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj holder = PDAnnotResolvePopup(annot);
    const CosObj array = CosDictGet(holder, kPDAtomC);
    if (CosObjIsNull(array)) {
        *color = DefaultColor(PDAnnotReadSubtype(holder));
        return 0;
    }
    *color = ReadColor(array);
    return 1;
}

void PDAnnotSetColor(PDAnnot annot, const PDColorValueRec* color) {
    PDAnnotValidate(annot);
    if (!color) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (color->space != kPDColorSpaceRGB) KERaiseFatal(kPDErrAnnotColorSpace);
    PDAnnotRequireModify(annot);
    const PDColorValueRec fallback = DefaultColor(PDAnnotReadSubtype(annot));
    const bool isDefault = PDColorValueEqualWithin(color, &fallback, kPDAnnotColorTolerance);
    _t_CosDoc* doc = CosObjGetDocRecord(annot);
    const CosObj array = CosDictGet(annot, kPDAtomC);
    if (!CosObjIsNull(array)) {
        if (isDefault) {
            CosDictRemove(annot, kPDAtomC);
            return;
        }
        if (HoldsColor(array)) {
            const PDColorValueRec present = ReadColor(array);
            if (PDColorValueEqualWithin(color, &present, kPDAnnotColorTolerance)) return;
        }
        for (int32_t i = 0; i < 3; ++i) CosArrayPut(array, i, CosNewReal(doc, 0, color->value[i]));
        // A fourth number would turn the colour into CMYK.
        if (CosArrayLength(array) > 3) CosArraySetLength(array, 3);
        return;
    }
    if (isDefault) return;
    const CosObj fresh = CosNewArray(doc, 0, 3);
    for (int32_t i = 0; i < 3; ++i) CosArrayPut(fresh, i, CosNewReal(doc, 0, color->value[i]));
    CosDictPut(annot, kPDAtomC, fresh);
}
