// Path construction (m l c v y re h): each operator appends one record to
// the reader's path buffer, a flat array of floats laid out as a path
// element's segments (the op code, then its coordinates in content order),
// so that painting hands the buffer to the element as it stands. The buffer
// belongs to the reader, not to a state record: q and Q leave it alone.
#include <cstring>
#include <limits>

#include "pde/content/PDEOperators.h"
#include "support/KEMem.h"

namespace {

// Too few operands for a path-construction operator.
constexpr KEErrorCode kErrPathOperands = static_cast<KEErrorCode>(0x4010000F);

constexpr uint64_t kFirstStep = 1024;

// Pops n numbers (the last operand first) into out in content order, each
// narrowed to single precision. The count is checked before anything is
// popped.
void PopCoordinates(_t_PDEState* state, float* out, uint32_t n) {
    if (state->operands.Count() < n) KERaiseFatal(kErrPathOperands);
    for (uint32_t i = n; i-- > 0;) {
        const double value = state->operands.PopNumber();
        constexpr double kMax = std::numeric_limits<float>::max();
        out[i] = value > kMax    ? std::numeric_limits<float>::infinity()
                 : value < -kMax ? -std::numeric_limits<float>::infinity()
                                 : static_cast<float>(value);
    }
}

// Appends {code, values...} to the buffer and makes code the last op. A
// move or a rectangle replaces a move just before it: only the later one
// can start anything.
void AppendRecord(_t_PDEState* state, uint32_t code, const float* values, uint32_t n) {
    constexpr uint32_t kMoveBytes = 3 * sizeof(float);
    if ((code == kPDEMoveTo || code == kPDERect) && state->lastPathOp == kPDEMoveTo && state->pathUsed >= kMoveBytes)
        state->pathUsed -= kMoveBytes;
    state->lastPathOp = code;
    const uint32_t bytes = (n + 1) * static_cast<uint32_t>(sizeof(float));
    state->ReservePath(bytes);
    float* at = state->pathData + state->pathUsed / sizeof(float);
    at[0] = static_cast<float>(code);
    if (n) std::memcpy(at + 1, values, n * sizeof(float));
    state->pathUsed += bytes;
}

void OpMoveTo(_t_PDEState* state) { state->AddPathPoint(kPDEMoveTo); }
void OpLineTo(_t_PDEState* state) { state->AddPathPoint(kPDELineTo); }
void OpCurveTo(_t_PDEState* state) { state->AddCurve(); }
void OpCurveToV(_t_PDEState* state) { state->AddPathPoints2(kPDECurveToV); }
void OpCurveToY(_t_PDEState* state) { state->AddPathPoints2(kPDECurveToY); }
void OpRect(_t_PDEState* state) { state->AddPathPoints2(kPDERect); }
void OpClosePath(_t_PDEState* state) { state->ClosePath(); }

}  // namespace

// Grows by 1024 bytes while the buffer is small, then by the smallest power
// of two (2048 at least) above a quarter of its size: few reallocations for
// long paths. The path element takes a 32-bit length, so the buffer stops
// there.
void _t_PDEState::ReservePath(uint32_t bytes) {
    if (pathUsed + bytes <= pathCapacity) return;
    const uint64_t quarter = pathCapacity / 4;
    uint64_t step = kFirstStep;
    if (quarter >= kFirstStep) {
        step = 2048;
        while (step <= quarter) step *= 2;
    }
    uint64_t wanted = pathCapacity + step;
    if (wanted < pathUsed + bytes) wanted = pathUsed + bytes;
    if (wanted > std::numeric_limits<uint32_t>::max()) KERaiseFatal(KE_ERR_NO_MEMORY);
    pathData = static_cast<float*>(KEMemReallocOrRaise(pathData, static_cast<size_t>(wanted)));
    pathCapacity = wanted;
}

void _t_PDEState::AddPathPoint(uint32_t code) {
    float values[2];
    PopCoordinates(this, values, 2);
    AppendRecord(this, code, values, 2);
}

void _t_PDEState::AddPathPoints2(uint32_t code) {
    float values[4];
    PopCoordinates(this, values, 4);
    AppendRecord(this, code, values, 4);
}

void _t_PDEState::AddCurve() {
    float values[6];
    PopCoordinates(this, values, 6);
    AppendRecord(this, kPDECurveTo, values, 6);
}

// No current point is required: the record goes in as it is.
void _t_PDEState::ClosePath() { AppendRecord(this, kPDEClosePath, nullptr, 0); }

// Defined here for both path files: construction here, painting and
// clipping in PDEOpsPaint.cpp.
void PDEPaintOpStroke(_t_PDEState* state);
void PDEPaintOpCloseStroke(_t_PDEState* state);
void PDEPaintOpFill(_t_PDEState* state);
void PDEPaintOpCloseFill(_t_PDEState* state);
void PDEPaintOpEOFill(_t_PDEState* state);
void PDEPaintOpFillStroke(_t_PDEState* state);
void PDEPaintOpEOFillStroke(_t_PDEState* state);
void PDEPaintOpCloseFillStroke(_t_PDEState* state);
void PDEPaintOpCloseEOFillStroke(_t_PDEState* state);
void PDEPaintOpEndPath(_t_PDEState* state);
void PDEPaintOpClip(_t_PDEState* state);
void PDEPaintOpEOClip(_t_PDEState* state);

const PDEOperatorEntry kPDEPathOperators[] = {
    {"m", OpMoveTo},
    {"l", OpLineTo},
    {"c", OpCurveTo},
    {"v", OpCurveToV},
    {"y", OpCurveToY},
    {"h", OpClosePath},
    {"re", OpRect},
    {"S", PDEPaintOpStroke},
    {"s", PDEPaintOpCloseStroke},
    {"f", PDEPaintOpFill},
    {"F", PDEPaintOpCloseFill},
    {"f*", PDEPaintOpEOFill},
    {"B", PDEPaintOpFillStroke},
    {"B*", PDEPaintOpEOFillStroke},
    {"b", PDEPaintOpCloseFillStroke},
    {"b*", PDEPaintOpCloseEOFillStroke},
    {"n", PDEPaintOpEndPath},
    {"W", PDEPaintOpClip},
    {"W*", PDEPaintOpEOClip},
};
const size_t kPDEPathOperatorCount = sizeof(kPDEPathOperators) / sizeof(kPDEPathOperators[0]);
