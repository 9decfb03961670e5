/*
 * Validates annotations, reads their subtype and dates, and looks up or removes them in a page's
 * "Annots" array. An annotation is a plain Cos object with no record of its own, so its type is
 * tested again on entry. PDAnnotIsValid is the full test and answers yes or no, while
 * PDAnnotValidate raises and is satisfied with any dictionary. On the page side, counting and
 * searching treat a missing array as empty, whereas removal raises.
 */
#include "pd/PDAnnot.h"

#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDate.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPermissions.h"

KEBool16 PDAnnotIsValid(PDAnnot annot) {
    bool valid = false;
    // Reading the type can raise. With strict errors on, that error is passed on; otherwise the
    // object just counts as invalid.
    const KEErrorCode code = KECatchRaise(
        [&] { valid = CosObjGetType(annot) == kCosDict && CosDictKnown(annot, kPDAtomRect); });
    if (code != 0 && PDGlobalGetStrictErrors()) KERaise(code, nullptr);
    return code == 0 && valid;
}

// Does not ask for "Rect", so a dictionary that PDAnnotIsValid rejects can pass here.
void PDAnnotValidate(PDAnnot annot) {
    CosType type = kCosNull;
    const KEErrorCode code = KECatchRaise([&] { type = CosObjGetType(annot); });
    if (code != 0) KERaise(PDGlobalGetStrictErrors() ? code : kPDErrBadAnnot, nullptr);
    if (type != kCosDict) KERaise(kPDErrBadAnnot, nullptr);
}

PDAnnot PDAnnotCheckCosObj(CosObj obj) { return PDAnnotIsValid(obj) ? obj : CosNewNull(); }

PDAnnot PDAnnotFromCosObj(CosObj obj) {
    if (!PDAnnotIsValid(obj)) KERaise(kPDErrBadAnnot, nullptr);
    return obj;
}

KEAtom PDAnnotReadSubtype(PDAnnot annot) {
    const CosObj subtype = CosDictGet(annot, kPDAtomSubtype);
    return CosObjGetType(subtype) == kCosName ? CosNameValue(subtype) : KEAtom(-1);
}

// Climbs one level only: a popup stands for its "Parent" if that is a dictionary, and any other
// annotation for itself.
CosObj PDAnnotResolvePopup(PDAnnot annot) {
    if (CosObjGetType(annot) != kCosDict || PDAnnotReadSubtype(annot) != kPDAtomPopup) return annot;
    const CosObj parent = CosDictGet(annot, kPDAtomParent);
    return CosObjGetType(parent) == kCosDict ? parent : annot;
}

// Only a is validated; b may be any object and is merely compared.
KEBool16 PDAnnotEqual(PDAnnot a, PDAnnot b) {
    PDAnnotValidate(a);
    return CosObjEqual(a, b) != 0;
}

bool PDAnnotReadDate(PDAnnot annot, KETimeRec* out, KEAtom key) {
    if (!out) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    PDAnnotValidate(annot);
    // For a popup the date comes from its parent. A missing entry gives false, while one that is
    // neither null nor a string raises.
    const CosObj value = CosDictGet(PDAnnotResolvePopup(annot), key);
    switch (CosObjGetType(value)) {
        case kCosNull: return false;
        case kCosString: {
            int32_t length = 0;
            const char* bytes = CosStringValue(value, &length);
            char text[64] = {};
            // At most 63 bytes go into the zero-filled 64, so the text stays terminated: a length
            // of 80 copies 63, a negative one copies none.
            std::memcpy(text, bytes, size_t(std::clamp(length, 0, 63)));
            return PDDateStringToTimeRec(text, out) != 0;
        }
        default: KERaise(kPDErrBadAnnot, nullptr);
    }
    return false;
}

void PDAnnotRequireModify(CosObj annot) {
    // An object that belongs to no known document needs no permission, so nothing is requested.
    _t_PDDoc* doc = PDDocFindByCosDoc(CosObjGetDocRecord(annot));
    if (doc) PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
}

namespace {

// A document flag that keeps removals from marking the pages changed.
constexpr uint32_t kPDKeepPagesUnchanged = 0x200000;

// The page's dictionary without the page record check.
CosObj PageDict(PDPage page) { return page ? page->pageDict : CosNewNull(); }

// Null page, wrong dictionary type and missing or wrong "Annots" all become the null object, so
// callers need a single test.
CosObj AnnotsArray(PDPage page) {
    const CosObj dict = PageDict(page);
    if (CosObjGetType(dict) != kCosDict) return CosNewNull();
    const CosObj annots = CosDictGet(dict, kPDAtomAnnots);
    return CosObjGetType(annots) == kCosArray ? annots : CosNewNull();
}

}  // namespace

int32_t PDPageGetNumAnnots(PDPage page) {
    const CosObj annots = AnnotsArray(page);
    return CosObjIsNull(annots) ? 0 : CosArrayLength(annots);
}

PDAnnot PDPageGetAnnot(PDPage page, int32_t index) {
    const CosObj annots = CosDictGet(PDPageGetCosObj(page), kPDAtomAnnots);
    if (index < 0 || index >= CosArrayLength(annots)) return CosNewNull();
    return CosArrayGet(annots, index);
}

int32_t PDPageGetAnnotIndex(PDPage page, PDAnnot annot) {
    const CosObj annots = AnnotsArray(page);
    return CosObjIsNull(annots) ? -1 : CosArrayFind(annots, annot);
}

void PDPageRemoveAnnot(PDPage page, int32_t index) {
    const CosObj dict = PDPageGetCosObj(page);
    const CosObj annots = CosDictGet(dict, kPDAtomAnnots);
    if (CosObjGetType(annots) != kCosArray) KERaise(0x2001000F, nullptr);
    const CosObj annot = CosArrayGet(annots, index);
    if (CosObjGetType(annot) != kCosDict) KERaise(0x2001000E, nullptr);
    _t_PDDoc* doc = PDPageGetDoc(page);
    // Requested after the type checks but before the first change, so a refusal leaves page and
    // annotation as they were.
    PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    if (!(doc->GetFlags() & kPDKeepPagesUnchanged)) doc->SetFlags(PD_DOC_PAGES_CHANGED);
    if (CosDictKnown(annot, kPDAtomIRT)) CosDictRemove(annot, kPDAtomIRT);
    // Removes by object rather than by index, using the annotation fetched above.
    CosArrayRemoveObj(annots, annot);
    // An emptied array is dropped from the page; PDPageGetNumAnnots answers 0 with or without it.
    if (CosArrayLength(annots) == 0) CosDictRemove(dict, kPDAtomAnnots);
}
