// A path element: the segments of one path ("m", "l", "c", "v", "y", "re",
// "h") and how it is painted. Segments are stored as floats, each the op
// code followed by its operands; the box is computed on demand and cached
// until the segments, the stroke bit or the matrix change.
#pragma once

#include <cstring>

#include "pde/PDEGraphicElement.h"
#include "support/KEExceptions.h"

// Operand counts of the segment codes 0 (move) to 6 (close).
constexpr uint32_t kPDEPathOpCount = 7;
extern const uint32_t kPDEPathOperands[kPDEPathOpCount];
extern const char* const kPDEPathOpNames[kPDEPathOpCount];
// Most operands of one segment (a curve's six).
constexpr uint32_t kPDEPathMaxOperands = 6;

// Calls visit(op, operands, count) for every segment of the first `used`
// bytes of segment data; the operands past count are zero. A code is
// truncated toward zero; one outside 0..6 (NaN included) or a segment cut
// short by the end of the data raises 0x40000003, and nothing past `used`
// is read.
template <class Visit>
void PDEPathWalkSegments(const uint8_t* data, uint32_t used, Visit&& visit) {
    uint32_t at = 0;
    while (at < used) {
        if (used - at < sizeof(float)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        float code;
        std::memcpy(&code, data + at, sizeof code);
        at += sizeof(float);
        if (!(code > -1.0f && code < float(kPDEPathOpCount))) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        const auto op = static_cast<uint32_t>(code);
        const uint32_t count = kPDEPathOperands[op];
        if ((used - at) / sizeof(float) < count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        float operands[kPDEPathMaxOperands] = {};
        std::memcpy(operands, data + at, count * sizeof(float));
        at += count * static_cast<uint32_t>(sizeof(float));
        visit(op, operands, count);
    }
}

struct _t_PDEPath : public _t_PDEGraphicElement {
    // A buffer of length bytes; with data, those bytes are the segments.
    _t_PDEPath(const void* data, uint32_t length);
    ~_t_PDEPath() override;

    PDEType GetType() const override { return kPDEPath; }
    const char* GetTypeName() const override { return "PDEPath"; }
    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;
    void GetBBox(KEDoubleRect* out) override;
    void SetMatrix(const KEDoubleMatrix* matrix) override;
    bool CanBeInClip() override { return true; }
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
    // The line width and miter limit pad the box: a new state empties it.
    void SetGState(const _t_PDEGraphicStatePriv* state) override;

    void CopyConstruct(const _t_PDEPath& source, uint32_t flags);
    // Any value is stored; a change of the stroke bit empties the box.
    void SetPaintOp(PDEPathPaintOp op) noexcept;
    // Null data or length 0 raises 0x40000003; whole floats are kept
    // (length rounded down to a multiple of 4).
    void SetData(const void* data, uint32_t length);
    // Pointers to the first used byte and one past the last; the used length.
    uint32_t GetData(const uint8_t** begin, const uint8_t** end) const noexcept;
    void AppendFloat(float value);
    // Zeros for null bytes.
    void AppendData(const void* bytes, uint32_t length);
    // An op above 6 raises 0x40000003 and changes nothing.
    void AddSegment(PDEPathOp op, float x1, float y1, float x2, float y2, float x3, float y3);
    // The dump's text for the paint operation (at most 20 bytes).
    void DescribePaintOp(char (&buffer)[24]) const noexcept;

    PDEPathPaintOp paintOp = 0;
    uint32_t capacity = 0;
    uint32_t used = 0;
    uint8_t* data = nullptr;

private:
    // Room for at least `more` bytes past the used length, the buffer
    // growing to used + max(more, minGrowth).
    void Reserve(uint32_t more, uint32_t minGrowth);
    float FloatAt(uint32_t offset) const noexcept;
};

// Checks the type (0x40100002) and hands out the segment data.
uint32_t PDEPathGetData(PDEPath path, const uint8_t** begin, const uint8_t** end);
