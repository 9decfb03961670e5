/*
 * Builds, changes and reads view destinations, which are plain arrays: the page comes first, the
 * fit type's name second, then up to four numbers whose meaning depends on that type. Creation
 * makes the array, has the page setter fill element 0 and the fit setter the rest, and destroys
 * the array again if either raises. Reading goes the other way, taking the fit type first because
 * it decides which elements are looked at. A coordinate or zoom left unspecified is stored as null
 * and reads back as PD_VIEW_DEST_UNSPECIFIED. The array itself holds all the state, so the setters
 * can also be used on an existing destination.
 */
#include "pd/PDViewDest.h"

#include <algorithm>
#include <cmath>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomXYZ = 183;
constexpr KEAtom kAtomFit = 184;
constexpr KEAtom kAtomFitH = 185;
constexpr KEAtom kAtomFitV = 186;
constexpr KEAtom kAtomFitR = 187;
constexpr KEAtom kAtomFitB = 188;
constexpr KEAtom kAtomFitBH = 189;
constexpr KEAtom kAtomFitBV = 190;
constexpr KEErrorCode kErrBadDest = 0x2003002E;

// The comparison is exact: a value merely close to the constant is written as a number.
bool Unspecified(double v) { return v == PD_VIEW_DEST_UNSPECIFIED; }

// A coordinate as the integer it is written as (truncated toward zero);
// values beyond the integers a file holds are brought to the nearest one.
int32_t Truncated(double v) {
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(v)) return 0;
    // Clamping comes before the conversion, which is undefined for values out of range. So -3.7
    // gives -3, and 1e12 gives 2147483647.
    const double t = std::trunc(std::clamp(v, -2147483647.0, 2147483647.0));
    return int32_t(t);
}

_t_CosDoc* DocOf(CosObj obj) { return CosObjGetDocRecord(obj); }

// An integer coordinate, or null when unspecified.
CosObj Coordinate(CosObj dest, double v) {
    return Unspecified(v) ? CosNewNull() : CosNewInteger(DocOf(dest), 0, Truncated(v));
}

CosObj Real(CosObj dest, double v) {
    // Fractions are kept here, unlike in Coordinate; an infinity or NaN is written as 0.
    return Unspecified(v) ? CosNewNull() : CosNewReal(DocOf(dest), 0, std::isfinite(v) ? v : 0.0);
}

// The corner (x, y) of rect that is top-left on a page rotated by r.
void TopLeft(const KEDoubleRect& rect, int32_t r, double* x, double* y) {
    // The sides are ordered first, so a rect given upside down or mirrored yields the same
    // corners. For left 0, bottom 0, right 612, top 792 the result is (0, 792) at rotation 0, (0,
    // 0) at 90, (612, 0) at 180 and (612, 792) at 270.
    const double minX = std::min(rect.left, rect.right), maxX = std::max(rect.left, rect.right);
    const double minY = std::min(rect.top, rect.bottom), maxY = std::max(rect.top, rect.bottom);
    switch (r) {
        case 0: *x = minX, *y = maxY; break;
        case 90: *x = minX, *y = minY; break;
        case 180: *x = maxX, *y = minY; break;
        case 270: *x = maxX, *y = maxY; break;
        default: *x = 0, *y = 0; break;
    }
}

// The coordinate a horizontal fit (FitH, FitBH) keeps: the top edge as the
// rotated page shows it.
double TopEdge(const KEDoubleRect& rect, int32_t r) {
    // At 90 and 270 the edge shown on top is one of the page's vertical sides, so the result is an
    // x value.
    switch (r) {
        case 0: return std::max(rect.top, rect.bottom);
        case 90: return std::min(rect.left, rect.right);
        case 180: return std::min(rect.top, rect.bottom);
        case 270: return std::max(rect.left, rect.right);
        default: return 0;
    }
}

