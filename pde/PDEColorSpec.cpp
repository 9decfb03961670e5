// A colour of a graphics state: the space, the components and, for Pattern
// and DeviceN spaces, the pattern and the DeviceN values.
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEGraphicState.h"
#include "support/KEExceptions.h"

namespace {

// Checks a client's colour record, keeps it as counted references plus seven floats, and hands it
// back as borrowed pointers. Client input goes through ConstructFromSpec to ConstructFromValue,
// which checks the object references before it replaces a member. The space's family then steers
// the rest: which extra object is kept, how two colours are compared and what is reported as a
// resource.
constexpr KEAtom kAtomDeviceGray = 389;
constexpr KEAtom kAtomDeviceRGB = 390;
constexpr KEAtom kAtomDeviceCMYK = 391;
constexpr KEAtom kAtomPattern = 703;
constexpr KEAtom kAtomDeviceN = 705;

KEAtom FamilyOf(const PDECountedPointer<_t_PDEColorSpace>& space) noexcept {
    // A null space gives 0, which matches none of the families tested here, so ConstructFromValue
    // then keeps neither a pattern nor DeviceN values.
    return space ? space->family : 0;
}

// The space a client names; null stays null, anything else must be a
// colour space.
PDECountedPointer<_t_PDEColorSpace> ClientSpace(PDEColorSpace space) {
    if (!space) return PDECountedPointer<_t_PDEColorSpace>();
    return PDECountedPointer<_t_PDEColorSpace>(PDECheckAs<_t_PDEColorSpace>(space, kPDEColorSpace));
}

}  // namespace

_t_PDEColorSpecPriv::_t_PDEColorSpecPriv() { PDEColorSpaceAcquireFromName(&space, kAtomDeviceGray); }

_t_PDEColorSpecPriv::_t_PDEColorSpecPriv(const _t_PDEColorSpecPriv& other)
    : RefCountedObj(other), space(other.space), pattern(other.pattern), deviceN(other.deviceN) {
    std::memcpy(components, other.components, sizeof components);
}

_t_PDEColorSpecPriv& _t_PDEColorSpecPriv::operator=(const _t_PDEColorSpecPriv& other) {
    // The RefCountedObj base is not assigned: the target takes over the colour but keeps its own
    // base state.
    space = other.space;
    std::memcpy(components, other.components, sizeof components);
    pattern = other.pattern;
    deviceN = other.deviceN;
    return *this;
}

// DeviceN values, pattern, then the space.
_t_PDEColorSpecPriv::~_t_PDEColorSpecPriv() {
    deviceN.Reset();
    pattern.Reset();
    space.Reset();
}

void _t_PDEColorSpecPriv::ConstructFromSpec(const PDEColorSpec& spec) {
    ConstructFromValue(ClientSpace(spec.space), &spec.value);
}

void _t_PDEColorSpecPriv::ConstructFromValue(const PDECountedPointer<_t_PDEColorSpace>& newSpace,
                                             const PDEColorValue* value) {
    PDECountedPointer<_t_PDEObject> newPattern;
    PDECountedPointer<_t_PDEDeviceNColors> newDeviceN;
    float newComponents[7] = {};
    // Without a value the colour becomes seven zeros with no pattern and no DeviceN values.
    if (value) {
        std::memcpy(newComponents, value->color, sizeof newComponents);
        const KEAtom family = FamilyOf(newSpace);
        if (family == kAtomPattern && value->colorObj)
            newPattern = PDECountedPointer<_t_PDEObject>(PDECheckType(value->colorObj, kPDEPattern));
        if (family == kAtomDeviceN && value->colorObj2)
            newDeviceN = PDECountedPointer<_t_PDEDeviceNColors>(
                PDECheckAs<_t_PDEDeviceNColors>(value->colorObj2, kPDEDeviceNColors));
    }
    // Nothing changes until every reference was checked.
    space = newSpace;
    std::memcpy(components, newComponents, sizeof components);
    pattern = newPattern;
    deviceN = newDeviceN;
}

void _t_PDEColorSpecPriv::ToPublic(PDEColorSpec* out) const noexcept {
    // The pointers go out without an added reference, so they are good only while something, such
    // as this object, still holds them.
    out->space = space.get();
    std::memcpy(out->value.color, components, sizeof components);
    out->value.colorObj2 = deviceN.get();
    out->value.colorObj = reinterpret_cast<PDEPattern>(pattern.get());
}

bool _t_PDEColorSpecPriv::Equals(const _t_PDEColorSpecPriv& other) const {
    // Spaces are compared by identity: two separate objects describing the same space make the
    // colours unequal.
    if (space.get() != other.space.get()) return false;
    if (!space) return std::memcmp(components, other.components, sizeof components) == 0;
    const KEAtom family = space->family;
    if (family == kAtomDeviceN) return deviceN && other.deviceN && deviceN->Equals(*other.deviceN);
    int32_t count = space->GetNumComps();
    // The clamp keeps the comparison inside the seven floats; a space of 3 components compares 12
    // bytes. Being bytewise, it tells 0.0 from -0.0.
    if (count < 0) count = 0;
    if (count > 7) count = 7;
    const bool same = std::memcmp(components, other.components, static_cast<size_t>(count) * 4) == 0;
    if (family == kAtomPattern) return same && pattern.get() == other.pattern.get();
    return same;
}

int32_t _t_PDEColorSpecPriv::EnumResources(PDEResourceEnumProc proc, _t_PDEElement* elem, void* clientData) {
    if (!space) return 1;
    const KEAtom family = space->family;
    // Content operators select these device spaces without a Resources entry, so the callback is
    // skipped and the enumeration goes on.
    if (family == kAtomDeviceGray || family == kAtomDeviceRGB || family == kAtomDeviceCMYK) return 1;
    if (!proc(space.get(), elem, clientData)) return 0;
    if (pattern && !proc(pattern.get(), elem, clientData)) return 0;
    if (deviceN && !proc(deviceN.get(), elem, clientData)) return 0;
    return 1;
}
