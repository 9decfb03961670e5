// What a page record knows of the page's geometry: its boxes, with the
// defaults a page without them gets, its rotation and its displayed size,
// and the entries that read and change them.
#include <cmath>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "pd/PDPageTreeWalk.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

// US Letter, the size of a page that names none.
constexpr KEDoubleRect kDefaultBox{0.0, 792.0, 612.0, 0.0};
// A box the page dictionary does not have.
constexpr KEDoubleRect kAbsentBox{-1.0, -1.0, -1.0, -1.0};
constexpr KEDoubleRect kEmptyRect{1e30, -1e30, -1e30, 1e30};
// The sides a page may have, in default user units.
constexpr double kMinSide = 3.0;
constexpr double kMaxSide = 14400.0;

bool SideInRange(double side) { return side >= kMinSide && side <= kMaxSide; }

double ClampSide(double side) {
    if (!(side >= kMinSide)) return kMinSide;  // NaN too
    return side > kMaxSide ? kMaxSide : side;
}

bool IsNumber(CosObj obj) {
    const CosType type = CosObjGetType(obj);
    return type == kCosInteger || type == kCosReal;
}

// The inherited "Rotate" as written; 0 when absent or not a number.
int32_t InheritedRotate(CosObj pageDict) {
    const CosObj value = PDPageTreeGetInherited(pageDict, kPDAtomRotate);
    return IsNumber(value) ? CosIntegerValue(value) : 0;
}

bool IsRightAngle(int32_t angle) { return angle == 0 || angle == 90 || angle == 180 || angle == 270; }

// The view rotation; one that is no right angle raises 0x40000003.
int32_t ViewRotation(const _t_PDDoc* doc) {
    const int32_t view = doc ? doc->viewRotation : 0;
    if (!IsRightAngle(view)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return view;
}

// Writes the default media box into the page while the Cos document keeps
// the modification state it had: the library fills in a default, the
// document was not edited.
void WriteDefaultMediaBox(CosObj pageDict) {
    _t_CosDoc* cosDoc = CosObjGetDocRecord(pageDict);
    const PDKeepDirtyState keep(cosDoc);
    CosDictPutRect(cosDoc, pageDict, kPDAtomMediaBox, &kDefaultBox);
}

// A box of the page dictionary itself: read when it is an array, left as
// it was when it is something else, marked absent when missing.
void ReadOwnBox(CosObj pageDict, KEAtom key, KEDoubleRect* box) {
    const CosObj value = CosDictGet(pageDict, key);
    if (CosObjIsNull(value)) {
        *box = kAbsentBox;
        return;
    }
    if (!PDIsArray(value)) return;
    KEDoubleRect read;
    CosDictGetRect(pageDict, key, &read);
    KEDoubleRectNormalize(&read);
    *box = read;
}

}  // namespace

void _t_PDPage::ResetGeometry() noexcept {
    mediaBox = kDefaultBox;
    cropBox = kDefaultBox;
    width = kDefaultBox.right;
    height = kDefaultBox.top;
    cachedRects[0] = kEmptyRect;
    cachedRects[1] = kEmptyRect;
    cachedWord = 0;
    fields[0] = fields[1] = fields[2] = 0;
}

void _t_PDPage::LoadGeometry() {
    ResetGeometry();
    const KEErrorCode code = KECatchRaise([&] {
        if (!PDIsDict(pageDict)) {
            flags = PD_PAGE_GEOMETRY_FAULT;
            return;
        }
        flags = uint32_t(PDDocGetPageFlags(doc, pageNumber));
        KEDoubleRect read;
        if (PDPageTreeGetInheritedRect(pageDict, kPDAtomMediaBox, &read)) {
            KEDoubleRectNormalize(&read);
            mediaBox = read;
        } else {
            WriteDefaultMediaBox(pageDict);
        }
        if (PDPageTreeGetInheritedRect(pageDict, kPDAtomCropBox, &read)) {
            KEDoubleRectNormalize(&read);
            KEDoubleRectIntersect(&cropBox, &read, &mediaBox);
        } else {
            cropBox = mediaBox;
        }
        ReadOwnBox(pageDict, kPDAtomBleedBox, &bleedBox);
        ReadOwnBox(pageDict, kPDAtomTrimBox, &trimBox);
        ReadOwnBox(pageDict, kPDAtomArtBox, &artBox);
        ComputeSize();
    });
    if (code == 0) return;
    if (PDGlobalGetStrictErrors() != 0) KERaiseFatal(code);
    flags |= PD_PAGE_GEOMETRY_FAULT;
}

