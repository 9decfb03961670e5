// What the base enumerator visits inside each kind of resource: graphics
// states, colour spaces, patterns, shadings, images, forms, groups, fonts,
// functions and halftones.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosResourceEnumerator.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"

namespace {

// These numbers are compared with atoms taken from names in the document, so each must be the
// number the atom table gives that name. A wrong one would quietly read or match another key.
constexpr KEAtom kAtomColorSpace = 29;
constexpr KEAtom kAtomCS = 39;
constexpr KEAtom kAtomG = 43;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomResources = 201;
constexpr KEAtom kAtomType3 = 220;
constexpr KEAtom kAtomCharProcs = 322;
constexpr KEAtom kAtomSubtype = 346;
constexpr KEAtom kAtomImage = 347;
constexpr KEAtom kAtomGroup = 354;
constexpr KEAtom kAtomIndexed = 392;
constexpr KEAtom kAtomS = 522;
constexpr KEAtom kAtomExtGState = 695;
constexpr KEAtom kAtomFunction = 696;
constexpr KEAtom kAtomSpotFunction = 697;
constexpr KEAtom kAtomTransferFunction = 698;
constexpr KEAtom kAtomShading = 700;
constexpr KEAtom kAtomPattern = 703;
constexpr KEAtom kAtomSeparation = 704;
constexpr KEAtom kAtomDeviceN = 705;
constexpr KEAtom kAtomFunctionType = 717;
constexpr KEAtom kAtomBG = 722;
constexpr KEAtom kAtomUCR = 723;
constexpr KEAtom kAtomTR = 724;
constexpr KEAtom kAtomHT = 725;
constexpr KEAtom kAtomUCR2 = 730;
constexpr KEAtom kAtomBG2 = 731;
constexpr KEAtom kAtomTR2 = 732;
constexpr KEAtom kAtomHalftoneType = 734;
constexpr KEAtom kAtomHalftoneName = 735;
constexpr KEAtom kAtomPatternType = 768;
constexpr KEAtom kAtomFunctions = 783;
constexpr KEAtom kAtomTransparency = 800;
constexpr KEAtom kAtomAlternates = 1835;
constexpr KEAtom kAtomColorants = 1842;
constexpr KEAtom kAtomSMask = 1868;

// Tells whether the key is there, so an optional entry that is absent leads to no call at all.
// Where CosDictGet is used instead, the operation is called even for an absent key and Enter turns
// it away, so an override must expect a null object.
bool Lookup(CosObj dict, KEAtom key, CosObj* value) { return CosDictLookup(&dict, key, value); }

bool IsDictOrStream(CosObj obj) {
    const CosType type = CosObjGetType(obj);
    return type == kCosDict || type == kCosStream;
}

// The value under key, or under its older key when key is absent.
CosObj GetEither(CosObj dict, KEAtom key, KEAtom older) {
    CosObj value;
    // A newer key that is present wins whatever its type: with a "TR2" that is a name, "TR" is not
    // looked at.
    return Lookup(dict, key, &value) ? value : CosDictGet(dict, older);
}

}  // namespace

// Goes through the functions, the halftone and the soft mask of a graphics state. Enter marks gs
// before any part is visited, so a soft mask form whose resources lead back to gs finds it visited
// and the walk ends there.
void CosResourceEnumerator::EnumExtGState(CosObj gs) {
    if (!Enter(gs)) return;
    // Taken after Enter, so an object met again at the depth limit just returns instead of
    // raising.
    DepthGuard guard(this);
    EnumFunction(GetEither(gs, kAtomBG2, kAtomBG), kCosResBG);
    if (stop) return;
    EnumFunction(GetEither(gs, kAtomUCR2, kAtomUCR), kCosResUCR);
    if (stop) return;
    // May be a single function, a name or an array. A name needs no test here, because
    // EnumFunction ends at anything that is neither dictionary nor stream before it reads a key.
    const CosObj transfer = GetEither(gs, kAtomTR2, kAtomTR);
    if (CosObjGetType(transfer) == kCosArray) {
        // One function per colour component, four whatever the length.
        for (int32_t i = 0; i < 4; ++i) {
            EnumFunction(CosArrayGet(transfer, i), kCosResTransferFunction);
            if (stop) return;
        }
    } else {
        EnumFunction(transfer, kCosResTransferFunction);
        if (stop) return;
    }
    EnumHalftone(CosDictGet(gs, kAtomHT));
    if (stop) return;
    CosObj mask;
    // In a graphics state the soft mask may also be a name such as "None", which has no "G" to
    // read. The group under "G" is a form and is walked as one.
    if (Lookup(gs, kAtomSMask, &mask) && CosObjGetType(mask) == kCosDict) EnumForm(CosDictGet(mask, kAtomG));
}

