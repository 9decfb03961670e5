// Writing an element's graphics state, colours and placement matrix: each
// writer compares what the element needs with what the top level of the
// written stream has established and writes operators only for the
// differences, then records the new values in the top level.
#include <cmath>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEDoc.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEGraphicElement.h"
#include "pde/PDETextItem.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PDEResourceNames.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

// Colour families are compared with these values and some are written as names, so each must be
// the atom of the name it carries.
constexpr KEAtom kAtomDeviceGray = 389;
constexpr KEAtom kAtomDeviceRGB = 390;
constexpr KEAtom kAtomDeviceCMYK = 391;
constexpr KEAtom kAtomRelativeColorimetric = 493;
constexpr KEAtom kAtomICCBased = 501;
constexpr KEAtom kAtomPattern = 703;
constexpr KEAtom kAtomSeparation = 704;
constexpr KEAtom kAtomDeviceN = 705;

// EmitElements compares what it catches with its own constant of this value, so a change must be
// made in both places.
constexpr KEErrorCode kTextKnockoutInGroup = 0x40100001;

// Fixed places of colour operands and of matrix changes.
constexpr int32_t kComponentDecimals = 6;
constexpr int32_t kDeviceNDecimals = 5;
constexpr int32_t kMatrixDecimals = 7;
constexpr int32_t kMaxComponents = 7;
constexpr int32_t kMaxDash = 11;

constexpr uint32_t kFillBits = PDE_GSTATE_FILL_SPACE | PDE_GSTATE_FILL_COLOR;
constexpr uint32_t kStrokeBits = PDE_GSTATE_STROKE_SPACE | PDE_GSTATE_STROKE_COLOR;

KEAtom FamilyOf(const _t_PDEColorSpace* space) noexcept {
    return space ? PDEColorSpaceNormalizeFamily(space->family) : kKEAtomNone;
}

// The number of components of a space, within what a colour spec holds;
// a family without a count rule gets every value the spec holds.
int32_t ComponentCount(_t_PDEColorSpace* space) {
    int32_t count = kMaxComponents;
    // A raise leaves the count at the maximum. The result is then held to 1 through 7: 0 gives 1
    // and 9 gives 7.
    if (KECatchRaise([&] { count = space->GetNumComps(); }) != 0) count = kMaxComponents;
    if (count < 1) return 1;
    return count > kMaxComponents ? kMaxComponents : count;
}

// The dictionary of a pattern object (the stream's for a tiling pattern).
CosObj PatternDict(CosObj pattern) {
    return CosObjGetType(pattern) == kCosStream ? CosStreamDict(pattern) : pattern;
}

// An integer entry of a dictionary, or fallback when absent or not a number.
int32_t IntegerEntry(CosObj dict, const char* key, int32_t fallback) {
    if (CosObjGetType(dict) != kCosDict) return fallback;
    const CosObj value = CosDictGet(dict, KEAtomFromString(key));
    return CosObjGetType(value) == kCosInteger ? CosIntegerValue(value) : fallback;
}

bool MatrixEqual(const KEDoubleMatrix& a, const KEDoubleMatrix& b) noexcept { return KEDoubleMatrixEqual(&a, &b); }

}  // namespace

KEBool16 PDEElementIsNotPath(PDEElement elem, void*) {
    return elem->GetType() != kPDEPath;
}

// Ends the text being shown but keeps the text object, as state operators may stand between shows
// but not within one.
void _t_PDEEmitState::EndTextShowIfOpen() {
    if (inText) EndTextShow();
}

void _t_PDEEmitState::EndTextIfOpen() {
    if (inText) EndText();
}

KEAtom _t_PDEEmitState::RequireResourceName(_t_PDEObject* resource) {
    KEAtom name = PDEContentFindResourceName(topContent.get(), resource);
    if (name == kKEAtomNone) name = PDEContentNameResource(topContent.get(), resource, doc, resources);
    // Without a name the operator would refer to nothing.
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return name;
}