// The coordinate a vertical fit (FitV, FitBV) keeps: the left edge.
double LeftEdge(const KEDoubleRect& rect, int32_t r) {
    switch (r) {
        case 0: return std::min(rect.left, rect.right);
        case 90: return std::min(rect.top, rect.bottom);
        case 180: return std::max(rect.left, rect.right);
        case 270: return std::max(rect.top, rect.bottom);
        default: return 0;
    }
}

// Integers and reals are both accepted; the null that stands for an unspecified value ends in the
// fallback.
double RealOr(CosObj value, double fallback) {
    const CosType type = CosObjGetType(value);
    if (type == kCosInteger) return double(CosInteger64Value(value));
    if (type == kCosReal) return CosRealValue(value);
    return fallback;
}

}  // namespace

void PDViewDestSetPage(PDViewDest dest, PDPage page, int32_t pageNumber) {
    if (page) {
        const CosObj dict = PDPageGetCosObj(page);
        // A page dictionary is stored only within its own document. For a page of another document
        // its number is stored instead, replacing the pageNumber passed in.
        if (DocOf(dict) == DocOf(dest)) {
            CosArrayPut(dest, 0, dict);
            return;
        }
        pageNumber = PDPageGetNumber(page);
    }
    CosArrayPut(dest, 0, CosNewInteger(DocOf(dest), 0, pageNumber));
}

void PDViewDestSetFit(PDViewDest dest, PDPage page, KEAtom fitType, KEDoubleRect rect, double zoom) {
    const int32_t r = page ? PDPageGetRotate(page) : 0;
    _t_CosDoc* doc = DocOf(dest);
    int32_t length = 0;
    switch (fitType) {
        case kAtomXYZ: {
            double x = 0, y = 0;
            if (page) TopLeft(rect, r, &x, &y);
            CosArrayPut(dest, 2, page ? Coordinate(dest, x) : CosNewInteger(doc, 0, 0));
            CosArrayPut(dest, 3, page ? Coordinate(dest, y) : CosNewInteger(doc, 0, 0));
            CosArrayPut(dest, 4, Real(dest, zoom));
            length = 5;
            break;
        }
        case kAtomFit:
        case kAtomFitB:
            length = 2;
            break;
        case kAtomFitH:
        case kAtomFitBH:
            CosArrayPut(dest, 2, page ? Coordinate(dest, TopEdge(rect, r)) : CosNewInteger(doc, 0, 0));
            length = 3;
            break;
        case kAtomFitV:
        case kAtomFitBV:
            CosArrayPut(dest, 2, page ? Coordinate(dest, LeftEdge(rect, r)) : CosNewInteger(doc, 0, 0));
            length = 3;
            break;
        case kAtomFitR:
            CosArrayPut(dest, 2, Real(dest, rect.left));
            CosArrayPut(dest, 3, Real(dest, rect.bottom));
            CosArrayPut(dest, 4, Real(dest, rect.right));
            CosArrayPut(dest, 5, Real(dest, rect.top));
            length = 6;
            break;
        // Raised before anything is put into dest, so an unknown type leaves an existing
        // destination as it was.
        default:
            KERaiseFatal(kErrBadDest);
    }
    CosArrayPut(dest, 1, CosNewName(doc, 0, fitType));
    // Cuts off what a longer earlier type left behind: going from FitR to Fit shrinks the array
    // from 6 elements to 2.
    CosArraySetLength(dest, length);
}

PDViewDest PDViewDestCreate(PDDoc doc, PDPage page, KEAtom fitType, KEDoubleRect rect, double zoom) {
    PDDocValidate(doc);
    PDDocRequirePermission(doc, 1, 4);
    PDPageValidate(page);
    // The type is checked before the array exists, so a bad one leaves nothing to destroy.
    switch (fitType) {
        case kAtomXYZ: case kAtomFit: case kAtomFitH: case kAtomFitV:
        case kAtomFitR: case kAtomFitB: case kAtomFitBH: case kAtomFitBV:
            break;
        default:
            KERaiseFatal(kErrBadDest);
    }
    const PDViewDest dest = CosNewArray(doc->cosDoc, 0, 6);
    const KEErrorCode code = KECatchRaise([&] {
        PDViewDestSetPage(dest, page, 0);
        PDViewDestSetFit(dest, page, fitType, rect, zoom);
    });
    if (code != 0) {
        // Caught separately, so that an error during cleanup cannot hide the code raised below.
        KECatchRaise([&] { CosObjDestroy(dest); });
        KERaiseFatal(code);
    }
    return dest;
}

