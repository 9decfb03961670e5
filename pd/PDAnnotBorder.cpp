// An annotation's border: the border style dictionary "BS" when there is
// one, else the older "Border" array [h-radius v-radius width [dashes]].
#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kMaxDashes = 10;

// The first (up to ten) numbers of a dash array.
void ReadDashes(CosObj array, PDAnnotBorderInfo* info) {
    // Longer arrays are cut, not refused: twelve numbers give a dashCount of 10.
    info->dashCount = std::min(CosArrayLength(array), kMaxDashes);
    for (int32_t i = 0; i < info->dashCount; ++i) info->dashes[i] = CosFloatValue(CosArrayGet(array, i));
}

}  // namespace

void PDAnnotReadBorder(PDAnnot annot, PDAnnotBorderInfo* info) {
    if (!info) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // These defaults, a width of 1 in style S without dashes, are the answer when the annotation
    // has neither "BS" nor "Border".
    std::memset(info, 0, sizeof *info);
    info->width = 1;
    info->style = kPDAtomS;
    const CosObj style = CosDictGet(annot, kPDAtomBS);
    // A "BS" entry settles the border alone; "Border" is not consulted, even for a key that "BS"
    // lacks.
    if (!CosObjIsNull(style)) {
        info->width = CosIntegerValue(CosDictGet(style, kPDAtomW));
        info->style = CosNameValue(CosDictGet(style, kPDAtomS));
        const CosObj dashes = CosDictGet(style, kPDAtomD);
        // The dashes of "BS" count only when its style is D; otherwise dashCount stays 0.
        if (info->style == kPDAtomD && CosObjGetType(dashes) == kCosArray) ReadDashes(dashes, info);
        return;
    }
    const CosObj border = CosDictGet(annot, kPDAtomBorder);
    if (CosObjIsNull(border)) return;
    // Element 2 is the width; the radii before it are not read. For example, [0 0 2 [3 1]] gives
    // width 2, two dashes and style D.
    info->width = CosIntegerValue(CosArrayGet(border, 2));
    if (CosArrayLength(border) <= 3) return;
    ReadDashes(CosArrayGet(border, 3), info);
    // An empty dash array keeps style S.
    if (info->dashCount > 0) info->style = kPDAtomD;
}

void PDAnnotGetBorder(PDAnnot annot, PDAnnotBorderRec* border) {
    if (!border) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDAnnotValidate(annot);
    PDAnnotBorderInfo info;
    PDAnnotReadBorder(annot, &info);
    // The radii are reported as 0 whatever "Border" holds.
    border->hCornerRadius = 0;
    border->vCornerRadius = 0;
    border->width = info.width;
    border->dashArrayCount = info.dashCount;
    // All ten slots are copied; those past dashCount are zero from the memset in
    // PDAnnotReadBorder.
    for (int32_t i = 0; i < kMaxDashes; ++i) border->dashArray[i] = info.dashes[i];
}