// A value in the level is a mere assumption until its bit is set. So an explicit line width of 1
// is written even when the level already holds 1 but its bit is clear; once the bit is set, the
// same width is skipped. With explicitOnly, fields the element does not state are left out.
bool _t_PDEEmitState::FieldWanted(uint32_t elemFlags, uint32_t bit, bool differs) const noexcept {
    if (explicitOnly && !(elemFlags & bit)) return false;
    return differs || (!(top->gstate.flags & bit) && (elemFlags & bit));
}

// In mode, 1 asks for the fill colour and 2 for the stroke colour. Mode 1 alone writes just the
// flatness out of the line parameters; other modes, 0 included, go through them all.
void _t_PDEEmitState::EmitGState(const _t_PDEGraphicStatePriv& state, uint32_t mode) {
    const uint32_t ef = state.flags;
    // The held colour says nothing about a space set by the form's caller, so in this mode a
    // colour stated without its space is forced out.
    const bool formExplicit = (flags & kPDEEmitForm) && explicitOnly;
    if ((mode & 1) && !uncolouredGlyph && (!explicitOnly || (ef & kFillBits))) {
        bool force = false;
        // The first explicit colour of a level is forced out even if it equals the held one, which
        // nothing written has confirmed yet.
        if (!(top->gstate.flags & kFillBits) && (ef & kFillBits))
            force = true;
        else if (formExplicit)
            force = !(ef & PDE_GSTATE_FILL_SPACE);
        EmitColor(false, state.fill, ef, force);
    }
    PEStm stm = out.get();
    _t_PDEGraphicStatePriv& known = top->gstate;
    if (mode == 1) {
        if (FieldWanted(ef, PDE_GSTATE_FLATNESS, state.flatness != known.flatness)) {
            EndTextShowIfOpen();
            PEStmWriteFloat(stm, Decimals(), state.flatness);
            PEStmWriteByte(stm, 'i');
            EndOperator();
            known.flatness = state.flatness;
            known.flags |= PDE_GSTATE_FLATNESS;
        }
    } else {
        if ((mode & 2) && !uncolouredGlyph && (!explicitOnly || (ef & kStrokeBits))) {
            bool force = false;
            if (!(top->gstate.flags & kStrokeBits) && (ef & kStrokeBits))
                force = true;
            else if (formExplicit)
                force = !(ef & PDE_GSTATE_STROKE_SPACE);
            EmitColor(true, state.stroke, ef, force);
        }
        EmitLineParameters(state);
    }
    if (!explicitOnly || (ef & PDE_GSTATE_RENDER_INTENT)) EmitRenderingIntent(state);
    EmitExtGState(state);
}