void PDViewDestDestroy(PDViewDest dest) {
    KECatchRaise([&] { CosObjDestroy(dest); });
}

int32_t PDViewDestGetPageNum(PDViewDest dest, PDDoc doc) {
    const CosObj first = CosArrayGet(dest, 0);
    int32_t number = -1;
    switch (CosObjGetType(first)) {
        case kCosNull: number = 0; break;
        case kCosInteger: number = CosIntegerValue(first); break;
        case kCosDict: number = PDPageTreeGetPageIndex(first); break;
        default: break;
    }
    // With 10 pages, 9 is returned as it is and 10 gives -1; a null first element counts as page
    // 0.
    if (number < 0 || number >= PDDocGetNumPages(doc)) return -1;
    return number;
}

KEAtom PDViewDestGetFitType(PDViewDest dest) {
    const CosObj fit = CosArrayGet(dest, 1);
    // Without a name in element 1 the destination is read as FitR, so elements 2 to 5 are taken as
    // its rectangle.
    return CosObjGetType(fit) == kCosName ? CosNameValue(fit) : kAtomFitR;
}

void PDViewDestGetAttr(PDViewDest dest, PDDoc doc, int32_t* pageNumber, KEAtom* fitType, KEDoubleRect* rect,
                       double* zoom) {
    if (CosObjGetType(dest) != kCosArray) KERaiseFatal(kErrBadDest);
    const KEAtom fit = PDViewDestGetFitType(dest);
    if (pageNumber) *pageNumber = PDViewDestGetPageNum(dest, doc);
    if (fitType) *fitType = fit;
    KEDoubleRect r{PD_VIEW_DEST_UNSPECIFIED, PD_VIEW_DEST_UNSPECIFIED, PD_VIEW_DEST_UNSPECIFIED,
                   PD_VIEW_DEST_UNSPECIFIED};
    double z = PD_VIEW_DEST_UNSPECIFIED;
    auto at = [&](int32_t i) { return CosArrayGet(dest, i); };
    switch (fit) {
        case kAtomXYZ:
            r.left = RealOr(at(2), r.left);
            r.top = RealOr(at(3), r.top);
            z = RealOr(at(4), z);
            break;
        case kAtomFitH:
        case kAtomFitBH:
            r.top = RealOr(at(2), r.top);
            break;
        case kAtomFitV:
        case kAtomFitBV:
            r.left = RealOr(at(2), r.left);
            break;
        case kAtomFitR:
            r.left = RealOr(at(2), r.left);
            r.bottom = RealOr(at(3), r.bottom);
            r.right = RealOr(at(4), r.right);
            r.top = RealOr(at(5), r.top);
            // A stored bottom of 700 and top of 100 come back exchanged; left and right stay as
            // stored.
            if (r.top < r.bottom) std::swap(r.top, r.bottom);
            break;
        // Fit, FitB and unknown names leave the rectangle and zoom unspecified.
        default:
            break;
    }
    if (rect) *rect = r;
    if (zoom) *zoom = z;
}

bool PDViewDestIsValid(CosObj dest) {
    if (CosObjGetType(dest) != kCosArray) return false;
    const CosType first = CosObjGetType(CosArrayGet(dest, 0));
    // Stricter than PDViewDestGetPageNum, which takes null as page 0. Neither the page's range nor
    // the fit type is checked.
    return first == kCosInteger || first == kCosDict;
}

void PDViewDestRequireValid(CosObj dest) {
    if (!PDViewDestIsValid(dest)) KERaiseFatal(kErrBadDest);
}
