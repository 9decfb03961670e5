/*
 * Stores a path as one growable byte buffer of floats, and answers for its bounding box, its
 * copies and its dump from that buffer. Every edit goes through the appending or replacing
 * methods, which keep used no greater than capacity and reset the cached bbox. GetBBox later
 * rebuilds the box by walking the segments, padding for the stroke and applying the matrix.
 * Malformed data is found by PDEPathWalkSegments when the box or a dump is asked for, not when
 * bytes are stored.
 */
#include "pde/PDEPath.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "cos/CosHandle.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "support/KEMem.h"
#include "support/KESafeString.h"

// Indexed by op code, and shared by the writer (AddSegment) and the reader (PDEPathWalkSegments).
// Changing an entry changes how stored data is split: a CurveTo takes 1 + 6 floats, 28 bytes.
const uint32_t kPDEPathOperands[kPDEPathOpCount] = {2, 2, 6, 4, 4, 4, 0};
const char* const kPDEPathOpNames[kPDEPathOpCount] = {"MoveTo",    "LineTo", "CurveTo",  "CurveToV",
                                                       "CurveToY", "Rect",   "ClosePath"};

namespace {

// Growth steps in bytes: 320 is room for 80 floats.
constexpr uint32_t kFloatGrowth = 320;
constexpr uint32_t kBlockGrowth = 80;
constexpr uint32_t kOpRect = 5;
constexpr uint32_t kOpClose = 6;
constexpr PDEPathPaintOp kStrokeBit = 1;
constexpr PDEPathPaintOp kFillBits = 2 | 4;
constexpr double kSqrt2 = 1.4142135623730951;

bool IsIdentity(const KEDoubleMatrix& m) noexcept {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.h == 0 && m.v == 0;
}

// An operand as the dump shows it: truncated, and held to the int range.
int DumpValue(float value) noexcept {
    // Converting NaN or an out-of-range float to int is undefined in C++, so these cases are
    // answered before the cast.
    if (std::isnan(value)) return 0;
    // As a float, 2147483647 rounds up to 2147483648, so the test must be >=. The next float below
    // it, 2147483520, fits an int.
    if (value >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

_t_PDEPath::_t_PDEPath(const void* bytes, uint32_t length) : _t_PDEGraphicElement(CosNullObj(), nullptr) {
    if (length) data = static_cast<uint8_t*>(KEMemReallocOrRaise(nullptr, length));
    capacity = length;
    // Null bytes with a length only reserve room: capacity is set while used stays 0.
    if (bytes && length) {
        std::memcpy(data, bytes, length);
        used = length;
    }
}

_t_PDEPath::~_t_PDEPath() { KEMemFree(data); }

void _t_PDEPath::CopyConstruct(const _t_PDEPath& source, uint32_t flags) {
    _t_PDEGraphicElement::CopyConstruct(source, flags);
    paintOp = source.paintOp;
    // The copy is sized to the used bytes, not to the source's capacity. It is filled before the
    // old buffer is freed, so a refused allocation leaves the old segments in place.
    uint8_t* copy = source.used ? static_cast<uint8_t*>(KEMemReallocOrRaise(nullptr, source.used)) : nullptr;
    if (source.used) std::memcpy(copy, source.data, source.used);
    KEMemFree(data);
    data = copy;
    capacity = used = source.used;
}

void _t_PDEPath::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) {
    // Starts with no buffer at all, since CopyConstruct allocates one of the right size.
    PDECountedPointer<_t_PDEPath> copy = PDEMakeCounted<_t_PDEPath>(nullptr, 0u);
    copy->CopyConstruct(*this, flags);
    *out = PDECountedPointer<_t_PDEElement>(copy.get());
}

void _t_PDEPath::SetGState(const _t_PDEGraphicStatePriv* state) {
    _t_PDEGraphicElement::SetGState(state);
    bbox = kPDEUnsetBox;
}

void _t_PDEPath::SetPaintOp(PDEPathPaintOp op) noexcept {
    // Only the stroke bit affects the padding in GetBBox. Going from 2 to 4 keeps the cached box;
    // going from 2 to 3 drops it.
    if ((op & kStrokeBit) != (paintOp & kStrokeBit)) bbox = kPDEUnsetBox;
    paintOp = op;
}

void _t_PDEPath::SetData(const void* bytes, uint32_t length) {
    if (!bytes || length == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Only whole floats: a trailing partial value is dropped.
    length &= ~uint32_t{3};
    // The old buffer is freed only after the copy, so bytes may point into this path's own data. A
    // length of 10 keeps 8 bytes; a length of 1 to 3 leaves the path empty.
    uint8_t* fresh = length ? static_cast<uint8_t*>(KEMemReallocOrRaise(nullptr, length)) : nullptr;
    if (length) std::memcpy(fresh, bytes, length);
    KEMemFree(data);
    data = fresh;
    capacity = used = length;
    bbox = kPDEUnsetBox;
}

// The pointers lead into the live buffer, so they hold only until the path is edited or destroyed.
uint32_t _t_PDEPath::GetData(const uint8_t** begin, const uint8_t** end) const noexcept {
    if (begin) *begin = data;
    if (end) *end = data ? data + used : nullptr;
    return used;
}

void _t_PDEPath::Reserve(uint32_t more, uint32_t minGrowth) {
    if (capacity - used >= more) return;
    // Summed in 64 bits so that a size past the 32-bit range raises instead of wrapping to a small
    // buffer. With used 100, more 10 and minGrowth 80, the new capacity is 180.
    const uint64_t wanted = uint64_t{used} + (more > minGrowth ? more : minGrowth);
    if (wanted > std::numeric_limits<uint32_t>::max()) KERaiseFatal(KE_ERR_NO_MEMORY);
    data = static_cast<uint8_t*>(KEMemReallocOrRaise(data, static_cast<size_t>(wanted)));
    capacity = static_cast<uint32_t>(wanted);
}

void _t_PDEPath::AppendFloat(float value) {
    // Asking for more than the free room makes Reserve grow to exactly capacity + 320, whatever is
    // used.
    if (capacity - used < sizeof value) Reserve(capacity - used + kFloatGrowth, 0);
    std::memcpy(data + used, &value, sizeof value);
    used += sizeof value;
    bbox = kPDEUnsetBox;
}

void _t_PDEPath::AppendData(const void* bytes, uint32_t length) {
    // The bytes are not checked here. A bad op code or a cut segment raises later, when the
    // segments are walked.
    Reserve(length, kBlockGrowth);
    if (length) {
        if (bytes)
            std::memcpy(data + used, bytes, length);
        else
            std::memset(data + used, 0, length);
    }
    used += length;
    bbox = kPDEUnsetBox;
}

void _t_PDEPath::AddSegment(PDEPathOp op, float x1, float y1, float x2, float y2, float x3, float y3) {
    if (op >= kPDEPathOpCount) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const float values[kPDEPathMaxOperands + 1] = {static_cast<float>(op), x1, y1, x2, y2, x3, y3};
    // Room for the whole segment first, so that a refused allocation leaves
    // the data as it was.
    const uint32_t bytes = (kPDEPathOperands[op] + 1) * static_cast<uint32_t>(sizeof(float));
    if (capacity - used < bytes) Reserve(capacity - used + kFloatGrowth, 0);
    // The bound is inclusive because values[0] is the op code. A LineTo writes three floats and
    // ignores x2 to y3.
    for (uint32_t i = 0; i <= kPDEPathOperands[op]; ++i) AppendFloat(values[i]);
}

void _t_PDEPath::SetMatrix(const KEDoubleMatrix* m) {
    if (!m) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A bytewise comparison keeps the cached box when nothing changed. Equal values with different
    // bits, such as 0 and -0, merely cost a recomputation.
    if (std::memcmp(m, &matrix, sizeof matrix) == 0) return;
    matrix = *m;
    bbox = kPDEUnsetBox;
}

void _t_PDEPath::GetBBox(KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!PDEBoxIsUnset(bbox)) {
        *out = bbox;
        return;
    }
    // The limits start inverted, so the first point sets all four.
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    bool painted = false;
    auto widen = [&](double x, double y) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    };
    // Malformed data raises out of this walk before bbox is assigned, so no partial box is cached.
    PDEPathWalkSegments(data, used, [&](uint32_t op, const float* operands, uint32_t count) {
        if (op == kOpClose) return;
        painted = true;
        if (op == kOpRect) {
            widen(operands[0], operands[1]);
            // Width and height may be negative: 10 20 30 -5 spans x 10 to 40 and y 15 to 20.
            widen(operands[0] + operands[2], operands[1] + operands[3]);
            return;
        }
        // Curve control points count as well. A Bézier curve stays within the hull of its points,
        // so the box encloses it but may be larger.
        for (uint32_t i = 0; i + 1 < count; i += 2) widen(operands[i], operands[i + 1]);
    });
    // An empty path, or one of ClosePath segments only, answers the unset box, which leaves a
    // union unchanged.
    if (!painted) {
        *out = bbox;
        return;
    }
    // The padding for paths without a stroke or with zero width. For width 2, a miter limit of 10
    // gives 2 * 10 * 0.25 = 5, and a limit of 1 gives about 1.41.
    double pad = 0.25;
    const float width = gstate->lineWidth;
    const float miter = gstate->miterLimit;
    if (width > 0 && (paintOp & kStrokeBit)) {
        if (miter > 1)
            pad = static_cast<float>(width * miter * 0.25f);
        else
            pad = width * kSqrt2 * 0.5;
    }
    // Padded before the transform, so the matrix scales the stroke allowance along with the path.
    KEDoubleRect box = {minX - pad, maxY + pad, maxX + pad, minY - pad};
    if (!IsIdentity(matrix)) {
        const KEDoubleRect padded = box;
        KEDoubleMatrixTransformRect(&box, &matrix, &padded);
    }
    bbox = box;
    *out = box;
}

void _t_PDEPath::DescribePaintOp(char (&buffer)[24]) const noexcept {
    buffer[0] = '\0';
    if (paintOp & kStrokeBit) std::strcat(buffer, "stroke ");
    if (paintOp & kFillBits) std::strcat(buffer, "fill ");
    if (!buffer[0]) std::strcat(buffer, "invisible ");
}

void _t_PDEPath::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    // Checked whole before any line is written: a dump never stops halfway.
    PDEPathWalkSegments(data, used, [](uint32_t, const float*, uint32_t) {});
    _t_PDEGraphicElement::Dump(level, proc, clientData);
    if (!proc) return;
    char op[24];
    DescribePaintOp(op);
    char line[120];
    KEsprintf_safe(line, "Op: %s\tSize: %ld { ", op, static_cast<long>(used));
    proc(this, line, clientData);
    PDEPathWalkSegments(data, used, [&](uint32_t code, const float* operands, uint32_t count) {
        // The line cannot overflow: six values of at most 12 characters each plus the name stay
        // well under 120.
        KEsprintf_safe(line, "%s: ", kPDEPathOpNames[code]);
        for (uint32_t i = 0; i < count; ++i) {
            char value[40];
            KEsprintf_safe(value, "%d ", DumpValue(operands[i]));
            KEstrcat_safe(line, sizeof line, value);
        }
        KEstrcat_safe(line, sizeof line, "\t");
        proc(this, line, clientData);
    });
    proc(this, "}", clientData);
}

uint32_t PDEPathGetData(PDEPath path, const uint8_t** begin, const uint8_t** end) {
    return PDECheckAs<_t_PDEPath>(path, kPDEPath)->GetData(begin, end);
}
