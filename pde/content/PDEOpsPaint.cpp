// Path painting (S s f F f* B B* b b* n) and clipping (W W*): the path the
// construction operators collected becomes a path element of the current
// content, a path of the current clip, or both, and the buffer is emptied.
// A stroke that starts exactly where the previous stroke ended may be
// appended to that stroke's element instead of making a new one; the clip is
// copied only when something already refers to it.
#include <cstring>

#include "pde/PDEPath.h"
#include "pde/content/PDEOperators.h"
#include "support/KEMatrix.h"
#include "support/KEMem.h"

namespace {

constexpr uint32_t kMoveBytes = 3 * sizeof(float);
constexpr uint64_t kKeptCapacity = 1024;
constexpr PDEPathPaintOp kPaintNone = 0;
constexpr PDEPathPaintOp kPaintStroke = 1;
constexpr PDEPathPaintOp kPaintFill = 2;
constexpr PDEPathPaintOp kPaintEOFill = 4;
// Round caps and round joins: the only line style under which joining two
// strokes at a common point paints exactly what the two strokes paint.
constexpr int32_t kRound = 1;

// The records of the reader's path buffer, walked from the first: the code
// of the last one (7 when there is none) and whether any closes a subpath.
// The buffer holds only records the construction operators wrote.
struct PathSummary {
    uint32_t lastCode = 7;
    bool closes = false;
};

PathSummary Summarize(const float* data, uint64_t used) noexcept {
    PathSummary summary;
    const uint64_t count = used / sizeof(float);
    for (uint64_t at = 0; at < count;) {
        const uint32_t code = static_cast<uint32_t>(data[at]);
        if (code >= kPDEPathOpCount) break;
        summary.lastCode = code;
        summary.closes = summary.closes || code == kPDEClosePath;
        at += 1 + kPDEPathOperands[code];
    }
    return summary;
}

// Whether the new stroke in the buffer continues `candidate` and can be
// appended to it without changing what is painted. The two strokes must be
// drawn alike (same line parameters, matrix and no ExtGState, since
// transparency or blending would paint the overlap twice when separate),
// with round caps and joins, and the buffer must start with a move to the
// candidate's end point.
bool ContinuesStroke(const _t_PDEState& state, const _t_PDEPath& candidate) {
    const _t_PDEGraphicStatePriv& now = state.current->gstate;
    const PDEGraphicStateRC* then = candidate.gstate.get();
    if (!then || now.lineCap != kRound || now.lineJoin != kRound) return false;
    if (now.extGState || then->extGState) return false;
    if (then->lineWidth != now.lineWidth || then->lineCap != now.lineCap || then->lineJoin != now.lineJoin ||
        then->miterLimit != now.miterLimit || then->flatness != now.flatness)
        return false;
    if (!KEDoubleMatrixEqual(&candidate.matrix, &state.current->ctm)) return false;
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    if (candidate.GetData(&begin, &end) < 2 * sizeof(float)) return false;
    float last[2];
    std::memcpy(last, end - sizeof(last), sizeof(last));
    if (state.pathUsed < kMoveBytes) return false;
    const float* first = state.pathData;
    return first[0] == static_cast<float>(kPDEMoveTo) && first[1] == last[0] && first[2] == last[1];
}

// The paint operation, an optional closing segment, and whether the
// operator may extend the previous stroke.
void Paint(_t_PDEState* state, PDEPathPaintOp op, bool close, bool keepLastPath) {
    if (!keepLastPath) state->lastPath = PDECountedPointer<_t_PDEElement>();
    // Closing nothing would paint a path of a lone close: an empty path
    // stays empty, and a pending W or W* keeps waiting.
    if (close && state->pathUsed) state->ClosePath();
    state->SetDrawn();
    state->PaintPath(op);
}

}  // namespace

void PDEPaintOpStroke(_t_PDEState* state) { Paint(state, kPaintStroke, false, true); }
void PDEPaintOpCloseStroke(_t_PDEState* state) { Paint(state, kPaintStroke, true, true); }
void PDEPaintOpFill(_t_PDEState* state) { Paint(state, kPaintFill, false, false); }
void PDEPaintOpCloseFill(_t_PDEState* state) { Paint(state, kPaintFill, true, false); }
void PDEPaintOpEOFill(_t_PDEState* state) { Paint(state, kPaintEOFill, false, false); }
void PDEPaintOpFillStroke(_t_PDEState* state) { Paint(state, kPaintFill | kPaintStroke, false, false); }
void PDEPaintOpEOFillStroke(_t_PDEState* state) { Paint(state, kPaintEOFill | kPaintStroke, false, false); }
void PDEPaintOpCloseFillStroke(_t_PDEState* state) { Paint(state, kPaintFill | kPaintStroke, true, false); }
void PDEPaintOpCloseEOFillStroke(_t_PDEState* state) { Paint(state, kPaintEOFill | kPaintStroke, true, false); }

