// Making annotation dictionaries and adding them to a page's "Annots".
#include "pd/PDAnnotCreate.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"

namespace {

// The addAfter that means after the last annotation.
constexpr int32_t kAfterLast = -2;

}  // namespace

PDAnnot PDAnnotCreate(PDPage page, KEAtom subtype, const KEDoubleRect* rect) {
    PDDoc doc = PDPageGetDoc(page);
    PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    if (!rect) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    _t_CosDoc* cosDoc = CosObjGetDocRecord(PDPageGetCosObj(page));
    const CosObj annot = CosNewDict(cosDoc, 1, 4);
    CosDictPut(annot, kPDAtomType, CosNewName(cosDoc, 0, kPDAtomAnnot));
    CosDictPut(annot, kPDAtomSubtype, CosNewName(cosDoc, 0, subtype));
    CosDictPutRect(cosDoc, annot, kPDAtomRect, rect);
    return annot;
}

void PDPageAddAnnot(PDPage page, int32_t addAfter, PDAnnot annot) {
    const CosObj dict = PDPageGetCosObj(page);
    PDDoc doc = PDPageGetDoc(page);
    PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    // Refused before anything is written, so a bad position leaves the page
    // as it was.
    if (addAfter < kAfterLast) KERaise(COS_ERR_BAD_INDEX, nullptr);
    CosObj annots = CosDictGet(dict, kPDAtomAnnots);
    if (CosObjGetType(annots) != kCosArray) {
        annots = CosNewArray(CosObjGetDocRecord(dict), 1, 4);
        CosDictPut(dict, kPDAtomAnnots, annots);
    }
    const int32_t length = CosArrayLength(annots);
    // addAfter + 1 in 64 bits: the largest position appends, it does not wrap.
    int64_t at = addAfter == kAfterLast ? int64_t(length) : int64_t(addAfter) + 1;
    if (at > length) at = length;
    CosArrayInsert(annots, int32_t(at), annot);
}

PDAnnot PDPageCreateAnnot(PDPage page, int32_t addAfter, KEAtom subtype, const KEDoubleRect* rect) {
    const PDAnnot annot = PDAnnotCreate(page, subtype, rect);
    PDPageAddAnnot(page, addAfter, annot);
    return annot;
}
