// The reader's graphics-state operators: q and Q save and restore the
// state, cm changes the transformation matrix, and w, J, j, M, d, ri, i and
// gs set single attributes. They add no element; every element read later
// takes its matrix and graphics state from what they leave in the current
// state record, with the flag of each attribute that the content set.
#include <cmath>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pde/PDEExtGState.h"
#include "pde/content/PDEOperators.h"
#include "support/KEAtom.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

constexpr KEAtom kAtomExtGState = 695;
constexpr KEAtom kAtomSMask = 1868;

constexpr KEErrorCode kBadDash = 0x20070012;
constexpr KEErrorCode kUnbalancedRestore = 0x2007000B;
constexpr KEErrorCode kTooDeep = 0x40000004;
constexpr KEErrorCode kNoSuchEntry = 0x2001000E;
constexpr KEErrorCode kNoSuchEntryOverState = 0x40010017;

constexpr uint32_t kMaxDash = 11;

// Every attribute operator breaks the chain of strokes that could merge.
_t_PDEGraphicStatePriv& Begin(_t_PDEState* state) {
    state->lastPath.Reset();
    return state->current->gstate;
}

bool IsIdentity(const KEDoubleMatrix& m) noexcept {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.h == 0 && m.v == 0;
}

void OpSave(_t_PDEState* state) {
    state->lastPath.Reset();
    state->SetDrawn();
    // Each level copies a whole state record: hostile content nesting q
    // without end would otherwise take memory without bound.
    if (state->records.size() > kPDEParseMaxSaveDepth) KERaiseFatal(kTooDeep);
    state->records.reserve(state->records.size() + 1);
    FullStateRec* copy = new FullStateRec(*state->current);
    state->records.push_back(copy);  // capacity reserved: cannot fail
    state->current = copy;
    state->pendingKind = 0;
}

void OpRestore(_t_PDEState* state) {
    state->lastPath.Reset();
    state->qSinceBT = 1;
    state->SetDrawn();
    if (state->records.size() <= 1) KERaiseFatal(kUnbalancedRestore);
    FullStateRec* top = state->records.back();
    state->records.pop_back();
    delete top;
    state->current = state->records.back();
    state->pendingKind = 0;
}

void OpConcat(_t_PDEState* state) {
    state->lastPath.Reset();
    KEDoubleMatrix m;
    m.v = state->operands.PopNumber();
    m.h = state->operands.PopNumber();
    m.d = state->operands.PopNumber();
    m.c = state->operands.PopNumber();
    m.b = state->operands.PopNumber();
    m.a = state->operands.PopNumber();
    FullStateRec* rec = state->current;
    const KEDoubleMatrix oldCtm = rec->ctm;
    KEDoubleMatrix ctm;
    KEDoubleMatrixConcat(&ctm, &oldCtm, &m);
    rec->ctm = ctm;
    if (state->inTextObject) {
        // The stored text matrix is the text-space matrix followed by the
        // CTM. Text shown from now on must use the text-space matrix
        // followed by the new CTM, so the old CTM is taken off the end and
        // the new one put on: text = text x inverse(old) x new. With a
        // singular old CTM nothing can be taken off; m is put in front.
        KEDoubleMatrix updated;
        const double det = oldCtm.a * oldCtm.d - oldCtm.b * oldCtm.c;
        if (det != 0 && std::isfinite(det)) {
            KEDoubleMatrix inverse;
            KEDoubleMatrixInvert(&inverse, &oldCtm);
            KEDoubleMatrix textSpace;
            KEDoubleMatrixConcat(&textSpace, &inverse, &rec->textMatrix);
            KEDoubleMatrixConcat(&updated, &ctm, &textSpace);
        } else {
            KEDoubleMatrixConcat(&updated, &rec->textMatrix, &m);
        }
        rec->textMatrix = updated;
    }
}

