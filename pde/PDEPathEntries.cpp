// Entries on paths.
#include "pde/PDEPath.h"
#include "pde/PDFEditHFT.h"

namespace {

// Capacity of a new path, in bytes.
constexpr uint32_t kNewPathCapacity = 320;

// Every entry below reaches the path through this check, so a handle of another type raises before
// a field is touched.
_t_PDEPath* CheckPath(const void* obj) { return PDECheckAs<_t_PDEPath>(obj, kPDEPath); }

PDEPathPaintOp PDEPathGetPaintOp(PDEPath path) { return CheckPath(path)->paintOp; }

void PDEPathSetPaintOp(PDEPath path, PDEPathPaintOp op) { CheckPath(path)->SetPaintOp(op); }

// The null data reserves 320 bytes without adding segments. The caller owns the one reference
// returned.
PDEPath PDEPathCreate(void) { return PDENewObject<_t_PDEPath>(nullptr, kNewPathCapacity); }

void PDEPathAddSegment(PDEPath path, PDEPathOp op, float x1, float y1, float x2, float y2, float x3, float y3) {
    CheckPath(path)->AddSegment(op, x1, y1, x2, y2, x3, y3);
}

// The length counts bytes although data points to floats: a LineTo of three floats needs 12.
void PDEPathSetData(PDEPath path, const float* data, uint32_t length) { CheckPath(path)->SetData(data, length); }

}  // namespace

void PDEServePathEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEPathGetPaintOp, PDEPathGetPaintOp);
    PDE_SERVE_WRITE(procs, PDEPathSetPaintOp, PDEPathSetPaintOp);
    PDE_SERVE_WRITE(procs, PDEPathCreate, PDEPathCreate);
    PDE_SERVE_WRITE(procs, PDEPathAddSegment, PDEPathAddSegment);
    // Both segment entries lead to the same function.
    PDE_SERVE_WRITE(procs, PDEPathAddSegmentAlt, PDEPathAddSegment);
    PDE_SERVE_WRITE(procs, PDEPathSetData, PDEPathSetData);
}
