// Entries of colour spaces and DeviceN values.
#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

namespace {

// Each entry taking a space goes through this check first, so an object of another kind is refused
// before any member is read.
_t_PDEColorSpace* CheckSpace(PDEColorSpace space) { return PDECheckAs<_t_PDEColorSpace>(space, kPDEColorSpace); }

// Gives the stored family: a space made from the name G answers DeviceGray, while an array keeps
// its first element as written.
KEAtom PDEColorSpaceGetFamily(PDEColorSpace space) { return CheckSpace(space)->family; }

void PDEColorSpaceGetCosObj(PDEColorSpace space, CosObj* obj) {
    _t_PDEColorSpace* object = CheckSpace(space);
    if (!obj) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *obj = object->GetCosObj();
}

// An Indexed space over DeviceRGB answers 1 here, as its pixels are single indexes;
// PDEColorSpaceGetBaseNumComps answers 3 for it.
int32_t PDEColorSpaceGetNumComps(PDEColorSpace space) { return CheckSpace(space)->GetNumComps(); }

KEAtom PDEColorSpaceGetBaseFamily(PDEColorSpace space) { return CheckSpace(space)->GetBaseFamily(); }

int32_t PDEColorSpaceGetHiVal(PDEColorSpace space) { return CheckSpace(space)->GetHiVal(); }

// With an RGB base and a high value of 255 the buffer must hold 3 x 256 = 768 bytes.
int32_t PDEColorSpaceGetLookupTable(PDEColorSpace space, uint8_t* buffer) {
    return CheckSpace(space)->GetLookupTable(buffer);
}

int32_t PDEColorSpaceGetBaseNumComps(PDEColorSpace space) { return CheckSpace(space)->GetBaseNumComps(); }

PDEColorSpace PDEColorSpaceCreateFromName(KEAtom family) {
    PDECountedPointer<_t_PDEColorSpace> space;
    PDEColorSpaceAcquireFromName(&space, family);
    _t_PDEColorSpace* result = space.get();
    // The local pointer gives up its reference on return, so the caller needs one of its own. For
    // a device family the object is the thread's cached one, and repeated calls return the same
    // pointer while it stays cached.
    result->AddRef();
    return result;
}

PDEColorSpace PDEColorSpaceCreateFromCosObj(const CosObj* obj) {
    PDECountedPointer<_t_PDEColorSpace> space;
    PDEColorSpaceAcquireFromCosObj(&space, obj);
    // An array already registered as a colour space gives that same object with one more
    // reference, not a second space.
    _t_PDEColorSpace* result = space.get();
    result->AddRef();
    return result;
}

PDEDeviceNColors PDEDeviceNColorsCreate(const float* values, int32_t count) {
    // The new object goes straight to the caller with no counted pointer in between, so no AddRef
    // is needed. The values are copied, and the caller may free its array afterwards.
    return PDENewObject<_t_PDEDeviceNColors>(values, count);
}

}  // namespace

float PDEDeviceNColorsGetValue(PDEDeviceNColors colors, int32_t index) {
    return PDECheckAs<_t_PDEDeviceNColors>(colors, kPDEDeviceNColors)->GetValue(index);
}

// The seven entries that question an existing space are served as reads, the three that create or
// hand out objects as writes.
void PDEServeColorSpaceEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEColorSpaceGetFamily, PDEColorSpaceGetFamily);
    PDE_SERVE_READ(procs, PDEColorSpaceGetCosObj, PDEColorSpaceGetCosObj);
    PDE_SERVE_READ(procs, PDEColorSpaceGetNumComps, PDEColorSpaceGetNumComps);
    PDE_SERVE_READ(procs, PDEColorSpaceGetBaseFamily, PDEColorSpaceGetBaseFamily);
    PDE_SERVE_READ(procs, PDEColorSpaceGetHiVal, PDEColorSpaceGetHiVal);
    PDE_SERVE_READ(procs, PDEColorSpaceGetLookupTable, PDEColorSpaceGetLookupTable);
    PDE_SERVE_READ(procs, PDEColorSpaceGetBaseNumComps, PDEColorSpaceGetBaseNumComps);
    PDE_SERVE_WRITE(procs, PDEColorSpaceCreateFromName, PDEColorSpaceCreateFromName);
    PDE_SERVE_WRITE(procs, PDEColorSpaceCreateFromCosObj, PDEColorSpaceCreateFromCosObj);
    PDE_SERVE_WRITE(procs, PDEDeviceNColorsCreate, PDEDeviceNColorsCreate);
}
