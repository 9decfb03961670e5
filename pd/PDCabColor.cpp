// Colour cabinets to and from packed colours. Packing and unpacking are the
// document layer's (the packed forms of its colour values); the cabinet side
// and the conversion between device spaces are the colour value's.
#include <algorithm>
#include <vector>

#include "pd/PDCabColor.h"
#include "pd/PDColor.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "text/KECab.h"
#include "text/KEColorValue.h"

namespace {

// Entries after the space name that must be numbers; later ones are not
// looked at.
constexpr size_t kMaxComponents = 4;
// What a component entry that holds no number reads as.
constexpr double kNoNumber = -1.0;

// The space a colour cabinet's first entry names, and its component count;
// raises 0x40000003 for any other name.
void SpaceOf(KEAtom name, uint8_t* space, size_t* count) {
    switch (name) {
        case 43:   // G
        case 389:  // DeviceGray
            *space = kPDColorSpaceGray, *count = 1;
            return;
        case 44:   // RGB
        case 390:  // DeviceRGB
            *space = kPDColorSpaceRGB, *count = 3;
            return;
        case 45:   // CMYK
        case 391:  // DeviceCMYK
            *space = kPDColorSpaceCMYK, *count = 4;
            return;
        default: KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
}

}  // namespace

int32_t KECabToPackedColor(KECab cab, int32_t targetKind, int32_t defaultValue) {
    if (!cab) return defaultValue;
    const std::vector<uint32_t> ids = ke_cab::OrderedKeys(cab);
    if (ids.empty()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEColorValue color{};
    size_t count = 0;
    SpaceOf(KECabGetAtomLenient(cab, ke_cab::KeyName(ids[0]), kKEAtomNone), &color.space, &count);
    const size_t given = std::min(ids.size() - 1, kMaxComponents);
    // A missing component would leave the colour undefined.
    if (given < count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    for (size_t i = 0; i < given; ++i) {
        const double c = KECabGetDouble(cab, ke_cab::KeyName(ids[i + 1]), kNoNumber);
        if (c == kNoNumber) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (i < count) color.value[i] = c;
    }
    const KEColorValue target = color.InSpace(targetKind);
    return int32_t(PDColorValueToPacked(&target));
}

KECab KECabFromPackedColor(uint32_t packed, int32_t kind) {
    KEColorValue color{};
    color.space = 0xFF;  // no space: an unknown kind leaves the record as it is
    PDColorValueFromPacked(packed, &color, kind);
    return color.ToCab();
}