// Follows the colour spaces an array refers to. A space given as a plain name is marked visited
// and has nothing inside.
void CosResourceEnumerator::EnumColorSpace(CosObj, CosObj cs) {
    if (!Enter(cs)) return;
    if (CosObjGetType(cs) != kCosArray) return;
    DepthGuard guard(this);
    KEAtom family = kKEAtomNone;
    // A first element whose text has no atom cannot be one of the families compared below, so the
    // space is left without going further. The lookup adds no atom for it.
    if (!KEAtomExistsForString(CosNameTextOrNull(CosArrayGet(cs, 0)), &family)) return;
    const int32_t length = CosArrayLength(cs);
    // Both families keep their base space in element 1. A Pattern array of length 1 has no
    // underlying space, hence the length test.
    if (family == kAtomIndexed || (family == kAtomPattern && length >= 2)) {
        EnumColorSpace(CosNullObj(), CosArrayGet(cs, 1));
        return;
    }
    if (family != kAtomSeparation && family != kAtomDeviceN) return;
    // Separation and DeviceN share a layout: family, colorant names, alternate space, tint
    // transform. Elements 2 and 3 are therefore right for both, and only DeviceN may have
    // attributes as element 4, which takes a length of at least 5.
    EnumColorSpace(CosNullObj(), CosArrayGet(cs, 2));
    if (stop) return;
    EnumFunction(CosArrayGet(cs, 3), kCosResTintTransform);
    if (stop || family != kAtomDeviceN || length <= 4) return;
    // The colorants of the attributes reach EnumResource as colour space
    // resources named after their colorant.
    const CosObj attributes = CosArrayGet(cs, 4);
    // The enumeration callback captures nothing and gets one data pointer, so the enumerator and
    // the colour space array travel together. The array stands in for the category dictionary in
    // the EnumResource calls. The struct lives on this stack frame, which is enough as it is used
    // only during CosObjEnum.
    struct Walk {
        CosResourceEnumerator* self;
        CosObj array;
    } walk{this, cs};
    CosObj colorants;
    if (!IsDictOrStream(attributes) || !Lookup(attributes, kAtomColorants, &colorants) || !FirstWalk(colorants))
        return;
    CosObjEnum(
        colorants,
        [](CosObj name, CosObj space, void* data) -> KEBool16 {
            Walk* w = static_cast<Walk*>(data);
            // A null colorant is passed over and the enumeration goes on; returning 0 would end it
            // for the colorants that follow.
            if (CosObjGetType(space) == kCosNull) return 1;
            return w->self->EnumResource(name, space, kAtomColorSpace, w->array) ? 1 : 0;
        },
        &walk);
}

// Type 1, a tiling pattern, draws with resources of its own; type 2 paints a shading, perhaps
// under its own graphics state. Other numbers have nothing visited, but a type that is no number
// raises in CosIntegerValue.
void CosResourceEnumerator::EnumPattern(CosObj pattern) {
    if (!Enter(pattern)) return;
    DepthGuard guard(this);
    switch (CosIntegerValue(CosDictGet(pattern, kAtomPatternType))) {
        case 1:
            EnumResources(CosDictGet(pattern, kAtomResources));
            break;
        case 2: {
            EnumShading(CosDictGet(pattern, kAtomShading));
            if (stop) return;
            CosObj gs;
            if (Lookup(pattern, kAtomExtGState, &gs)) EnumExtGState(gs);
            break;
        }
        default:
            break;
    }
}

// Visits the colour space, then the function or functions. An array of functions is walked once
// even when several shadings share it, since the functions in it were handled the first time.
void CosResourceEnumerator::EnumShading(CosObj shading) {
    if (!Enter(shading)) return;
    DepthGuard guard(this);
    EnumColorSpace(CosNullObj(), CosDictGet(shading, kAtomColorSpace));
    if (stop) return;
    const CosObj function = CosDictGet(shading, kAtomFunction);
    if (CosObjGetType(function) == kCosArray) {
        if (!FirstWalk(function)) return;
        const int32_t count = CosArrayLength(function);
        for (int32_t i = 0; i < count; ++i) EnumFunction(CosArrayGet(function, i), kCosResShadingFunction);
    } else {
        EnumFunction(function, kCosResShadingFunction);
    }
}

void CosResourceEnumerator::EnumImage(CosObj image) {
    if (!Enter(image)) return;
    DepthGuard guard(this);
    CosObj value;
    if (Lookup(image, kAtomColorSpace, &value)) {
        EnumColorSpace(CosNullObj(), value);
        if (stop) return;
    }
    if (Lookup(image, kAtomAlternates, &value)) {
        // The length is read before FirstWalk marks the array, so a value that is no array raises
        // without being recorded as walked. An array walked earlier gives a count of 0 rather than
        // a return, because the soft mask below still has to be visited.
        const int32_t length = CosArrayLength(value);
        const int32_t count = FirstWalk(value) ? length : 0;
        for (int32_t i = 0; i < count; ++i) {
            EnumImage(CosDictGet(CosArrayGet(value, i), kAtomImage));
            if (stop) return;
        }
    }
    // The soft mask of an image is itself an image, unlike that of a graphics state, which is a
    // dictionary holding a form.
    if (Lookup(image, kAtomSMask, &value)) EnumImage(value);
}