void _t_PDPage::ComputeSize() {
    double w = cropBox.right - cropBox.left;
    double h = cropBox.top - cropBox.bottom;
    if (SideInRange(w) && SideInRange(h)) {
        const int32_t rotation = PDPageRotation(this);
        const bool turned = rotation == 90 || rotation == 270;
        width = turned ? h : w;
        height = turned ? w : h;
        return;
    }
    flags |= PD_PAGE_GEOMETRY_FAULT;
    w = ClampSide(w);
    h = ClampSide(h);
    width = w;
    height = h;
    cropBox.right = cropBox.left + w;
    cropBox.top = cropBox.bottom + h;
    mediaBox = cropBox;
    KERaiseFatal(PD_ERR_PAGE_SIZE);
}

int32_t PDPageRotation(const _t_PDPage* page) {
    int32_t rotation = InheritedRotate(page->pageDict) % 360;
    if (rotation < 0) rotation += 360;
    const int32_t view = ViewRotation(page->doc);
    return view == 0 ? rotation : (rotation + view) % 360;
}

int16_t PDPageGetRotate(PDPage page) {
    PDPageValidate(page);
    return int16_t(PDPageRotation(page));
}

void PDPageSetRotate(PDPage page, int16_t angle) {
    PDPageValidate(page);
    int32_t own = angle;
    const int32_t view = ViewRotation(page->doc);
    if (view != 0) own = ((own - view) % 360 + 360) % 360;
    if (!IsRightAngle(own)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDDocRequirePermission(page->doc, kPDPermPage, kPDPermRotate);
    const KEErrorCode code = KECatchRaise([&] {
        // The page states its rotation only where its ancestors differ.
        CosDictRemove(page->pageDict, kPDAtomRotate);
        if (InheritedRotate(page->pageDict) != own)
            CosDictPut(page->pageDict, kPDAtomRotate, CosNewInteger(CosObjGetDocRecord(page->pageDict), 0, own));
        page->ComputeSize();
    });
    if (code != 0) KERaiseFatal(code);
}

void PDPageGetMediaBox(PDPage page, KEDoubleRect* box) {
    PDPageValidate(page);
    if (!box) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *box = page->mediaBox;
}

void PDPageSetMediaBox(PDPage page, KEDoubleRect box) {
    PDPageValidate(page);
    // A value a PDF file cannot hold.
    if (!std::isfinite(box.left) || !std::isfinite(box.top) || !std::isfinite(box.right) ||
        !std::isfinite(box.bottom))
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDDocRequirePermission(page->doc, kPDPermDocument, kPDPermModify);
    KEDoubleRect current;
    bool same = false;
    // An unreadable box is replaced like any other.
    KECatchRaise([&] {
        same = PDPageTreeGetInheritedRect(page->pageDict, kPDAtomMediaBox, &current) &&
               KEDoubleRectEqual(&current, &box);
    });
    if (same) return;
    const KEErrorCode code = KECatchRaise([&] {
        CosDictPutRect(CosObjGetDocRecord(page->pageDict), page->pageDict, kPDAtomMediaBox, &box);
        page->LoadGeometry();
    });
    if (code != 0) KERaiseFatal(code);
}

CosObj PDPageGetResources(PDPage page) {
    PDPageValidate(page);
    return PDPageTreeGetInherited(page->pageDict, kPDAtomResources);
}
