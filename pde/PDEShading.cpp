/*
 * Represents a shading painted as a page element, and works out its colour space, its resources
 * and the area it covers from the shading's dictionary. The dictionary is read afresh whenever a
 * box is requested: the geometry comes from BBox or from the entries of the shading type, goes
 * through the element's matrix, and is finally cut by the clip. Directions in which a shading has
 * no limit are marked with the values kPDEShadingOpenMin and kPDEShadingOpenMax, which are set
 * again after the transform because the matrix would alter them.
 */
#include "pde/PDEShading.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDECosHelpers.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

constexpr KEAtom kAtomColorSpace = 29;
constexpr KEAtom kAtomBBox = 72;
constexpr KEAtom kAtomShadingType = 774;
constexpr KEAtom kAtomDomain = 715;
constexpr KEAtom kAtomMatrix = 353;
constexpr KEAtom kAtomCoords = 785;
constexpr KEAtom kAtomDecode = 30;
constexpr KEAtom kAtomExtend = 775;
constexpr KEAtom kAtomPattern = 703;
constexpr KEAtom kAtomBackground = 779;
constexpr KEAtom kAtomShading = 700;
constexpr KEAtom kAtomDeviceGray = 389;
constexpr KEAtom kAtomDeviceRGB = 390;
constexpr KEAtom kAtomDeviceCMYK = 391;
constexpr KEAtom kAtomIndexed = 392;

bool IsArray(CosObj obj) { return CosObjGetType(obj) == kCosArray; }

float Element(CosObj array, int32_t index) { return CosFloatValue32(CosArrayGet(array, index)); }

// Missing or null elements count as 0.
float ElementOrZero(CosObj array, int32_t index) {
    if (index >= CosArrayLength(array)) return 0;
    const CosObj value = CosArrayGet(array, index);
    return CosObjIsNull(value) ? 0.0f : CosFloatValue32(value);
}

// Going through PDEShadingDict lets a shading stored as a stream find its ColorSpace too.
void AcquireSpace(PDECountedPointer<_t_PDEColorSpace>* out, CosObj obj) {
    const CosObj entry = CosDictGet(PDEShadingDict(obj), kAtomColorSpace);
    PDEColorSpaceAcquireFromCosObj(out, &entry);
}

bool IsDeviceFamily(KEAtom family) {
    return family == kAtomDeviceGray || family == kAtomDeviceRGB || family == kAtomDeviceCMYK;
}

// Sets each side of box to the open value of the sign of the direction's
// matching side.
void OpenSides(KEDoubleRect* box, const KEDoubleMatrix& m, const KEDoubleRect& direction) {
    // Only directions matter here, so the translation is dropped; it would give a zero side a
    // sign.
    KEDoubleMatrix linear = m;
    linear.h = 0;
    linear.v = 0;
    KEDoubleRect turned;
    KEDoubleMatrixTransformRect(&turned, &linear, &direction);
    // A side that turns out 0 keeps its transformed value. With an identity matrix, the direction
    // {-1, 0, 1, 0} opens left to the minimum and right to the maximum, while top and bottom stay.
    auto open = [](double side, double* target) {
        if (side != 0) *target = side > 0 ? kPDEShadingOpenMax : kPDEShadingOpenMin;
    };
    open(turned.left, &box->left);
    open(turned.top, &box->top);
    open(turned.right, &box->right);
    open(turned.bottom, &box->bottom);
}

}  // namespace

CosObj PDEShadingDict(CosObj obj) { return CosObjGetType(obj) == kCosStream ? CosStreamDict(obj) : obj; }

