// Graphics states of page content. Clients read and write the public
// PDEGraphicState record; elements share immutable, interned states: one
// instance per distinct state on a thread, so that equal states compare by
// identity and cost one allocation.
#pragma once

#include "pde/PDEExtGState.h"
#include "pde/PDEObject.h"

struct _t_PDEColorSpace;
struct _t_PDEDeviceNColors;

// A colour space with its value. Pattern and DeviceN references are held
// only for those families.
struct _t_PDEColorSpecPriv : public RefCountedObj {
    // DeviceGray from the thread's device cache, components 0.
    _t_PDEColorSpecPriv();
    _t_PDEColorSpecPriv(const _t_PDEColorSpecPriv& other);
    _t_PDEColorSpecPriv& operator=(const _t_PDEColorSpecPriv& other);
    ~_t_PDEColorSpecPriv() override;

    // From a public spec: references taken.
    void ConstructFromSpec(const PDEColorSpec& spec);
    // The space and, when given, the value.
    void ConstructFromValue(const PDECountedPointer<_t_PDEColorSpace>& space, const PDEColorValue* value);
    // Fills a public spec with borrowed pointers.
    void ToPublic(PDEColorSpec* out) const noexcept;
    // The emitter's test for an unchanged colour.
    bool Equals(const _t_PDEColorSpecPriv& other) const;
    int32_t EnumResources(PDEResourceEnumProc proc, _t_PDEElement* elem, void* clientData);

    PDECountedPointer<_t_PDEColorSpace> space;
    float components[7] = {};
    // The pattern object (type kPDEPattern), held through its root class.
    PDECountedPointer<_t_PDEObject> pattern;
    PDECountedPointer<_t_PDEDeviceNColors> deviceN;
};

struct _t_PDEGraphicStatePriv {
    uint32_t flags = 0;
    _t_PDEColorSpecPriv fill;
    _t_PDEColorSpecPriv stroke;
    float dashPhase = 0;
    int32_t dashLen = 0;
    float dash[11] = {};
    float lineWidth = 1.0f;
    float miterLimit = 10.0f;
    float flatness = 1.0f;
    int32_t lineCap = 0;
    int32_t lineJoin = 0;
    KEAtom renderIntent;  // RelativeColorimetric by default
    PDECountedPointer<_t_PDEExtGState> extGState;
    KEDoubleMatrix softMaskMatrix = {1, 0, 0, 1, 0, 0};

    _t_PDEGraphicStatePriv();
    // From a public record of `size` bytes (zero-extended, truncated).
    void FromPublic(const PDEGraphicState* state, uint32_t size);
    // A 256-byte record with borrowed pointers.
    void ToPublic(PDEGraphicState* out) const noexcept;
    // Fill and stroke (not for images), then the ExtGState.
    int32_t EnumResources(PDEResourceEnumProc proc, _t_PDEElement* elem, void* clientData, bool colors);
};

// Total order over every field; references by identity, numbers by bits.
struct PDEGStateLess {
    bool operator()(const _t_PDEGraphicStatePriv* a, const _t_PDEGraphicStatePriv* b) const noexcept;
};

// A shared, immutable state. Leaves the thread's interning set when it dies.
struct PDEGraphicStateRC : public RefCountedObj, public _t_PDEGraphicStatePriv {
    PDEGraphicStateRC() = default;
    explicit PDEGraphicStateRC(const _t_PDEGraphicStatePriv& state);
    ~PDEGraphicStateRC() override;
};

// The interned instance equal to state (null: the default state), one
// reference in *out.
void PDEGraphicStateRCIntern(PDECountedPointer<PDEGraphicStateRC>* out, const _t_PDEGraphicStatePriv* state);
void PDEGraphicStateRCInternPublic(PDECountedPointer<PDEGraphicStateRC>* out, const PDEGraphicState* state,
                                   uint32_t size);
// The thread's default state.
void PDEGraphicStateDefault(PDECountedPointer<PDEGraphicStateRC>* out);
// Whether two states are equal field by field (the interning equality).
bool PDEGStateEqual(const _t_PDEGraphicStatePriv& a, const _t_PDEGraphicStatePriv& b) noexcept;
// The public default state written into a client's record of size bytes:
// zero-filled, then each default whose field lies wholly within size. Raises
// 0x40000003 for a null record.
void PDEGraphicStateInitDefault(PDEGraphicState* state, uint32_t size);
// Drops the thread's interning set and default state (shut-down).
void PDEGraphicStateTerm() noexcept;