// "n" paints nothing; it counts as drawing only when it does not just end a
// clipping path.
void PDEPaintOpEndPath(_t_PDEState* state) {
    state->lastPath = PDECountedPointer<_t_PDEElement>();
    if (state->current->pendingClipOp == 0) state->SetDrawn();
    state->PaintPath(kPaintNone);
}

// W and W* only mark the next painted path as a clipping path.
void PDEPaintOpClip(_t_PDEState* state) {
    state->lastPath = PDECountedPointer<_t_PDEElement>();
    state->current->pendingClipOp = kPaintFill;
}

void PDEPaintOpEOClip(_t_PDEState* state) {
    state->lastPath = PDECountedPointer<_t_PDEElement>();
    state->current->pendingClipOp = kPaintEOFill;
}

namespace {

void PaintPathSteps(_t_PDEState* state, PDEPathPaintOp op) {
    FullStateRec* rec = state->current;
    const uint32_t clipOp = rec->pendingClipOp;
    PDECountedPointer<_t_PDEElement> painted;

    _t_PDEPath* candidate = nullptr;
    if (op == kPaintStroke && clipOp == 0 && rec->gstate.dashLen == 0 && state->lastPath &&
        state->lastPath->GetType() == kPDEPath)
        candidate = static_cast<_t_PDEPath*>(state->lastPath.get());
    if (candidate && ContinuesStroke(*state, *candidate)) {
        // A continuation that closes a subpath keeps its move, which the
        // close returns to; under round caps and joins the extra subpath
        // start paints the same.
        const uint32_t skip = Summarize(state->pathData, state->pathUsed).closes ? 0 : kMoveBytes;
        const uint32_t length = static_cast<uint32_t>(state->pathUsed) - skip;
        candidate->AppendData(reinterpret_cast<const uint8_t*>(state->pathData) + skip, length);
        painted = state->lastPath;
    } else {
        PDECountedPointer<_t_PDEPath> path =
            PDEMakeCounted<_t_PDEPath>(state->pathData, static_cast<uint32_t>(state->pathUsed));
        path->SetMatrix(&rec->ctm);
        painted = PDECountedPointer<_t_PDEElement>(path.get());
        if (op != kPaintNone || clipOp == 0) {
            path->SetGState(&rec->gstate);
            path->SetPaintOp(op);
            state->AttachClip(path.get());
            state->AddElement(painted);
            state->pendingKind = 0;
        }
    }
    if (clipOp == 0) {
        const bool extendable = op == kPaintStroke && rec->gstate.dashLen == 0 &&
                                state->lastPathOp != kPDERect && state->lastPathOp != kPDEClosePath;
        state->lastPath = extendable ? painted : PDECountedPointer<_t_PDEElement>();
        return;
    }
    // The clip gets its own copy of a path that also went to the content.
    PDECountedPointer<_t_PDEElement> clipPath = painted;
    if (op != kPaintNone) painted->Copy(&clipPath, 1);
    static_cast<_t_PDEPath*>(clipPath.get())->SetPaintOp(clipOp);
    if (state->pendingKind != 1) state->MakeClipPrivate();
    state->current->clip->InsertElem(0x7ffffffe, clipPath);
    state->pendingKind = 1;
    state->lastPath = PDECountedPointer<_t_PDEElement>();
}

}  // namespace

void _t_PDEState::PaintPath(PDEPathPaintOp op) {
    if (lastPathOp == kPDEMoveTo && pathUsed > kMoveBytes) {
        // A move at the end starts nothing that is painted. What decides
        // whether a later stroke may continue this one is the record now
        // last: after a rectangle or a close, the current point is not the
        // last coordinates written.
        pathUsed -= kMoveBytes;
        lastPathOp = Summarize(pathData, pathUsed).lastCode;
    } else if (pathUsed == 0) {
        return;  // nothing to paint: a pending W or W* waits for a path
    }
    KEErrorCode raised = 0;
    try {
        raised = KECatchRaise([&] { PaintPathSteps(this, op); });
    } catch (...) {
        ResetPath();
        throw;
    }
    ResetPath();
    if (raised) KERaiseFatal(raised);
}

void _t_PDEState::ResetPath() noexcept {
    current->pendingClipOp = 0;
    if (pathData && pathCapacity > kKeptCapacity) {
        // Shrinking may be refused; the larger buffer then stays.
        if (void* smaller = KEMemRealloc(pathData, kKeptCapacity)) {
            pathData = static_cast<float*>(smaller);
            pathCapacity = kKeptCapacity;
        }
    }
    pathUsed = 0;
    lastPathOp = 7;
}