KEDoubleRect PDEShadingGetDomainRect(CosObj dict) {
    // The unit square, in the order left, top, right, bottom. It remains the answer when the type
    // is missing or outside 1 to 7, or when the array a type needs is absent.
    KEDoubleRect rect = {0, 1, 1, 0};
    const CosObj typeObj = CosDictGet(dict, kAtomShadingType);
    if (CosObjIsNull(typeObj)) return rect;
    const int32_t type = CosIntegerValue(typeObj);
    if (type == 1) {
        const CosObj domain = CosDictGet(dict, kAtomDomain);
        if (IsArray(domain)) {
            // Domain lists xmin, xmax, ymin, ymax, so index 1 is the right side and index 2 the
            // bottom.
            rect.left = Element(domain, 0);
            rect.right = Element(domain, 1);
            rect.bottom = Element(domain, 2);
            rect.top = Element(domain, 3);
        }
        KEDoubleMatrix m;
        // The dictionary's own Matrix, separate from the element's, which ComputeBox applies
        // afterwards. Domain [0 2 0 3] with a scale of 10 gives 0 to 20 by 0 to 30.
        if (PDECosDictGetMatrix(dict, kAtomMatrix, &m)) {
            const KEDoubleRect source = rect;
            KEDoubleMatrixTransformRect(&rect, &m, &source);
        }
    } else if (type == 2) {
        const CosObj coords = CosDictGet(dict, kAtomCoords);
        if (IsArray(coords)) {
            // Coords holds the two ends of the axis, x0 y0 x1 y1.
            rect.left = Element(coords, 0);
            rect.bottom = Element(coords, 1);
            rect.right = Element(coords, 2);
            rect.top = Element(coords, 3);
        }
        // An axis parallel to a coordinate axis has no extent across itself, so that direction is
        // opened. Coords [5 0 5 10] keeps bottom 0 and top 10 and opens left and right.
        if (rect.left == rect.right) {
            rect.left = kPDEShadingOpenMin;
            rect.right = kPDEShadingOpenMax;
        }
        if (rect.bottom == rect.top) {
            rect.bottom = kPDEShadingOpenMin;
            rect.top = kPDEShadingOpenMax;
        }
    } else if (type == 3) {
        const CosObj coords = CosDictGet(dict, kAtomCoords);
        if (IsArray(coords)) {
            const float x0 = ElementOrZero(coords, 0), y0 = ElementOrZero(coords, 1), r0 = ElementOrZero(coords, 2);
            const float x1 = ElementOrZero(coords, 3), y1 = ElementOrZero(coords, 4), r1 = ElementOrZero(coords, 5);
            // The union of the squares around the two circles. Coords [0 0 5 20 0 10] gives x -5
            // to 30 and y -10 to 10.
            rect.left = std::min(x0 - r0, x1 - r1);
            rect.right = std::max(x0 + r0, x1 + r1);
            rect.bottom = std::min(y0 - r0, y1 - r1);
            rect.top = std::max(y0 + r0, y1 + r1);
        }
    } else if (type >= 4 && type <= 7) {
        // For mesh types the first four Decode entries are the x and y ranges of the coordinates,
        // so the box needs no vertex data.
        const CosObj decode = CosDictGet(dict, kAtomDecode);
        if (IsArray(decode)) {
            rect.left = Element(decode, 0);
            rect.right = Element(decode, 1);
            rect.bottom = Element(decode, 2);
            rect.top = Element(decode, 3);
        }
    }
    return rect;
}

_t_PDEShading::_t_PDEShading(CosObj obj, const KEDoubleMatrix* m) : _t_PDEGraphicElement(obj, m) {
    AcquireSpace(&space, obj);
}

_t_PDEShading::_t_PDEShading(const _t_PDEShading& source, uint32_t flags)
    : _t_PDEGraphicElement(CosNullObj(), nullptr) {
    // The base starts with a null object and no matrix because CopyConstruct fills it from the
    // source.
    CopyConstruct(source, flags);
}

void _t_PDEShading::CopyConstruct(const _t_PDEShading& source, uint32_t flags) {
    _t_PDEGraphicElement::CopyConstruct(source, flags);
    // The colour space is shared with the source, not duplicated.
    space = source.space;
}

void _t_PDEShading::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) {
    PDECountedPointer<_t_PDEShading> copy = PDEMakeCounted<_t_PDEShading>(*this, flags);
    *out = PDECountedPointer<_t_PDEElement>(copy.get());
}

void _t_PDEShading::SetCosObj(CosObj obj, uint16_t) {
    // The new space first: a malformed shading leaves the element as it was.
    PDECountedPointer<_t_PDEColorSpace> next;
    AcquireSpace(&next, obj);
    // The wrapper is also acquired before either member changes, so wrapper and space always
    // describe the same shading.
    PDECountedPointer<_t_PDEObject> held;
    PDECosObjAcquireWrapper(&held, obj);
    wrapper = held;
    space = next;
}