void OpLineWidth(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    const float width = KEConvDoubleToFloatClamp(state->operands.PopNumber());
    FullStateRec* rec = state->current;
    // A text object keeps the width as given, for the end of the object.
    if (state->inTextObject) rec->unscaledLineWidth = width;
    if (state->inTextObject && !IsIdentity(rec->ctm)) {
        // A text object draws its strokes in text space under the CTM: the
        // width is stored scaled by the CTM's area factor, which a rotation
        // leaves at 1.
        const KEDoubleMatrix& m = rec->ctm;
        const double scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
        gs.lineWidth = KEConvDoubleToFloatClamp(static_cast<double>(width) * scale);
    } else {
        gs.lineWidth = width;
    }
    gs.flags |= PDE_GSTATE_LINE_WIDTH;
}

void OpLineCap(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    gs.lineCap = state->operands.PopInt32();
    gs.flags |= PDE_GSTATE_LINE_CAP;
}

void OpLineJoin(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    gs.lineJoin = state->operands.PopInt32();
    gs.flags |= PDE_GSTATE_LINE_JOIN;
}

void OpMiterLimit(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    gs.miterLimit = KEConvDoubleToFloatClamp(state->operands.PopNumber());
    gs.flags |= PDE_GSTATE_MITER_LIMIT;
}

void OpFlatness(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    gs.flatness = KEConvDoubleToFloatClamp(state->operands.PopNumber());
    gs.flags |= PDE_GSTATE_FLATNESS;
}

void OpRenderIntent(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    KE_basic_string<char> name;
    state->operands.PopName(&name);
    gs.renderIntent = KEAtomFromString(name.c_str());
    gs.flags |= PDE_GSTATE_RENDER_INTENT;
}

// [array] phase d. An empty array is a solid line; more than eleven
// values, a negative value or only zeros is malformed.
void OpDash(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    gs.dashPhase = KEConvDoubleToFloatClamp(state->operands.PopNumber());
    const CosObj array = state->operands.PopArray();
    const int32_t count = CosArrayLength(array);
    if (count < 0 || static_cast<uint32_t>(count) > kMaxDash) KERaiseFatal(kBadDash);
    gs.dashLen = count;
    bool allZero = true;
    for (int32_t i = 0; i < count; ++i) {
        const float value = CosFloatValue32(CosArrayGet(array, i));
        gs.dash[i] = value;
        if (!(value >= 0)) KERaiseFatal(kBadDash);
        if (value != 0) allZero = false;
    }
    if (count != 0 && allZero) KERaiseFatal(kBadDash);
    gs.flags |= PDE_GSTATE_DASH;
}

// /Name gs: the ExtGState resource of that name, combined with the one in
// effect; one with a soft mask remembers the CTM it was set under.
void OpExtGState(_t_PDEState* state) {
    _t_PDEGraphicStatePriv& gs = Begin(state);
    KE_basic_string<char> name;
    state->operands.PopName(&name);
    // Without resources or their ExtGState dictionary the Cos layer raises
    // for the missing dictionary.
    const CosObj dicts = CosDictGet(state->resources, kAtomExtGState);
    const CosObj dict = CosDictGetByString(dicts, name.c_str());
    if (CosObjGetType(dict) != kCosDict) KERaiseFatal(gs.extGState ? kNoSuchEntryOverState : kNoSuchEntry);
    FullStateRec* rec = state->current;
    PDECountedPointer<_t_PDEExtGState> next;
    if (gs.extGState) {
        PDEExtGStateCopyToDoc(&next, gs.extGState.get(), dict, &rec->ctm);
    } else {
        PDEExtGStateAcquireFromCosObj(&next, &dict, &rec->ctm);
    }
    if (CosDictKnown(next->GetCosObj(), kAtomSMask)) {
        gs.flags |= PDE_GSTATE_SOFT_MASK_MATRIX;
        gs.softMaskMatrix = rec->ctm;
    }
    gs.extGState = std::move(next);
    gs.flags |= PDE_GSTATE_EXTGSTATE;
}

}  // namespace

const PDEOperatorEntry kPDEGStateOperators[] = {
    {"q", OpSave},       {"Q", OpRestore},     {"cm", OpConcat},     {"w", OpLineWidth},
    {"J", OpLineCap},    {"j", OpLineJoin},    {"M", OpMiterLimit},  {"d", OpDash},
    {"ri", OpRenderIntent}, {"i", OpFlatness}, {"gs", OpExtGState},
};
const size_t kPDEGStateOperatorCount = sizeof(kPDEGStateOperators) / sizeof(kPDEGStateOperators[0]);
