/*
 * Tests what kind an annotation is and reads or writes its highlight mode, its text markup
 * quadrilaterals and its popup link, all directly in the Cos dictionary with nothing kept between
 * calls. The kind tests share KindOf, which settles validity and subtype before they compare. The
 * highlight and quadrilateral functions first pass the annotation through PDAnnotCheckCosObj, and
 * the two setters then make the modify request before they write. The popup functions follow
 * "Popup" and "Parent" in either direction, with a scan of the page's "Annots" as the last resort.
 */
#include "pd/PDAnnotExtras.h"

#include <memory>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Where each number of a quadrilateral goes in "QuadPoints".
constexpr int32_t kQuadOrder[8] = {4, 5, 6, 7, 2, 3, 0, 1};
// The largest count for which 8 * count still fits in int32_t: 268435455 quadrilaterals make
// 2147483640 numbers.
constexpr int32_t kMaxQuads = 0x7FFFFFFF / 8;

KEAtom AtomInvisibleRect() { return KEAtomFromString("InvisibleRect"); }

// The subtype a kind test looks at, or -1 when check finds the annotation
// not valid.
KEAtom KindOf(PDAnnot annot, KEBool16 check, KEAtom subtype, bool* valid) {
    *valid = !check || PDAnnotIsValid(annot);
    if (!*valid) return KEAtom(-1);
    // A subtype handed in is used as it is, without reading the annotation; only -1 leads to a
    // read, which makes the entry check even when check is 0.
    return subtype == KEAtom(-1) ? PDAnnotGetSubtype(annot) : subtype;
}

// Deleter for blocks from KEMemCallocOrRaise, which must go back through KEMemFree and not delete.
struct FreeBlock {
    void operator()(void* block) const noexcept { KEMemFree(block); }
};

}  // namespace

KEBool16 PDAnnotIsWidget(PDAnnot annot, KEBool16 check, KEAtom subtype) {
    bool valid = false;
    const KEAtom kind = KindOf(annot, check, subtype, &valid);
    return valid && kind == kPDAtomWidget ? 1 : 0;
}

KEBool16 PDAnnotIsScreen(PDAnnot annot, KEBool16 check, KEAtom subtype) {
    bool valid = false;
    const KEAtom kind = KindOf(annot, check, subtype, &valid);
    return valid && kind == kPDAtomScreen ? 1 : 0;
}

KEBool16 PDAnnotIsTrapNetOrPrinterMark(PDAnnot annot, KEBool16 check, KEAtom subtype) {
    bool valid = false;
    const KEAtom kind = KindOf(annot, check, subtype, &valid);
    return valid && (kind == kPDAtomTrapNet || kind == kPDAtomPrinterMark) ? 1 : 0;
}

KEBool16 PDAnnotIsFreeTextTypewriter(PDAnnot annot, KEBool16 check, KEAtom subtype) {
    bool valid = false;
    const KEAtom kind = KindOf(annot, check, subtype, &valid);
    if (!valid || kind != kPDAtomFreeText) return 0;
    // Even with check 0, "IT" is read through the validity test, so a FreeText dictionary without
    // "Rect" ends in the Cos type error. Other kinds have already returned 0.
    const CosObj intent = CosDictGet(PDAnnotCheckCosObj(annot), kPDAtomIT);
    return CosObjGetType(intent) == kCosName && CosNameValue(intent) == kPDAtomFreeTextTypewriter ? 1 : 0;
}

KEBool16 PDPageHasTrapNetAnnot(PDPage page) {
    const CosObj annots = CosDictGet(PDPageGetCosObj(page), kPDAtomAnnots);
    if (CosObjGetType(annots) != kCosArray) return 0;
    const int32_t count = CosArrayLength(annots);
    for (int32_t i = 0; i < count; ++i) {
        const CosObj annot = CosArrayGet(annots, i);
        // Validity is tested first, so an element that is not an annotation is skipped, and the
        // kind test is told not to check again. A missing subtype reads as -1, which makes KindOf
        // read it once more.
        if (PDAnnotIsValid(annot) && PDAnnotIsTrapNetOrPrinterMark(annot, 0, PDAnnotReadSubtype(annot))) return 1;
    }
    return 0;
}

void PDAnnotSetHighlight(PDAnnot annot, KEAtom mode) {
    const CosObj dict = PDAnnotCheckCosObj(annot);
    CosDictKnown(dict, kPDAtomH);  // the Cos type error for no dictionary
    PDAnnotRequireModify(dict);
    CosDictRemove(dict, kPDAtomH);
    CosDictPut(dict, kPDAtomH, CosNewName(CosObjGetDocRecord(dict), 0, mode));
    CosDictRemove(dict, AtomInvisibleRect());
}

