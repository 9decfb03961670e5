// Text-state, text-positioning and glyph-metric operators: they change only
// the reader's current state record (or the content's glyph metrics) and
// add no element. None of them flushes the pending element or ends a stroke
// that a later stroke may continue.
#include <cmath>
#include <limits>

#include "pde/content/PDEOperators.h"
#include "support/KEMatrix.h"

namespace {

// A number as a float field keeps it: beyond the float range it becomes an
// infinity of its sign (no clamping, no validation).
float NarrowToFloat(double value) noexcept {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

void OpTc(_t_PDEState* state) {
    const float value = NarrowToFloat(state->operands.PopNumber());
    state->current->textState.charSpacing = value;
    state->current->textState.flags |= kPDETextSetCharSpacing;
}

void OpTw(_t_PDEState* state) {
    const float value = NarrowToFloat(state->operands.PopNumber());
    state->current->textState.wordSpacing = value;
    state->current->textState.flags |= kPDETextSetWordSpacing;
}

// The horizontal scaling as given, 0 included.
void OpTz(_t_PDEState* state) {
    const float value = NarrowToFloat(state->operands.PopNumber());
    state->current->textState.hScale = value;
    state->current->textState.flags |= kPDETextSetHScale;
}

void OpTs(_t_PDEState* state) {
    const float value = NarrowToFloat(state->operands.PopNumber());
    state->current->textState.textRise = value;
    state->current->textState.flags |= kPDETextSetRise;
}

// Reals round half away from zero; a value beyond 32 bits raises. Modes
// past 7 are kept as they are: the text-showing operators decide.
void OpTr(_t_PDEState* state) {
    const int32_t mode = state->operands.PopInt32();
    state->current->textState.renderMode = mode;
    state->current->textState.flags |= kPDETextSetRenderMode;
}

// The leading is kept negated: it is what T* adds to the line start's y.
void OpTL(_t_PDEState* state) { state->current->leading = -state->operands.PopNumber(); }

void MoveLineStart(FullStateRec* rec, double tx, double ty) noexcept {
    rec->lineStart.h += tx;
    rec->lineStart.v += ty;
    rec->positionInLine = {0, 0};
    rec->pendingTJ = 0;
}

void OpTd(_t_PDEState* state) {
    const double ty = state->operands.PopNumber();
    const double tx = state->operands.PopNumber();
    MoveLineStart(state->current, tx, ty);
}

void OpTD(_t_PDEState* state) {
    const double ty = state->operands.PopNumber();
    const double tx = state->operands.PopNumber();
    state->current->leading = ty;
    MoveLineStart(state->current, tx, ty);
}

void OpTStar(_t_PDEState* state) { MoveLineStart(state->current, 0, state->current->leading); }

// The operand matrix is applied first, then the CTM in effect now.
void OpTm(_t_PDEState* state) {
    double m[6];
    for (int i = 5; i >= 0; --i) m[i] = state->operands.PopNumber();
    FullStateRec* rec = state->current;
    const KEDoubleMatrix operand = {m[0], m[1], m[2], m[3], m[4], m[5]};
    KEDoubleMatrix product;
    KEDoubleMatrixConcat(&product, &rec->ctm, &operand);
    rec->textMatrix = product;
    rec->lineStart = {0, 0};
    rec->positionInLine = {0, 0};
    rec->pendingTJ = 0;
}

// Glyph metrics of a glyph procedure, kept in the content's attributes: d0
// the width (bit 2), d1 the width and the glyph box (bit 1). Each writes
// only its own values; the bits accumulate.
constexpr uint32_t kAttrCacheDevice = 0x1;
constexpr uint32_t kAttrCharWidth = 0x2;

void SetGlyphMetrics(_t_PDEState* state, uint32_t count, uint32_t flag) {
    double values[6];
    for (uint32_t i = count; i-- > 0;) values[i] = state->operands.PopNumber();
    PDEContentAttrs& attrs = state->content->attrs;
    for (uint32_t i = 0; i < count; ++i) attrs.cacheDevice[i] = NarrowToFloat(values[i]);
    attrs.flags |= flag;
    state->pendingKind = 0;
}

void OpD0(_t_PDEState* state) { SetGlyphMetrics(state, 2, kAttrCharWidth); }
void OpD1(_t_PDEState* state) { SetGlyphMetrics(state, 6, kAttrCacheDevice); }

}  // namespace

const PDEOperatorEntry kPDETextStateOperators[] = {
    {"T*", OpTStar}, {"Tc", OpTc}, {"Tw", OpTw}, {"Tz", OpTz}, {"TL", OpTL}, {"Ts", OpTs},
    {"Tr", OpTr},    {"Td", OpTd}, {"TD", OpTD}, {"Tm", OpTm}, {"d0", OpD0}, {"d1", OpD1},
};
const size_t kPDETextStateOperatorCount = sizeof(kPDETextStateOperators) / sizeof(kPDETextStateOperators[0]);
