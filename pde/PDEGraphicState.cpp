// The private graphics state, its conversions to and from the public
// record, and its resources.
#include "pde/PDEGraphicState.h"

#include <cstddef>
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEExtGState.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomDeviceGray = 389;
constexpr KEAtom kAtomRelativeColorimetric = 493;
constexpr size_t kRecordSize = sizeof(PDEGraphicState);

static_assert(kRecordSize == 256, "the public graphics state is 256 bytes");

// Whether the field at offset, of length bytes, lies wholly within size.
constexpr bool Fits(size_t offset, size_t length, uint32_t size) noexcept { return offset + length <= size; }

}  // namespace

_t_PDEGraphicStatePriv::_t_PDEGraphicStatePriv() : renderIntent(kAtomRelativeColorimetric) {}

void _t_PDEGraphicStatePriv::FromPublic(const PDEGraphicState* state, uint32_t size) {
    PDEGraphicState record;
    std::memset(&record, 0, sizeof record);
    if (state) std::memcpy(&record, state, size < kRecordSize ? size : kRecordSize);

    // Colours and the ExtGState first: they check what the client passed,
    // and nothing is changed when one is wrong.
    _t_PDEColorSpecPriv newFill;
    _t_PDEColorSpecPriv newStroke;
    newFill.ConstructFromSpec(record.fillColorSpec);
    newStroke.ConstructFromSpec(record.strokeColorSpec);
    PDECountedPointer<_t_PDEExtGState> newExt;
    if (record.extGState)
        newExt = PDECountedPointer<_t_PDEExtGState>(
            PDECheckAs<_t_PDEExtGState>(record.extGState, kPDEExtGState));

    flags = record.flags;
    fill = newFill;
    stroke = newStroke;
    dashPhase = record.dashPhase;
    dashLen = record.dashLen;
    std::memcpy(dash, record.dash, sizeof dash);
    lineWidth = record.lineWidth;
    miterLimit = record.miterLimit;
    flatness = record.flatness;
    lineCap = record.lineCap;
    lineJoin = record.lineJoin;
    renderIntent = record.renderIntent;
    extGState = newExt;
    // The public default leaves the matrix zero, which no transformation
    // is: it stands for the identity of the private default, so that the
    // record clients start from gives the default state.
    static const KEDoubleMatrix kZero = {0, 0, 0, 0, 0, 0};
    if (std::memcmp(&record.softMaskMatrix, &kZero, sizeof kZero) == 0)
        softMaskMatrix = {1, 0, 0, 1, 0, 0};
    else
        softMaskMatrix = record.softMaskMatrix;
}

void _t_PDEGraphicStatePriv::ToPublic(PDEGraphicState* out) const noexcept {
    std::memset(out, 0, sizeof *out);
    out->flags = flags;
    fill.ToPublic(&out->fillColorSpec);
    stroke.ToPublic(&out->strokeColorSpec);
    out->dashPhase = dashPhase;
    out->dashLen = dashLen;
    std::memcpy(out->dash, dash, sizeof dash);
    out->lineWidth = lineWidth;
    out->miterLimit = miterLimit;
    out->flatness = flatness;
    out->lineCap = lineCap;
    out->lineJoin = lineJoin;
    out->renderIntent = renderIntent;
    out->extGState = extGState.get();
    out->softMaskMatrix = softMaskMatrix;
}

int32_t _t_PDEGraphicStatePriv::EnumResources(PDEResourceEnumProc proc, _t_PDEElement* elem, void* clientData,
                                              bool colors) {
    if (colors) {
        if (!fill.EnumResources(proc, elem, clientData)) return 0;
        if (!stroke.EnumResources(proc, elem, clientData)) return 0;
    }
    if (extGState && !proc(extGState.get(), elem, clientData)) return 0;
    return 1;
}

void PDEGraphicStateInitDefault(PDEGraphicState* state, uint32_t size) {
    if (!state) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Acquired before anything is written: a failure leaves the record as
    // it was.
    PDECountedPointer<_t_PDEColorSpace> fillGray;
    PDECountedPointer<_t_PDEColorSpace> strokeGray;
    const bool fillFits = Fits(offsetof(PDEGraphicState, fillColorSpec.space), sizeof(PDEColorSpace), size);
    const bool strokeFits = Fits(offsetof(PDEGraphicState, strokeColorSpec.space), sizeof(PDEColorSpace), size);
    if (fillFits) PDEColorSpaceAcquireFromName(&fillGray, kAtomDeviceGray);
    if (strokeFits) PDEColorSpaceAcquireFromName(&strokeGray, kAtomDeviceGray);

    PDEGraphicState record;
    std::memset(&record, 0, sizeof record);
    record.lineWidth = 1.0f;
    record.miterLimit = 10.0f;
    record.flatness = 1.0f;
    record.renderIntent = kAtomRelativeColorimetric;

    auto* bytes = reinterpret_cast<unsigned char*>(state);
    std::memset(bytes, 0, size);
    const auto put = [&](size_t offset, size_t length) {
        if (Fits(offset, length, size))
            std::memcpy(bytes + offset, reinterpret_cast<const unsigned char*>(&record) + offset, length);
    };
    put(offsetof(PDEGraphicState, lineWidth), sizeof record.lineWidth);
    put(offsetof(PDEGraphicState, miterLimit), sizeof record.miterLimit);
    put(offsetof(PDEGraphicState, flatness), sizeof record.flatness);
    put(offsetof(PDEGraphicState, renderIntent), sizeof record.renderIntent);
    // The caller owns one reference of each space written.
    if (fillFits) {
        PDEColorSpace space = fillGray.get();
        fillGray.get()->AddRef();
        std::memcpy(bytes + offsetof(PDEGraphicState, fillColorSpec.space), &space, sizeof space);
    }
    if (strokeFits) {
        PDEColorSpace space = strokeGray.get();
        strokeGray.get()->AddRef();
        std::memcpy(bytes + offsetof(PDEGraphicState, strokeColorSpec.space), &space, sizeof space);
    }
}
