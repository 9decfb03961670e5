// Text runs: construction, text state, geometry, boxes, resources, dump.
#include "pde/PDETextItem.h"

#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEAttrIntern.h"
#include "pde/PDEColorSpace.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "support/KEMem.h"
#include "support/KESafeString.h"

// Also the base for the size 1 records built elsewhere. Size and scaling must stay non-zero, since
// callers divide by them; with 1 and 100 each character advances by exactly one unit.
const PDETextStateRec PDETextStateDefault = {0, 0.0f, 0.0f, 0, 1.0f, 100.0f, 0.0f};

namespace {

// The longest dump line of a run's bytes.
constexpr size_t kDumpLineLimit = 252;

}  // namespace

// A record shorter than the full one leaves its last fields zero. Callers run PDETextStateFixUp
// next, which turns a zero size or scaling into 1 or 100.
void PDETextStateFromClient(PDETextStateRec* out, const PDETextStateRec* in, uint32_t size) {
    if (!in) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDECopyPadded(out, sizeof *out, in, size);
}

void PDETextStateToClient(PDETextStateRec* out, uint32_t size, const PDETextStateRec& in) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDECopyPadded(out, size, &in, sizeof in);
}

// Run on client records before they are stored. Other code divides by the size without a check and
// relies on this step.
void PDETextStateFixUp(PDETextStateRec* state) noexcept {
    // Mode 6 becomes 2 and mode 4 becomes 0.
    state->renderMode %= 4;
    if (state->fontSize == 0.0f) state->fontSize = 1.0f;
    if (state->hScale == 0.0f) state->hScale = 100.0f;
}

_t_PDETextItem* PDECheckTextItem(const void* obj) { return PDECheckAs<_t_PDETextItem>(obj, kPDETextItem); }

_t_PDETextItem::~_t_PDETextItem() { KEMemFree(bytes); }

