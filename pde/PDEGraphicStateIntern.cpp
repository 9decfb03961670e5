// Interned graphics states: one shared, immutable instance per distinct
// state on a thread, the thread's default state, and the order that finds
// equal states.
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEGlobals.h"
#include "pde/PDEGraphicState.h"
#include "support/KEExceptions.h"

namespace {

using GStateSet = KE_set<_t_PDEGraphicStatePriv*, PDEGStateLess>;

// Three-way comparisons: numbers by their bits, references by identity.
template <class T>
int CompareBits(const T& a, const T& b) noexcept {
    // The order is that of the raw bytes, not of the values; it only has to be consistent. So 0.0
    // and -0.0 make different states, while a NaN equals a NaN with the same bits.
    return std::memcmp(&a, &b, sizeof(T));
}

int ComparePointers(const void* a, const void* b) noexcept {
    if (a == b) return 0;
    return std::less<const void*>()(a, b) ? -1 : 1;
}

int CompareSpecs(const _t_PDEColorSpecPriv& a, const _t_PDEColorSpecPriv& b) noexcept {
    if (int c = ComparePointers(a.space.get(), b.space.get())) return c;
    if (int c = CompareBits(a.components, b.components)) return c;
    if (int c = ComparePointers(a.pattern.get(), b.pattern.get())) return c;
    return ComparePointers(a.deviceN.get(), b.deviceN.get());
}

// The first field that differs decides. States for which this returns 0 share one instance, so a
// field left out here would merge states that differ only in it. The whole of dash counts, also
// what lies beyond dashLen.
int CompareStates(const _t_PDEGraphicStatePriv& a, const _t_PDEGraphicStatePriv& b) noexcept {
    if (int c = CompareBits(a.flags, b.flags)) return c;
    if (int c = CompareSpecs(a.fill, b.fill)) return c;
    if (int c = CompareSpecs(a.stroke, b.stroke)) return c;
    if (int c = CompareBits(a.dashPhase, b.dashPhase)) return c;
    if (int c = CompareBits(a.dashLen, b.dashLen)) return c;
    if (int c = CompareBits(a.dash, b.dash)) return c;
    if (int c = CompareBits(a.lineWidth, b.lineWidth)) return c;
    if (int c = CompareBits(a.miterLimit, b.miterLimit)) return c;
    if (int c = CompareBits(a.flatness, b.flatness)) return c;
    if (int c = CompareBits(a.lineCap, b.lineCap)) return c;
    if (int c = CompareBits(a.lineJoin, b.lineJoin)) return c;
    if (int c = CompareBits(a.renderIntent, b.renderIntent)) return c;
    if (int c = ComparePointers(a.extGState.get(), b.extGState.get())) return c;
    return CompareBits(a.softMaskMatrix, b.softMaskMatrix);
}

}  // namespace

bool PDEGStateLess::operator()(const _t_PDEGraphicStatePriv* a, const _t_PDEGraphicStatePriv* b) const noexcept {
    return CompareStates(*a, *b) < 0;
}

bool PDEGStateEqual(const _t_PDEGraphicStatePriv& a, const _t_PDEGraphicStatePriv& b) noexcept {
    return CompareStates(a, b) == 0;
}

PDEGraphicStateRC::PDEGraphicStateRC(const _t_PDEGraphicStatePriv& state) : _t_PDEGraphicStatePriv(state) {}

// Runs with the last reference. The set holds plain pointers without a reference, so the entry has
// to go here or it would dangle.
PDEGraphicStateRC::~PDEGraphicStateRC() {
    PDEGlobals* globals = PDEGlobalsGet();
    if (globals && globals->gstates) {
        // The search compares the fields of this object, so it has to come before the references
        // below are reset.
        auto it = globals->gstates->find(this);
        // An instance that was never inserted may equal an entry belonging to another object, and
        // that entry has to stay.
        if (it != globals->gstates->end() && *it == this) globals->gstates->erase(it);
    }
    extGState.Reset();
    stroke.deviceN.Reset();
    stroke.pattern.Reset();
    stroke.space.Reset();
    fill.deviceN.Reset();
    fill.pattern.Reset();
    fill.space.Reset();
}

void PDEGraphicStateDefault(PDECountedPointer<PDEGraphicStateRC>* out) {
    PDEGlobals& globals = PDEGlobalsRequire();
    if (!globals.defaultGState) {
        PDECountedPointer<PDEGraphicStateRC> made(new PDEGraphicStateRC);
        // The record keeps one reference; the default state is not in the
        // interning set.
        made->AddRef();
        // A plain pointer: PDEGraphicStateTerm gives back the reference taken above.
        globals.defaultGState = made.get();
    }
    *out = PDECountedPointer<PDEGraphicStateRC>(globals.defaultGState);
}

void PDEGraphicStateRCIntern(PDECountedPointer<PDEGraphicStateRC>* out, const _t_PDEGraphicStatePriv* state) {
    PDECountedPointer<PDEGraphicStateRC> def;
    PDEGraphicStateDefault(&def);
    // A state equal to the default never enters the set, so callers get the default instance for
    // it, as they do for null.
    if (!state || PDEGStateEqual(*state, *def)) {
        *out = def;
        return;
    }
    PDEGlobals& globals = PDEGlobalsRequire();
    if (!globals.gstates) globals.gstates = new GStateSet;
    auto it = globals.gstates->find(const_cast<_t_PDEGraphicStatePriv*>(state));
    if (it != globals.gstates->end()) {
        *out = PDECountedPointer<PDEGraphicStateRC>(static_cast<PDEGraphicStateRC*>(*it));
        return;
    }
    // The instance is a copy, since the caller's state may be a local, as in
    // PDEGraphicStateRCInternPublic.
    PDECountedPointer<PDEGraphicStateRC> made(new PDEGraphicStateRC(*state));
    // No reference is taken: the entry lasts as long as somebody holds the instance, and the
    // destructor removes it.
    globals.gstates->insert(made.get());
    *out = made;
}

void PDEGraphicStateRCInternPublic(PDECountedPointer<PDEGraphicStateRC>* out, const PDEGraphicState* state,
                                   uint32_t size) {
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(state, size);
    PDEGraphicStateRCIntern(out, &priv);
}

void PDEGraphicStateTerm() noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals) return;
    if (PDEGraphicStateRC* def = globals->defaultGState) {
        // Cleared before the release, so that the record does not point to a destroyed state.
        globals->defaultGState = nullptr;
        def->Release();
    }
    // States still held elsewhere leave the set when they die; the set
    // itself goes now.
    delete globals->gstates;
    // Destructors of states that outlive the set test this pointer and skip the search when it is
    // null.
    globals->gstates = nullptr;
}
