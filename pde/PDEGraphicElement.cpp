// Painting elements: an interned graphics state and a placement matrix over
// the Cos element.
#include "pde/PDEGraphicElement.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCopy.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDECosObj.h"
#include "pde/PDEDoc.h"
#include "pde/PDEExtGState.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"

namespace {

constexpr KEErrorCode kWrongObject = 0x40100002;

constexpr KEAtom kAtomLW = 813;
constexpr KEAtom kAtomLC = 814;
constexpr KEAtom kAtomML = 815;
constexpr KEAtom kAtomFL = 816;
constexpr KEAtom kAtomRI = 817;
constexpr KEAtom kAtomLJ = 818;

int32_t IntegerOf(CosObj value) {
    if (CosObjGetType(value) == kCosInteger) return CosIntegerValue(value);
    const double real = CosFloatValue(value);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well. Converting a value outside the range would be undefined.
    if (!(real >= -2147483648.0 && real <= 2147483647.0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return static_cast<int32_t>(real);
}

void DumpColor(const _t_PDEColorSpecPriv& spec, uint32_t level, PDEDumpProc proc, void* clientData) {
    if (spec.space) spec.space->Dump(level + 2, proc, clientData);
    char line[128];
    KEsprintf_safe(line, ": %g %g %g %g", static_cast<double>(spec.components[0]),
                   static_cast<double>(spec.components[1]), static_cast<double>(spec.components[2]),
                   static_cast<double>(spec.components[3]));
    proc(nullptr, line, clientData);
}

}  // namespace

_t_PDEGraphicElement::_t_PDEGraphicElement(CosObj obj, const KEDoubleMatrix* m) {
    // A null object leaves the wrapper empty; the graphics state is still set below, so the
    // element has one from the start.
    if (!CosObjIsNull(obj)) PDECosObjAcquireWrapper(&wrapper, obj);
    PDEGraphicStateDefault(&gstate);
    if (m) matrix = *m;
}

void _t_PDEGraphicElement::CopyConstruct(const _t_PDEGraphicElement& source, uint32_t flags) {
    PDECountedPointer<PDEGraphicStateRC> state = source.gstate;
    // The default state is fetched before any member is assigned, so a raise here leaves this
    // element as it was. The two flag bits are independent: 3 gives the default state and the
    // shared clip, 0 the source's state and no clip.
    if (flags & 1) PDEGraphicStateDefault(&state);
    bbox = source.bbox;
    matrix = source.matrix;
    wrapper = source.wrapper;
    clip = (flags & 2) ? source.clip : PDECountedPointer<_t_PDEClip>();
    gstate = state;
}

void _t_PDEGraphicElement::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    _t_PDEObject::Dump(level, proc, clientData);
    if (!proc || !gstate) return;
    proc(nullptr, "Fill Color: \t", clientData);
    DumpColor(gstate->fill, level, proc, clientData);
    proc(nullptr, "Stroke Color: \t", clientData);
    DumpColor(gstate->stroke, level, proc, clientData);
    proc(nullptr, "END ... Graphic Satate\n", clientData);
}

int32_t _t_PDEGraphicElement::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!_t_PDEElement::EnumResources(proc, clientData)) return 0;
    if (!gstate) return 1;
    // A result of 0 stops the enumeration, here and in the base call above. Images pass false for
    // the colours, so only their ExtGState is reported.
    return gstate->EnumResources(proc, this, clientData, GetType() != kPDEImage);
}

bool _t_PDEGraphicElement::HasGState(PDEGraphicState* out, uint32_t size) {
    // With a null out this only answers the question, and size is ignored.
    if (!gstate) return false;
    if (out) GetGState(out, size);
    return true;
}

void _t_PDEGraphicElement::GetGState(PDEGraphicState* out, uint32_t size) {
    if (!out || !gstate) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDEGraphicState record;
    // The pointers in the record are borrowed from the interned state: no references are added for
    // the caller.
    gstate->ToPublic(&record);
    // The record is built whole and then cut to the caller's size. A size of 100 gets the first
    // 100 bytes; a size of 300 gets the 256 of the record and 44 zero bytes.
    const uint32_t copied = size < sizeof record ? size : static_cast<uint32_t>(sizeof record);
    std::memcpy(out, &record, copied);
    if (size > sizeof record) std::memset(reinterpret_cast<unsigned char*>(out) + sizeof record, 0, size - sizeof record);
}

// Works on a private copy, because interned states are shared between elements and must not
// change. A null state leaves the copy at its defaults. The element's own state is replaced in the
// last step, so a raise before that keeps the old one.
void _t_PDEGraphicElement::SetGState(const _t_PDEGraphicStatePriv* state) {
    _t_PDEGraphicStatePriv folded;
    if (state) folded = *state;
    if (folded.extGState) {
        const CosObj dict = folded.extGState->GetCosObj();
        CosObj reduced = CosNullObj();
        // Moves one key from the ExtGState into the field that store writes, and sets the matching
        // flag. The dictionary's value wins: a line width of 1 in the record and 3 under kAtomLW
        // ends as 3. An absent key leaves field and flag alone.
        const auto fold = [&](KEAtom key, uint32_t flag, auto store) {
            const CosObj value = CosDictGet(dict, key);
            if (CosObjIsNull(value)) return;
            store(value);
            folded.flags |= flag;
            // The copy is made at the first key found and reused for the later ones. Removal
            // happens on the copy, since other states may still refer to the original dictionary.
            // With none of the keys present there is no copy, and the ExtGState stays as given.
            if (CosObjIsNull(reduced)) reduced = CosObjCopy(dict, PDECosObjGetDoc(dict), false);
            CosDictRemove(reduced, key);
        };
        fold(kAtomLW, PDE_GSTATE_LINE_WIDTH, [&](CosObj v) { folded.lineWidth = CosFloatValue32(v); });
        fold(kAtomLC, PDE_GSTATE_LINE_CAP, [&](CosObj v) { folded.lineCap = IntegerOf(v); });
        fold(kAtomLJ, PDE_GSTATE_LINE_JOIN, [&](CosObj v) { folded.lineJoin = IntegerOf(v); });
        fold(kAtomML, PDE_GSTATE_MITER_LIMIT, [&](CosObj v) { folded.miterLimit = CosFloatValue32(v); });
        fold(kAtomFL, PDE_GSTATE_FLATNESS, [&](CosObj v) { folded.flatness = CosFloatValue32(v); });
        fold(kAtomRI, PDE_GSTATE_RENDER_INTENT, [&](CosObj v) { folded.renderIntent = CosNameValue(v); });
        if (!CosObjIsNull(reduced)) {
            // Equal reduced copies share one state (and one resource when
            // written), so that elements given equal states share one
            // interned instance; a copy made again is not kept.
            _t_PDEDoc* doc = PDEDocFromCosDoc(PDECosObjGetDoc(reduced));
            _t_PDEExtGState* found = doc->FindOrAddExtGState(reduced);
            folded.extGState = PDECountedPointer<_t_PDEExtGState>(found);
            if (!CosObjEqual(found->GetCosObj(), reduced) && CosObjIsIndirect(reduced)) CosObjDestroy(reduced);
        }
    }
    PDECountedPointer<PDEGraphicStateRC> interned;
    // Interning comes after the folding, so a width given in the record and the same width given
    // through the dictionary can end in one shared instance, provided flags and the other fields
    // agree.
    PDEGraphicStateRCIntern(&interned, &folded);
    gstate = interned;
}