// Meant for a fresh run: a text state or offset that is not given is left alone, not reset, and so
// keeps its initial value.
void _t_PDETextItem::Construct(const uint8_t* data, int32_t len, _t_PDEFont* newFont,
                               const PDECountedPointer<PDEGraphicStateRC>& state, const PDETextStateRec* tstate,
                               uint32_t tstateSize, const KEDoubleMatrix& m, const KEDoublePoint* first,
                               const KEDoublePoint* second, const KEDoublePoint* third) {
    if (len < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (tstate) {
        PDETextStateFromClient(&textState, tstate, tstateSize);
        PDETextStateFixUp(&textState);
        hasTextState = true;
    }
    // The last step here that can raise; what follows only assigns.
    SetText(data, len);
    matrix = m;
    if (first) offsets[0] = *first;
    if (second) offsets[1] = *second;
    if (third) offsets[2] = *third;
    // PDETextAdd passes only the third offset, so its runs get 0.
    offsetsFlag = (first && second && third) ? 1 : 0;
    gstate = state;
    font = PDECountedPointer<_t_PDEFont>(newFont);
}

void _t_PDETextItem::CopyConstruct(const _t_PDETextItem& source, uint32_t flags) {
    // Must come first: SetText resets the cached box and the count, which are then taken over from
    // the source below. The bytes are a copy of their own, while font and graphics state are
    // shared.
    SetText(source.bytes, source.length);
    matrix = source.matrix;
    std::memcpy(offsets, source.offsets, sizeof offsets);
    offsetsFlag = source.offsetsFlag;
    cachedBox = source.cachedBox;
    charCount = source.charCount;
    font = source.font;
    hasTextState = source.hasTextState;
    textState = source.textState;
    glyphOffsets = source.glyphOffsets;
    glyphPositions = source.glyphPositions;
    actualText = source.actualText;
    if (!(flags & 1)) gstate = source.gstate;
}

// To be called after any change to what the box is computed from. Pass true when bytes or font
// change, so that the count is worked out again too; a new matrix or state leaves the count valid.
void _t_PDETextItem::Changed(bool content) noexcept {
    cachedBox = kPDEUnsetBox;
    if (content) charCount = -1;
}

int32_t _t_PDETextItem::CharCount() noexcept {
    // A negative count means not known yet. It is filled in on first use and kept until
    // Changed(true).
    if (charCount < 0) charCount = length;
    return charCount;
}

void _t_PDETextItem::SetTextState(const PDETextStateRec* state, uint32_t size) {
    if (!state) {
        // The old record stays in textState, but TextState() no longer returns it and gives the
        // default instead.
        hasTextState = false;
        offsetsFlag = 0;
        Changed(false);
        return;
    }
    // Read into a local record, so a raise leaves the run's state untouched. Unlike
    // SetRunTextState on the element, this leaves the matrix alone.
    PDETextStateRec record;
    PDETextStateFromClient(&record, state, size);
    PDETextStateFixUp(&record);
    InstallTextState(record);
}

// Takes the record as it is. A zero size let in here would reach the divisions by font size in the
// element's code.
void _t_PDETextItem::InstallTextState(const PDETextStateRec& state) noexcept {
    textState = state;
    hasTextState = true;
    offsetsFlag = 0;
    Changed(false);
}

void _t_PDETextItem::SetFont(_t_PDEFont* newFont) noexcept {
    font = PDECountedPointer<_t_PDEFont>(newFont);
    Changed(true);
}

void _t_PDETextItem::SetGState(const PDECountedPointer<PDEGraphicStateRC>& state) noexcept {
    gstate = state;
    // The line width and the presence of a state affect the box, so the cached one is dropped.
    Changed(false);
}

void _t_PDETextItem::SetTextMatrix(const KEDoubleMatrix& m) noexcept {
    matrix = m;
    // The new matrix gives the full position of the run; offsets left over would shift it again.
    std::memset(offsets, 0, sizeof offsets);
    offsetsFlag = 0;
    Changed(false);
}

// Maps one em to text space. Size 12, scaling 50 and rise 3 give 6 across, 12 up and a shift of 3
// up. The identity for a run without a text state is what the default record would give too.
void _t_PDETextItem::GetFontScaleMatrix(KEDoubleMatrix* out) const noexcept {
    if (!hasTextState) {
        KEDoubleMatrixSetIdentity(out);
        return;
    }
    const float sx = textState.fontSize * textState.hScale / 100.0f;
    KEDoubleMatrixSet(out, sx, 0, 0, textState.fontSize, 0, textState.textRise);
}

KEDoublePoint _t_PDETextItem::GetAdvance(int32_t count) const noexcept {
    const PDETextStateRec& state = TextState();
    // Three characters at size 12 and scaling 50 advance 18. Character and word spacing do not
    // enter, and the vertical part is zero.
    const float x = static_cast<float>(count) * state.fontSize * state.hScale / 100.0f;
    return KEDoublePoint{static_cast<double>(x), 0.0};
}

void _t_PDETextItem::GetPlacementMatrix(int32_t index, KEDoubleMatrix* out) const noexcept {
    *out = matrix;
    // The three offsets act as one sum. After a split at character 3 of a size 12 run the tail
    // carries 36 here, and its own character 2 adds another 24 below.
    KEDoubleMatrixTranslate(out, offsets[0].h + offsets[1].h + offsets[2].h,
                            offsets[0].v + offsets[1].v + offsets[2].v);
    if (index > 0) {
        const KEDoublePoint advance = GetAdvance(index);
        KEDoubleMatrixTranslate(out, advance.h, advance.v);
    }
}

// Placement of the character combined with size, scaling and rise. SetRunTextState takes it at
// index 0 to fold the old text state into the matrix.
void _t_PDETextItem::GetFullMatrix(int32_t index, KEDoubleMatrix* out) const noexcept {
    KEDoubleMatrix placement;
    KEDoubleMatrix scale;
    GetPlacementMatrix(index, &placement);
    GetFontScaleMatrix(&scale);
    KEDoubleMatrixConcat(out, &placement, &scale);
}

void _t_PDETextItem::GetMatrixAndPoints(KEDoubleMatrix* m, KEDoublePoint* first, KEDoublePoint* second,
                                        KEDoublePoint* third) const noexcept {
    if (m) *m = matrix;
    if (first) *first = offsets[0];
    if (second) *second = offsets[1];
    if (third) *third = offsets[2];
}

// Builds the box of one em, stretches it by the advance, places it and then widens it for a
// stroked outline. Asking for a whole run works even when it is empty; a character index then
// raises.
void _t_PDETextItem::GetBBoxAt(int32_t offset, uint32_t flags, KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int32_t count = CharCount();
    if (offset < -1 || offset >= count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool tight = (flags & PDE_TEXT_TIGHT) != 0;
    const bool whole = offset == -1;
    // The cache holds only the tight box of the whole run, so no other request may be answered
    // from it.
    if (whole && tight && !PDEBoxIsUnset(cachedBox)) {
        *out = cachedBox;
        return;
    }
    KEDoubleMatrix scale;
    GetFontScaleMatrix(&scale);
    const KEDoubleRect unit = {0, 1, 1, 0};
    KEDoubleRect box;
    KEDoubleMatrixTransformRect(&box, &scale, &unit);
    // The em box already covers one character. Four characters at size 12 give 12 + 36 = 48 for
    // the tight box and 12 + 48 = 60 for the loose one. A single character is 12 wide tight and 24
    // loose.
    KEDoublePoint advance = {0, 0};
    if (!whole) {
        if (!tight) advance = GetAdvance(1);
    } else if (!tight) {
        advance = GetAdvance(count);
    } else if (count > 1) {
        advance = GetAdvance(count - 1);
    }
    if (advance.h > 0) box.right += advance.h;
    // A negative scaling or size makes the advance negative, so the box grows to the left.
    if (advance.h < 0) box.left += advance.h;
    if (advance.v > 0) box.top += advance.v;
    if (advance.v < 0) box.bottom += advance.v;
    KEDoubleMatrix placement;
    // A whole run is placed at its first character, as its offset is -1.
    GetPlacementMatrix(whole ? 0 : offset, &placement);
    KEDoubleMatrixTransformRect(&box, &placement, &box);
    const int32_t mode = TextState().renderMode;
    // Modes 1 and 2 stroke the outline, and half the line lies outside it. The negative inset
    // grows the box: line width 2 moves each edge out by 1. This comes after placement, so the
    // text matrix does not scale the line width.
    if ((mode == 1 || mode == 2) && gstate) {
        const float half = -0.5f * gstate->lineWidth;
        KEDoubleRectInset(&box, half, half);
    }
    KEDoubleRectNormalize(&box);
    if (whole && tight) cachedBox = box;
    *out = box;
}

int32_t _t_PDETextItem::EnumResourcesFor(_t_PDEElement* elem, PDEResourceEnumProc proc, void* clientData) {
    // Held while callbacks run: a callback may edit the run.
    PDECountedPointer<PDEGraphicStateRC> state = gstate;
    PDECountedPointer<_t_PDEFont> held = font;
    // An answer of 0 ends the walk, and the font is then not reported.
    if (state && !state->EnumResources(proc, elem, clientData, true)) return 0;
    // A run without a font has no font resource to report.
    if (!held) return 1;
    return proc(held.get(), elem, clientData);
}

void _t_PDETextItem::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    _t_PDEObject::Dump(level, proc, clientData);
    if (!proc) return;
    // The spare bytes leave room for the closing zero after a line filled to its limit.
    char line[kDumpLineLimit + 8];
    KEsprintf_safe(line, "matrix: %f %f %f %f %f %f\t", matrix.a, matrix.b, matrix.c, matrix.d, matrix.h, matrix.v);
    proc(this, line, clientData);
    if (gstate) {
        KEsprintf_safe(line, "Line width: %g\tRender mode: %d", static_cast<double>(gstate->lineWidth),
                       static_cast<int>(TextState().renderMode));
        proc(nullptr, line, clientData);
        if (gstate->fill.space) gstate->fill.space->Dump(level + 2, proc, clientData);
        if (gstate->stroke.space) gstate->stroke.space->Dump(level + 2, proc, clientData);
    }
    // Printable bytes as they are, every other byte as \xx; the line stops
    // before it would pass its limit.
    size_t used = 0;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        // A byte such as 0x0A is written as \0a, and 0x7E counts as not printable here. A
        // backslash in the text is written as it is.
        const bool plain = byte >= 0x20 && byte <= 0x7D;
        const size_t need = plain ? 1 : 3;
        // Checked before writing, so an escape is not cut in half: with 250 used, an escape needs
        // 253 and ends the line, while a plain byte still fits.
        if (used + need > kDumpLineLimit) break;
        if (plain) {
            line[used++] = static_cast<char>(byte);
        } else {
            static const char kHex[] = "0123456789abcdef";
            line[used++] = '\\';
            line[used++] = kHex[byte >> 4];
            line[used++] = kHex[byte & 15];
        }
    }
    line[used] = 0;
    proc(this, line, clientData);
}

void PDETextItemGetPlacementMatrix(PDETextItem run, int32_t index, KEDoubleMatrix* out) {
    _t_PDETextItem* item = PDECheckTextItem(run);
    if (!out || index < 0 || index >= item->CharCount()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    item->GetPlacementMatrix(index, out);
}

void PDETextItemExportGState(const _t_PDETextItem& run, PDEGraphicState* out, uint32_t size) {
    if (!out || !run.gstate) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Filled in full locally, then cut or padded to the client's size.
    PDEGraphicState record;
    run.gstate->ToPublic(&record);
    PDECopyPadded(out, size, &record, sizeof record);
}