void _t_PDEEmitState::EmitLineParameters(const _t_PDEGraphicStatePriv& state) {
    // Checked before anything is written, so a bad length leaves no half group behind; it also
    // keeps the loops below inside the dash array.
    if (state.dashLen < 0 || state.dashLen > kMaxDash) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PEStm stm = out.get();
    const uint32_t ef = state.flags;
    const int32_t decimals = Decimals();
    bool wrote = false;
    // Every operator of the group follows a space; the group ends with the
    // separator.
    const auto begin = [&] {
        // The first operator written closes an open show; when no parameter is wanted, the show
        // goes on undisturbed.
        if (!wrote) EndTextShowIfOpen();
        wrote = true;
    };
    const auto number = [&](uint32_t bit, float value, float* held, const char* op) {
        _t_PDEGraphicStatePriv& known = top->gstate;
        if (!FieldWanted(ef, bit, value != *held)) return;
        begin();
        PEStmWriteFloat(stm, decimals, value);
        PEStmWriteCString(stm, op);
        *held = value;
        known.flags |= bit;
    };
    const auto integer = [&](uint32_t bit, int32_t value, int32_t* held, const char* op) {
        _t_PDEGraphicStatePriv& known = top->gstate;
        if (!FieldWanted(ef, bit, value != *held)) return;
        begin();
        PEStmWriteInt(stm, value);
        PEStmWriteCString(stm, op);
        *held = value;
        known.flags |= bit;
    };
    _t_PDEGraphicStatePriv& known = top->gstate;
    number(PDE_GSTATE_FLATNESS, state.flatness, &known.flatness, "i ");
    number(PDE_GSTATE_LINE_WIDTH, state.lineWidth, &known.lineWidth, "w ");
    number(PDE_GSTATE_MITER_LIMIT, state.miterLimit, &known.miterLimit, "M ");
    integer(PDE_GSTATE_LINE_JOIN, state.lineJoin, &known.lineJoin, "j ");
    integer(PDE_GSTATE_LINE_CAP, state.lineCap, &known.lineCap, "J ");

    bool sameDash = state.dashPhase == known.dashPhase && state.dashLen == known.dashLen;
    for (int32_t i = 0; sameDash && i < state.dashLen; ++i) sameDash = state.dash[i] == known.dash[i];
    // Equal dashes are skipped if the level has confirmed its dash or the element does not state
    // one; an explicit dash on an unconfirmed level is written.
    const bool skipDash = ((known.flags & PDE_GSTATE_DASH) || !(ef & PDE_GSTATE_DASH)) && sameDash;
    if (!skipDash && (!explicitOnly || (ef & PDE_GSTATE_DASH))) {
        begin();
        PEStmWriteByte(stm, '[');
        for (int32_t i = 0; i < state.dashLen; ++i) PEStmWriteFloat(stm, decimals, state.dash[i]);
        PEStmWriteByte(stm, ']');
        PEStmWriteFloat(stm, decimals, state.dashPhase);
        PEStmWriteCString(stm, "d ");
        known.dashPhase = state.dashPhase;
        known.dashLen = state.dashLen;
        for (int32_t i = 0; i < kMaxDash; ++i) known.dash[i] = state.dash[i];
        known.flags |= PDE_GSTATE_DASH;
    }
    if (wrote) EndOperator();
}