// Also serves the group of a soft mask, reached from EnumExtGState. A form that lists itself among
// its resources is stopped by Enter on the second meeting.
void CosResourceEnumerator::EnumForm(CosObj form) {
    if (!Enter(form)) return;
    DepthGuard guard(this);
    EnumResources(CosDictGet(form, kAtomResources));
    if (stop) return;
    CosObj group;
    if (Lookup(form, kAtomGroup, &group) && CosNameAtomIfKnown(CosDictGet(group, kAtomS)) == kAtomTransparency)
        EnumGroup(group);
}

void CosResourceEnumerator::EnumGroup(CosObj group) {
    if (!Enter(group)) return;
    DepthGuard guard(this);
    CosObj cs;
    if (Lookup(group, kAtomCS, &cs)) EnumColorSpace(CosNullObj(), cs);
}

void CosResourceEnumerator::EnumFont(CosObj, CosObj font) {
    if (!Enter(font)) return;
    // Only Type 3 fonts draw their glyphs with content that can use resources; other fonts end
    // here, already marked visited.
    if (CosNameAtomIfKnown(CosDictGet(font, kAtomSubtype)) != kAtomType3) return;
    DepthGuard guard(this);
    EnumResources(CosDictGet(font, kAtomResources));
    if (stop) return;
    // Glyph descriptions may carry resources of their own.
    const CosObj glyphs = CosDictGet(font, kAtomCharProcs);
    if (!FirstWalk(glyphs)) return;
    CosObjEnum(
        glyphs,
        [](CosObj, CosObj glyph, void* data) -> KEBool16 {
            CosResourceEnumerator* self = static_cast<CosResourceEnumerator*>(data);
            CosObj resources;
            // A glyph without a resource dictionary is skipped by returning 1, which goes on to
            // the next glyph. Returning 0 ends the enumeration and is kept for the stop flag.
            if (!IsDictOrStream(glyph) || !Lookup(glyph, kAtomResources, &resources) ||
                CosObjGetType(resources) != kCosDict)
                return 1;
            self->EnumResources(resources);
            return self->stop ? 0 : 1;
        },
        this);
}

// Only stitching functions, type 3, hold other functions. A function shared by two uses is gone
// into once, so its parts get the category under which it was first met.
void CosResourceEnumerator::EnumFunction(CosObj function, CosResourceCategory category) {
    // The type test comes before "FunctionType" is read: a name such as "Identity" may stand where
    // a function is expected, and reading on would raise.
    if (!Enter(function) || !IsDictOrStream(function)) return;
    if (CosIntegerValue(CosDictGet(function, kAtomFunctionType)) != 3) return;
    DepthGuard guard(this);
    // A stitching function: its parts serve the same purpose.
    const CosObj parts = CosDictGet(function, kAtomFunctions);
    const int32_t count = CosArrayLength(parts);
    if (!FirstWalk(parts)) return;
    for (int32_t i = 0; i < count; ++i) {
        EnumFunction(CosArrayGet(parts, i), category);
        if (stop) return;
    }
}

// Visits the transfer function of a halftone of any type, then what its type adds: a spot function
// for type 1, further halftones for type 5. A halftone given as a name ends at the first test.
void CosResourceEnumerator::EnumHalftone(CosObj halftone) {
    if (!Enter(halftone) || !IsDictOrStream(halftone)) return;
    DepthGuard guard(this);
    CosObj transfer;
    if (Lookup(halftone, kAtomTransferFunction, &transfer)) {
        EnumFunction(transfer, kCosResTransferFunction);
        if (stop) return;
    }
    switch (CosIntegerValue(CosDictGet(halftone, kAtomHalftoneType))) {
        case 1:
            EnumFunction(CosDictGet(halftone, kAtomSpotFunction), kCosResSpotFunction);
            break;
        case 5: {
            // One halftone per colorant, under the colorant's name.
            const CosObj entries = CosObjGetType(halftone) == kCosStream ? CosStreamDict(halftone) : halftone;
            CosObjEnum(
                entries,
                [](CosObj key, CosObj value, void* data) -> KEBool16 {
                    CosResourceEnumerator* self = static_cast<CosResourceEnumerator*>(data);
                    const KEAtom atom = CosNameAtomIfKnown(key);
                    // These keys describe the halftone itself and name no colorant. Other entries
                    // count only when they are dictionaries or streams; "Default" is treated like
                    // a colorant.
                    if (atom == kAtomType || atom == kAtomHalftoneType || atom == kAtomHalftoneName ||
                        !IsDictOrStream(value))
                        return 1;
                    self->EnumHalftone(value);
                    return self->stop ? 0 : 1;
                },
                this);
            break;
        }
        default:
            break;
    }
}
