// Paths in written streams: the graphics state and matrix they need, their
// construction operators, and the painting operator. A path that does not
// start at the origin may be written relative to its first point inside
// its own "q 1 0 0 1 x y cm ... Q", which keeps the coordinates short and
// exact; clip paths are always written with absolute coordinates.
#include <cmath>
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEPath.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint32_t kOpMoveTo = 0;
constexpr uint32_t kOpRect = 5;
// Fewest decimal places of path coordinates.
constexpr int32_t kPathDecimals = 4;

constexpr const char* kConstruction[kPDEPathOpCount] = {"m", "l", "c", "v", "y", "re", "h"};

// The painting operator of a paint-op word.
const char* PaintOperator(PDEPathPaintOp op) noexcept {
    const bool stroke = (op & 0x1) != 0;
    if (stroke && (op & 0x4)) return "B*";
    if (stroke && (op & 0x2)) return "B";
    if (stroke) return "S";
    if (op & 0x4) return "f*";
    if (op & 0x2) return "f";
    return "n";
}

}  // namespace

void _t_PDEEmitState::EmitPath(_t_PDEPath* path) {
    if (!path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    if (path->GetData(&begin, &end) == 0) return;
    const PDEPathPaintOp op = path->paintOp;
    const bool fills = (op & 0x6) != 0;
    const bool strokes = (op & 0x1) != 0;
    const uint32_t mode = fills ? (strokes ? 3 : 1) : (strokes ? 2 : 0);
    if (path->gstate) EmitGState(*path->gstate, mode);
    EmitMatrix(path, true);
    const bool relative = !(content && (content->options & 0x1));
    const bool opened = EmitPathSegments(path, relative);
    PEStmWriteCString(out.get(), PaintOperator(op));
    EndOperator();
    if (opened) {
        PEStmWriteByte(out.get(), 'Q');
        EndOperator();
    }
}

bool _t_PDEEmitState::EmitPathSegments(_t_PDEPath* path, bool relative) {
    if (!path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint8_t* data = nullptr;
    const uint8_t* end = nullptr;
    const uint32_t used = path->GetData(&data, &end);
    // Checked whole before anything is written, so that a refused path
    // leaves no part of itself in the stream.
    bool firstSeen = false;
    float x0 = 0;
    float y0 = 0;
    PDEPathWalkSegments(data, used, [&](uint32_t op, const float* v, uint32_t) {
        // Nothing in a content stream stands for an infinity or NaN.
        for (uint32_t i = 0; i < kPDEPathOperands[op]; ++i)
            if (!std::isfinite(v[i])) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (firstSeen) return;
        firstSeen = true;
        if (op == kOpMoveTo) {
            x0 = v[0];
            y0 = v[1];
        }
    });
    const int32_t decimals = Decimals() > kPathDecimals ? Decimals() : kPathDecimals;
    PEStm stm = out.get();
    bool opened = relative && (x0 != 0 || y0 != 0);
    // Points far apart at the ends of the float range may have no finite
    // difference: such a path is written with absolute coordinates.
    if (opened)
        PDEPathWalkSegments(data, used, [&](uint32_t op, const float* v, uint32_t) {
            const uint32_t count = op == kOpRect ? 2 : kPDEPathOperands[op];
            for (uint32_t i = 0; i < count; i += 2)
                if (!std::isfinite(v[i] - x0) || !std::isfinite(v[i + 1] - y0)) opened = false;
        });
    if (opened) {
        PEStmWriteCString(stm, "q 1 0 0 1 ");
        PEStmWriteFloat(stm, decimals, x0);
        PEStmWriteFloat(stm, decimals, y0);
        PEStmWriteCString(stm, "cm");
        EndOperator();
    } else {
        x0 = 0;
        y0 = 0;
    }
    PDEPathWalkSegments(data, used, [&](uint32_t op, const float* v, uint32_t) {
        uint32_t points = 0;
        switch (op) {
            case 0:
            case 1: points = 1; break;
            case 2: points = 3; break;
            case 3:
            case 4: points = 2; break;
            case kOpRect:
                PEStmWriteFloat(stm, decimals, v[0] - x0);
                PEStmWriteFloat(stm, decimals, v[1] - y0);
                PEStmWriteFloat(stm, decimals, v[2]);
                PEStmWriteFloat(stm, decimals, v[3]);
                break;
            default: break;
        }
        for (uint32_t i = 0; i < points; ++i) {
            PEStmWriteFloat(stm, decimals, v[2 * i] - x0);
            PEStmWriteFloat(stm, decimals, v[2 * i + 1] - y0);
        }
        PEStmWriteCString(stm, kConstruction[op]);
        EndOperator();
    });
    return opened;
}