void _t_PDEEmitState::EmitColor(bool stroke, const _t_PDEColorSpecPriv& spec, uint32_t elemFlags, bool force) {
    _t_PDEColorSpecPriv& held = stroke ? top->gstate.stroke : top->gstate.fill;
    if (!force && held.Equals(spec)) return;
    _t_PDEColorSpace* space = spec.space.get();
    // Without a colour space no operator can be chosen, so nothing is written and the held colour
    // stays.
    if (!space) return;
    const KEAtom family = FamilyOf(space);
    // The default RGB and gray spaces are written with the device operators, so they need neither
    // a resource name nor cs.
    const bool isDefaultRGB = space == defaultRGB.get();
    const bool isDefaultGray = space == defaultGray.get();
    PEStm stm = out.get();
    EndTextShowIfOpen();

    // rg, g and k choose the space along with the colour, hence device families write no cs here.
    if ((force || space != held.space.get()) && family != kAtomDeviceGray && family != kAtomDeviceRGB &&
        family != kAtomDeviceCMYK && !isDefaultRGB && !isDefaultGray) {
        // Pattern alone is a name the format knows; a pattern space given as anything but a name
        // needs a resource entry.
        const KEAtom name = (family == kAtomPattern && CosObjGetType(space->GetCosObj()) == kCosName)
                                ? kAtomPattern
                                : RequireResourceName(space);
        PEStmWriteNameSpace(stm, name);
        PEStmWriteCString(stm, stroke ? "CS " : "cs ");
    }

    const auto components = [&](int32_t count, int32_t decimals) {
        for (int32_t i = 0; i < count; ++i) PEStmWriteFloat(stm, decimals, spec.components[i]);
    };
    const auto deviceNValues = [&](int32_t count) {
        // A value without its DeviceN record falls back on the components.
        if (!spec.deviceN) return components(count, kDeviceNDecimals);
        const int32_t held = static_cast<int32_t>(spec.deviceN->count);
        for (int32_t i = 0; i < count && i < held; ++i)
            PEStmWriteFloat(stm, kDeviceNDecimals, spec.deviceN->values[i]);
    };

    if (family == kAtomPattern) {
        // A pattern colour without its pattern names nothing to paint with.
        if (!spec.pattern) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        const CosObj dict = PatternDict(spec.pattern->GetCosObj());
        // An uncoloured tiling pattern (PaintType 2, PatternType not 2) takes colour values before
        // its name; others take the name alone. A missing entry counts as 1, that is, a coloured
        // tiling pattern.
        if (IntegerEntry(dict, "PatternType", 1) != 2 && IntegerEntry(dict, "PaintType", 1) == 2) {
            const int32_t count = ComponentCount(space);
            if (space->GetBaseFamily() == kAtomDeviceN)
                deviceNValues(spec.deviceN ? static_cast<int32_t>(spec.deviceN->count) : count);
            else
                components(count, kComponentDecimals);
        }
        PEStmWriteNameSpace(stm, RequireResourceName(spec.pattern.get()));
        PEStmWriteCString(stm, stroke ? "SCN" : "scn");
    } else if (family == kAtomDeviceN) {
        // The record's own count is used and not cut to kMaxComponents, as a DeviceN space may
        // have more colorants.
        deviceNValues(spec.deviceN ? static_cast<int32_t>(spec.deviceN->count) : ComponentCount(space));
        PEStmWriteCString(stm, stroke ? " SCN" : " scn");
    } else if (family == kAtomICCBased || family == kAtomSeparation) {
        components(ComponentCount(space), kComponentDecimals);
        PEStmWriteCString(stm, stroke ? " SCN" : " scn");
    } else {
        const uint32_t spaceBit = stroke ? PDE_GSTATE_STROKE_SPACE : PDE_GSTATE_FILL_SPACE;
        const uint32_t colorBit = stroke ? PDE_GSTATE_STROKE_COLOR : PDE_GSTATE_FILL_COLOR;
        // rg, g or k would replace the caller's space, so sc is used here even for a device
        // family.
        if ((flags & kPDEEmitForm) && explicitOnly && (elemFlags & colorBit) && !(elemFlags & spaceBit)) {
            // The space is the one the form's caller set, unknown here: the
            // values go out as the element's own space counts them.
            components(ComponentCount(space), Decimals());
            PEStmWriteCString(stm, stroke ? "SC" : "sc");
        } else if (family == kAtomDeviceRGB || isDefaultRGB) {
            components(3, kComponentDecimals);
            PEStmWriteCString(stm, stroke ? "RG" : "rg");
        } else if (family == kAtomDeviceGray || isDefaultGray) {
            components(1, kComponentDecimals);
            PEStmWriteCString(stm, stroke ? "G" : "g");
        } else if (family == kAtomDeviceCMYK) {
            components(4, kComponentDecimals);
            PEStmWriteCString(stm, stroke ? "K" : "k");
        } else {
            components(ComponentCount(space), kComponentDecimals);
            PEStmWriteCString(stm, stroke ? "SC" : "sc");
        }
    }
    EndOperator();
    // Only the bits the element states are recorded. A colour written without being stated stays
    // unconfirmed, and a later explicit one of the same value is forced out again.
    top->gstate.flags |= elemFlags & (stroke ? kStrokeBits : kFillBits);
    held = spec;
}

void _t_PDEEmitState::EmitRenderingIntent(const _t_PDEGraphicStatePriv& state) {
    const KEAtom intent = state.renderIntent;
    if (intent == top->gstate.renderIntent) return;
    EndTextShowIfOpen();
    // A missing intent is written as RelativeColorimetric, the default of the format, while the
    // raw value is recorded so that the next comparison matches.
    const KEAtom name = (intent == 0 || intent == kKEAtomNone) ? kAtomRelativeColorimetric : intent;
    PEStmWriteNameSpace(out.get(), name);
    PEStmWriteCString(out.get(), "ri");
    EndOperator();
    top->gstate.renderIntent = intent;
    top->gstate.flags |= PDE_GSTATE_RENDER_INTENT;
}