KEAtom PDAnnotGetHighlight(PDAnnot annot) {
    const CosObj dict = PDAnnotCheckCosObj(annot);
    CosObj mode = CosDictGet(dict, kPDAtomH);
    if (CosObjIsNull(mode)) mode = CosDictGet(dict, AtomInvisibleRect());
    return CosObjGetType(mode) == kCosName ? CosNameValue(mode) : kPDAtomI;
}

KEBool16 PDAnnotHasQuadPoints(PDAnnot annot) {
    const CosObj quads = CosDictGet(PDAnnotCheckCosObj(annot), kPDAtomQuadPoints);
    if (CosObjGetType(quads) != kCosArray) return 0;
    const int32_t length = CosArrayLength(quads);
    // Zero is also a multiple of eight, so the empty array needs its own test.
    return length > 0 && length % 8 == 0 ? 1 : 0;
}

void PDAnnotSetQuadPoints(PDAnnot annot, const PDAnnotQuad* quads, int32_t count) {
    const CosObj dict = PDAnnotCheckCosObj(annot);
    // The arguments are checked before anything is written. A count of 0 passes, even with null
    // quads, and stores an empty array, for which PDAnnotHasQuadPoints answers 0.
    if (count < 0 || count > kMaxQuads || (count > 0 && !quads)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosDictKnown(dict, kPDAtomQuadPoints);  // the Cos type error for no dictionary
    PDAnnotRequireModify(dict);
    _t_CosDoc* doc = CosObjGetDocRecord(dict);
    const CosObj array = CosNewArray(doc, 0, 8 * count);
    // Element 8 * q + i takes d[kQuadOrder[i]]: for q = 1, element 8 comes from quads[1].d[4] and
    // element 14 from quads[1].d[0]. PDAnnotGetQuadPoints applies the same table to its target, so
    // the two must change together.
    for (int32_t q = 0; q < count; ++q)
        for (int32_t i = 0; i < 8; ++i)
            CosArrayPut(array, 8 * q + i, CosNewReal(doc, 0, quads[q].d[kQuadOrder[i]]));
    // The array enters the dictionary only once it is full, so a raise while filling it leaves the
    // old "QuadPoints" in place.
    CosDictPut(dict, kPDAtomQuadPoints, array);
}

PDAnnotQuad* PDAnnotGetQuadPoints(PDAnnot annot, int32_t* count) {
    if (!count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *count = 0;
    const CosObj array = CosDictGet(PDAnnotCheckCosObj(annot), kPDAtomQuadPoints);
    if (CosObjGetType(array) != kCosArray) return nullptr;
    const int32_t length = CosArrayLength(array);
    *count = length / 8;
    // The count is already set here: a length of 12 returns null with *count at 1. Callers must
    // therefore test the pointer before using the count.
    if (length == 0 || length % 8 != 0) return nullptr;
    // Owns the block while the numbers are read; release() then passes it to the caller.
    std::unique_ptr<PDAnnotQuad, FreeBlock> quads(
        static_cast<PDAnnotQuad*>(KEMemCallocOrRaise(uint32_t(*count), sizeof(PDAnnotQuad))));
    for (int32_t q = 0; q < *count; ++q)
        for (int32_t i = 0; i < 8; ++i)
            quads.get()[q].d[kQuadOrder[i]] = CosFloatValue(CosArrayGet(array, 8 * q + i));
    return quads.release();
}

KEBool16 PDAnnotGetPopup(PDAnnot annot, PDAnnot* popup) {
    if (CosObjGetType(annot) != kCosDict) return 0;
    const CosObj found = CosDictGet(annot, kPDAtomPopup);
    // On false, *popup is left as it was.
    if (!PDAnnotIsValid(found)) return 0;
    if (popup) *popup = found;
    return 1;
}

KEBool16 PDPageFindPopupParent(PDPage page, PDAnnot popup, PDAnnot* parent) {
    if (PDAnnotGetSubtype(popup) != kPDAtomPopup) return 0;
    const CosObj annots = CosDictGet(PDPageGetCosObj(page), kPDAtomAnnots);
    if (CosObjGetType(annots) != kCosArray) return 0;
    // A "Parent" dictionary is accepted without checking that it is valid or listed in this page's
    // "Annots".
    const CosObj named = CosDictGet(popup, kPDAtomParent);
    if (CosObjGetType(named) == kCosDict) {
        if (parent) *parent = named;
        return 1;
    }
    const int32_t count = CosArrayLength(annots);
    for (int32_t i = 0; i < count; ++i) {
        const CosObj annot = CosArrayGet(annots, i);
        // Elements that are no dictionary are skipped before "Popup" is read from them.
        if (CosObjGetType(annot) != kCosDict || !CosObjEqual(CosDictGet(annot, kPDAtomPopup), popup)) continue;
        if (parent) *parent = annot;
        return 1;
    }
    return 0;
}
