/*
 * Narrows the base resource walk by three settings: which annotations count, whether XObjects are
 * entered, and which categories are listed. The category list tells the walk what to look for,
 * while the overrides of the single steps test xobjectsOn again, so an XObject reached by another
 * path is skipped too. Annotation appearances go through the same form step as page resources and
 * so share its visited set and its stop flag.
 */
#include "pd/PDResourceEnumerator.h"

#include "pd/PDAnnot.h"
#include "pd/PDAnnotExtras.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDNames.h"

namespace {

constexpr KEAtom kAtomColorSpace = 29;
constexpr KEAtom kAtomFont = 206;
constexpr KEAtom kAtomXObject = 345;
constexpr KEAtom kAtomExtGState = 695;
constexpr KEAtom kAtomShading = 700;
constexpr KEAtom kAtomPattern = 703;

}  // namespace

ResourceEnumerator::ResourceEnumerator(uint8_t annotMode, uint16_t widgetsOnly, uint32_t options)
    : annotMode(annotMode), widgetsOnly(widgetsOnly != 0 ? 1 : 0), options(options) {
    const KEAtom properties = KEAtomFromString("Properties");
    const KEAtom withFonts[] = {kAtomExtGState, kAtomColorSpace, kAtomPattern, kAtomShading,
                                kAtomXObject,   kAtomFont,       properties};
    const KEAtom withoutFonts[] = {kAtomExtGState, kAtomColorSpace, kAtomPattern,
                                   kAtomShading,   kAtomXObject,    properties};
    const KEAtom withoutXObjects[] = {kAtomExtGState, kAtomColorSpace, kAtomPattern, kAtomShading, properties};
    for (int i = 0; i < 7; ++i) withFonts_[i] = withFonts[i];
    for (int i = 0; i < 6; ++i) withoutFonts_[i] = withoutFonts[i];
    for (int i = 0; i < 5; ++i) withoutXObjects_[i] = withoutXObjects[i];
}

// For example, bits 9 (binary 1001) gives annotMode 1, widgetsOnly 0 and options 2, which is
// kResourceEnumNoFonts.
ResourceEnumerator::ResourceEnumerator(uint32_t bits)
    : ResourceEnumerator(uint8_t(bits & 1), uint16_t((bits >> 1) & 1), (bits >> 2) & 3) {}

ResourceEnumerator::~ResourceEnumerator() = default;

// The list returned is a member array, so it stays valid only as long as this object; count may be
// null.
const KEAtom* ResourceEnumerator::GetResourceCategories(int32_t* count) {
    const KEAtom* list = withFonts_;
    int32_t length = 7;
    // Tested before the font option because the list without XObjects leaves out fonts as well,
    // whatever the options say.
    if (!xobjectsOn) {
        list = withoutXObjects_;
        length = 5;
    } else if (options & kResourceEnumNoFonts) {
        list = withoutFonts_;
        length = 6;
    }
    if (count) *count = length;
    return list;
}

bool ResourceEnumerator::EnumResource(CosObj name, CosObj value, KEAtom category, CosObj categoryDict) {
    // Skipping an entry must not end the walk, so the answer is "go on" unless a stop was already
    // asked for.
    if (category == kAtomXObject && !xobjectsOn) return !stop;
    return CosResourceEnumerator::EnumResource(name, value, category, categoryDict);
}

void ResourceEnumerator::EnumImage(CosObj image) {
    if (xobjectsOn) CosResourceEnumerator::EnumImage(image);
}

void ResourceEnumerator::EnumPSXObject(CosObj xobject) {
    if (xobjectsOn) CosResourceEnumerator::EnumPSXObject(xobject);
}

// The base walks each form once (its visited set), whether it is reached
// from resources or from an annotation's appearance.
void ResourceEnumerator::EnumForm(CosObj form) {
    if (xobjectsOn) CosResourceEnumerator::EnumForm(form);
}

void ResourceEnumerator::EnumAnnot(CosObj annot) {
    if (!annotMode && !widgetsOnly) return;
    if (IsVisited(annot)) return;
    // Marked before the validity and flag tests, so an annotation that they reject is not examined
    // a second time.
    MarkVisited(annot);
    if (!PDAnnotIsValid(annot)) return;
    const int32_t flags = PDAnnotGetFlags(annot);
    if (flags & PD_ANNOT_HIDDEN) return;
    if (!annotMode && !PDAnnotIsWidget(annot, 1, KEAtom(-1))) return;
    // widgetsOnly wins when both modes are set: no appearance is walked then, even though
    // annotMode lets annotations of other kinds past the widget test.
    if (widgetsOnly || (flags & PD_ANNOT_NO_VIEW)) return;
    DepthGuard guard(this);
    for (const KEAtom kind : {kPDAtomN, kPDAtomR, kPDAtomD}) {
        CosObj appearance = CosNullObj();
        if (PDAnnotGetAppearance(annot, &appearance, kind)) EnumForm(appearance);
        if (stop) return;
    }
}