// Gets a dictionary built from the state in force and next, shared with an equal one the document
// already has, and gives its resource name in name. next may be null, when an element without an
// ExtGState follows one that had it.
_t_PDEExtGState* _t_PDEEmitState::PrepareExtGState(_t_PDEExtGState* next, KEAtom* name) {
    _t_PDEExtGState* inForce = top->gstate.extGState.get();
    const CosObj dict = PDEExtGStateBuildDict(inForce, next, doc);
    _t_PDEDoc* pdeDoc = PDEDocFromCosDoc(doc);
    _t_PDEExtGState* found = pdeDoc->FindOrAddExtGState(dict);
    // A dictionary made here that an equal earlier one stands for is not
    // kept in the document.
    const bool made = !next || !CosObjEqual(dict, next->GetCosObj());
    if (made && !CosObjEqual(found->GetCosObj(), dict) && CosObjIsIndirect(dict)) CosObjDestroy(dict);
    *name = PDEContentNameResource(topContent.get(), found, doc, resources);
    if (*name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return found;
}

void _t_PDEEmitState::EmitExtGState(const _t_PDEGraphicStatePriv& state) {
    _t_PDEExtGState* next = state.extGState.get();
    _t_PDEExtGState* inForce = top->gstate.extGState.get();
    const bool unknown = !(top->gstate.flags & PDE_GSTATE_EXTGSTATE) && (state.flags & PDE_GSTATE_EXTGSTATE);
    if (!unknown && next == inForce) return;
    if (!inForce) {
        if (!next) {
            top->gstate.flags |= PDE_GSTATE_EXTGSTATE;
            return;
        }
    } else if (next && next->EqualsOther(*inForce) &&
               (!next->hasMatrix || (inForce->hasMatrix && MatrixEqual(next->matrix, inForce->matrix)))) {
        // Equal in content and, where next has a matrix, in matrix too: no operator is needed, and
        // the level keeps the object it already holds.
        top->gstate.flags |= PDE_GSTATE_EXTGSTATE;
        return;
    }
    KEAtom name = kKEAtomNone;
    _t_PDEExtGState* found = PrepareExtGState(next, &name);
    bool reopenText = false;
    if (inText) {
        EndTextShow();
        if (found->HasTextKnockout()) {
            // Knockout applies per text object: a new one must start here,
            // which a container inside a text group cannot do.
            if (inGroupContainer) KERaiseFatal(kTextKnockoutInGroup);
            EndText();
            reopenText = true;
        }
    }
    const KEDoubleMatrix ctm = top->ctm;
    // Where the state carries a matrix, gs must run under that matrix: one cm goes to it, and a
    // second comes back after gs. top->ctm stays untouched, as the two changes cancel out.
    const bool ownMatrix = next && next->hasMatrix && !MatrixEqual(next->matrix, ctm);
    if (ownMatrix) EmitMatrixChange(ctm, next->matrix);
    PEStmWriteNameSpace(out.get(), name);
    PEStmWriteCString(out.get(), "gs");
    EndOperator();
    top->gstate.flags |= PDE_GSTATE_EXTGSTATE;
    // The element's own object is recorded, not found, so the next element with the same object
    // returns at the pointer test.
    top->gstate.extGState = state.extGState;
    if (ownMatrix) EmitMatrixChange(next->matrix, ctm);
    if (reopenText) BeginText();
}

// cm multiplies onto the matrix in force, so the operand is to times the inverse of from. From
// scale 2 with offset (10, 10) to scale 2 with offset (30, 10), it is a shift by (10, 0), since 10
// * 2 + 10 = 30. top->ctm is left to the caller.
void _t_PDEEmitState::EmitMatrixChange(const KEDoubleMatrix& from, const KEDoubleMatrix& to) {
    // Only an invertible matrix in force can be left by a further cm.
    const double det = from.a * from.d - from.b * from.c;
    // A determinant that overflowed or is NaN is refused like 0.
    if (!std::isfinite(det) || det == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEDoubleMatrix inverse;
    KEDoubleMatrixInvertB(&inverse, &from);
    KEDoubleMatrix change;
    KEDoubleMatrixConcat(&change, &inverse, &to);
    PEStmWriteMatrix(out.get(), &change, kMatrixDecimals);
    PEStmWriteCString(out.get(), "cm");
    EndOperator();
}

void _t_PDEEmitState::EmitMatrix(_t_PDEElement* elem, bool qAllowed) {
    const KEDoubleMatrix* matrix = elem->GetMatrix();
    const KEDoubleMatrix identity = {1, 0, 0, 1, 0, 0};
    EmitMatrixTo(matrix ? *matrix : identity, qAllowed);
}

// Outside plain mode a placement gets its own q level over the base matrix. From a base of
// identity, matrix A gives q and cm; then B gives Q, q and cm; going back to identity gives just
// Q.
void _t_PDEEmitState::EmitMatrixTo(const KEDoubleMatrix& matrix, bool qAllowed) {
    if (!qAllowed || plainMatrix) {
        // In plain mode the change stays in the current level, without q, and lasts until a
        // further cm or that level's Q.
        if (!MatrixEqual(matrix, top->ctm)) EmitMatrixChange(top->ctm, matrix);
        top->ctm = matrix;
        return;
    }
    if (MatrixEqual(matrix, top->ctm)) return;
    if (!MatrixEqual(baseMatrix, top->ctm)) {
        if (matrixLevel) {
            PopState(true);
            ResetMatrixBase();
            matrixLevel = 0;
            if (!MatrixEqual(matrix, top->ctm)) {
                PushState(true);
                matrixLevel = 1;
                EmitMatrixChange(top->ctm, matrix);
            }
        } else {
            // The matrix moved without a matrix level, so there is none to close and the change is
            // made relative to the matrix in force.
            EmitMatrixChange(top->ctm, matrix);
        }
    } else {
        if (!matrixLevel) {
            PushState(true);
            matrixLevel = 1;
        }
        EmitMatrixChange(top->ctm, matrix);
    }
    top->ctm = matrix;
}

void _t_PDEEmitState::SetPlainMatrixMode(bool on) {
    if (on && matrixLevel) {
        // A q level may not be closed inside a text object.
        EndTextIfOpen();
        PopState(true);
        matrixLevel = 0;
    }
    plainMatrix = on ? 1 : 0;
}

void _t_PDEEmitState::ResetMatrixBase() {
    baseMatrix = top->ctm;
    baseMatrixSet = 1;
}

bool _t_PDEEmitState::GStateNeedsReset(_t_PDEElement* elem) {
    uint32_t elemFlags = 0;
    switch (elem->GetType()) {
        case kPDEPath:
        case kPDEImage:
        case kPDEForm:
        case kPDEPS:
        case kPDEShading: {
            auto* graphic = static_cast<_t_PDEGraphicElement*>(elem);
            // Elements without a graphics state, and types not listed, keep 0, so any parameter
            // the level has set asks for a reset.
            if (graphic->gstate) elemFlags = graphic->gstate->flags;
            break;
        }
        default: break;
    }
    // If the level has set line width and dash and the element states just the width, the dash bit
    // is left and the answer is true.
    return (top->gstate.flags & ~elemFlags) != 0;
}

bool _t_PDEEmitState::RunNeedsReset(_t_PDETextItem* run) {
    const uint32_t textFlags = run->TextState().flags;
    const uint32_t stateFlags = run->gstate ? run->gstate->flags : 0;
    // The text state counts here too, and leftovers in either set ask for a reset. A run without a
    // graphics state states nothing.
    return (top->textState.flags & ~textFlags) != 0 || (top->gstate.flags & ~stateFlags) != 0;
}