void _t_PDEShading::SetMatrix(const KEDoubleMatrix* m) {
    if (!m) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // No cached box needs dropping, unlike in a path: GetBBox recomputes it on every call.
    matrix = *m;
}

int32_t _t_PDEShading::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!_t_PDEGraphicElement::EnumResources(proc, clientData)) return 0;
    // This reference keeps the space alive through the callback, even if the callback gives the
    // element another one.
    const PDECountedPointer<_t_PDEColorSpace> held = space;
    if (held) {
        KEAtom family = held->family;
        // An Indexed space is judged by its base: over DeviceRGB it is skipped, over a non-device
        // family the Indexed space itself is reported.
        if (family == kAtomIndexed) family = held->GetBaseFamily();
        if (!IsDeviceFamily(family) && !proc(held.get(), this, clientData)) return 0;
    }
    // The shading comes last and is its own resource, hence this for both arguments.
    return proc(this, this, clientData) ? 1 : 0;
}

// Tells whether the paint may run past the box of the geometry, leaving the clip as its only
// limit. A BBox entry rules that out at once.
bool _t_PDEShading::GetPlaneExtent() const {
    const CosObj dict = PDEShadingDict(const_cast<_t_PDEShading*>(this)->GetCosObj());
    if (CosDictKnown(dict, kAtomBBox)) return false;
    const CosObj typeObj = CosDictGet(dict, kAtomShadingType);
    // A type that is missing or not an integer counts as 0 and skips the Extend test.
    const int32_t type = CosObjGetType(typeObj) == kCosInteger ? CosIntegerValue(typeObj) : 0;
    if (type == 2 || type == 3) {
        const CosObj extend = CosDictGet(dict, kAtomExtend);
        if (IsArray(extend) && CosArrayLength(extend) == 2) {
            const CosObj first = CosArrayGet(extend, 0);
            const CosObj second = CosArrayGet(extend, 1);
            // One true entry is enough, so [false true] qualifies, but both must be booleans.
            if (CosObjGetType(first) == kCosBoolean && CosObjGetType(second) == kCosBoolean &&
                (CosBooleanValue(first) || CosBooleanValue(second)))
                return true;
        }
    }
    // The other unlimited case is a dictionary with Pattern and Background entries but no Shading
    // entry.
    return CosDictKnown(dict, kAtomPattern) && CosDictKnown(dict, kAtomBackground) &&
           !CosDictKnown(dict, kAtomShading);
}

KEDoubleRect _t_PDEShading::ComputeBox() {
    const CosObj dict = PDEShadingDict(GetCosObj());
    KEDoubleRect box;
    const CosObj bboxObj = CosDictGet(dict, kAtomBBox);
    if (CosObjIsNonNull(bboxObj)) {
        // The array runs left, bottom, right, top while the rectangle runs left, top, right,
        // bottom, hence the indices 0, 3, 2, 1.
        const KEDoubleRect source = {Element(bboxObj, 0), Element(bboxObj, 3), Element(bboxObj, 2),
                                     Element(bboxObj, 1)};
        KEDoubleMatrixTransformRect(&box, &matrix, &source);
    } else {
        const KEDoubleRect domain = PDEShadingGetDomainRect(dict);
        KEDoubleMatrixTransformRect(&box, &matrix, &domain);
        // The test reads the domain, not the box, because the transform may have changed the
        // marker values.
        if (domain.left == kPDEShadingOpenMin)
            OpenSides(&box, matrix, KEDoubleRect{-1, 0, 1, 0});
        else if (domain.bottom == kPDEShadingOpenMin)
            OpenSides(&box, matrix, KEDoubleRect{0, 1, 0, -1});
    }
    // The member keeps the box before clipping; the clip is applied only to GetBBox's result.
    bbox = box;
    return box;
}

void _t_PDEShading::GetBBox(KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEDoubleRect result = ComputeBox();
    if (clip) {
        // An unlimited shading starts from the fully open rectangle, so the clip alone sets its
        // extent. Without a clip, the geometry's box is returned even for such a shading.
        if (GetPlaneExtent()) result = {kPDEShadingOpenMin, kPDEShadingOpenMax, kPDEShadingOpenMax, kPDEShadingOpenMin};
        PDEClipIntersectLeafBBox(clip.get(), &result);
    }
    *out = result;
}
