#include "pde/PDEColorSpace.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGlobals.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"

namespace {

// The families, by their predefined atoms.
constexpr KEAtom kAtomI = 42;
constexpr KEAtom kAtomG = 43;
constexpr KEAtom kAtomRGB = 44;
constexpr KEAtom kAtomCMYK = 45;
constexpr KEAtom kAtomDeviceGray = 389;
constexpr KEAtom kAtomDeviceRGB = 390;
constexpr KEAtom kAtomDeviceCMYK = 391;
constexpr KEAtom kAtomIndexed = 392;
constexpr KEAtom kAtomCalGray = 488;
constexpr KEAtom kAtomCalRGB = 489;
constexpr KEAtom kAtomCalCMYK = 490;
constexpr KEAtom kAtomLab = 491;
constexpr KEAtom kAtomICCBased = 501;
constexpr KEAtom kAtomN = 519;
constexpr KEAtom kAtomPattern = 703;
constexpr KEAtom kAtomSeparation = 704;
constexpr KEAtom kAtomDeviceN = 705;

constexpr KEErrorCode kWrongFamily = 0x40100001;

// The cache slot of a device family, -1 for the others.
int DeviceSlot(KEAtom normalised) noexcept {
    switch (normalised) {
        case kAtomDeviceGray: return 0;
        case kAtomDeviceRGB: return 1;
        case kAtomDeviceCMYK: return 2;
        default: return -1;
    }
}

// The family an object of a space names: its own name, or element 0 of an
// array. Other objects raise the Cos layer's type error.
KEAtom FamilyOfCosObj(CosObj obj) {
    if (CosObjGetType(obj) == kCosArray) return CosNameValue(CosArrayGet(obj, 0));
    return CosNameValue(obj);
}

}  // namespace

KEAtom PDEColorSpaceNormalizeFamily(KEAtom family) noexcept {
    switch (family) {
        case kAtomG: return kAtomDeviceGray;
        case kAtomRGB: return kAtomDeviceRGB;
        case kAtomCMYK: return kAtomDeviceCMYK;
        case kAtomI: return kAtomIndexed;
        default: return family;
    }
}

_t_PDEColorSpace::_t_PDEColorSpace(CosObj obj, KEAtom fam) : _t_PDECosObj(obj), family(fam) {}

_t_PDEColorSpace::~_t_PDEColorSpace() {
    if (PDEGlobals* globals = PDEGlobalsGet()) {
        for (_t_PDEColorSpace*& slot : globals->deviceSpaces)
            if (slot == this) slot = nullptr;
    }
}

void PDEColorSpaceAcquireFromName(PDECountedPointer<_t_PDEColorSpace>* out, KEAtom family) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const KEAtom normalised = PDEColorSpaceNormalizeFamily(family);
    const int slot = DeviceSlot(normalised);
    if (slot < 0) {
        const CosObj name = CosNewName(static_cast<_t_CosDoc*>(nullptr), false, normalised);
        *out = PDEMakeCounted<_t_PDEColorSpace>(name, normalised);
        return;
    }
    PDEGlobals& globals = PDEGlobalsRequire();
    if (!globals.deviceSpaces[slot]) {
        const CosObj name = CosNewName(static_cast<_t_CosDoc*>(nullptr), false, normalised);
        _t_PDEColorSpace* space = PDENewObject<_t_PDEColorSpace>(name, normalised);
        globals.deviceSpaces[slot] = space;
    }
    *out = PDECountedPointer<_t_PDEColorSpace>(globals.deviceSpaces[slot]);
}

void PDEColorSpaceAcquireFromCosObj(PDECountedPointer<_t_PDEColorSpace>* out, const CosObj* obj) {
    if (!out || !obj) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    switch (CosObjGetType(*obj)) {
        case kCosName: PDEColorSpaceAcquireFromName(out, CosNameValue(*obj)); return;
        case kCosArray: break;
        default: KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    _t_PDEObject* found = nullptr;
    // Another kind of wrapper may hold the array (it was met as something
    // else first): that one keeps the registration and the space is a new,
    // unregistered object.
    if (PDEDocFindByCosObj(*obj, &found) && found->GetType() == kPDEColorSpace) {
        *out = PDECountedPointer<_t_PDEColorSpace>(static_cast<_t_PDEColorSpace*>(found));
        return;
    }
    // The family first: a malformed array makes nothing.
    const KEAtom family = CosNameValue(CosArrayGet(*obj, 0));
    *out = PDEMakeCounted<_t_PDEColorSpace>(*obj, family);
}

int32_t PDEColorSpaceCountComps(CosObj obj) {
    switch (PDEColorSpaceNormalizeFamily(FamilyOfCosObj(obj))) {
        case kAtomDeviceGray:
        case kAtomCalGray:
        case kAtomSeparation:
        case kAtomIndexed: return 1;
        case kAtomDeviceRGB:
        case kAtomCalRGB:
        case kAtomLab: return 3;
        case kAtomDeviceCMYK:
        case kAtomCalCMYK: return 4;
        case kAtomICCBased: {
            const int32_t n = CosIntegerValue(CosDictGet(CosStreamDict(CosArrayGet(obj, 1)), kAtomN));
            // A profile without components describes no colour.
            if (n <= 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            return n;
        }
        case kAtomDeviceN: return CosArrayLength(CosArrayGet(obj, 1));
        default: KERaiseFatal(kWrongFamily);
    }
}

int32_t _t_PDEColorSpace::GetNumComps() {
    if (PDEColorSpaceNormalizeFamily(family) != kAtomPattern) return PDEColorSpaceCountComps(cosObj);
    // A coloured pattern has one component (the pattern); an uncoloured
    // one has its underlying space's.
    if (CosObjGetType(cosObj) != kCosArray || CosArrayLength(cosObj) <= 1) return 1;
    return PDEColorSpaceCountComps(CosArrayGet(cosObj, 1));
}

void _t_PDEColorSpace::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    DumpTypeLine(level, proc, clientData);
    if (!proc) return;
    const KEAtom normalised = PDEColorSpaceNormalizeFamily(family);
    const char* base = "";
    if (normalised == kAtomIndexed) {
        KEAtom baseFamily = kKEAtomNone;
        // A damaged array still dumps, without its base.
        KECatchRaise([&] { baseFamily = GetBaseFamily(); });
        base = KEAtomGetString(baseFamily);
    }
    const char* name = KEAtomGetString(normalised);
    // Family names come from documents and clients and may be long: each
    // is cut so that the line always fits.
    char line[80];
    KEsprintf_safe(line, "{%.38s %.38s}", name ? name : "", base ? base : "");
    proc(this, line, clientData);
}

void PDEColorSpaceCacheInit() noexcept {
    if (PDEGlobals* globals = PDEGlobalsGet()) {
        for (_t_PDEColorSpace*& slot : globals->deviceSpaces) slot = nullptr;
    }
}

void PDEColorSpaceCacheTerm() noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals) return;
    for (_t_PDEColorSpace*& slot : globals->deviceSpaces) {
        _t_PDEColorSpace* space = slot;
        slot = nullptr;
        if (space) space->Release();
    }
}
