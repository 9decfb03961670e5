// Entries on text elements.
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEText.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

// Checks the element and finds the run for a run or character index. The run index is dropped;
// callers here read a negative offset as the whole run and any other as one character of it.
_t_PDETextItem* Locate(PDEText text, uint32_t flags, int32_t index, int32_t* offset) {
    int32_t runIndex = 0;
    return PDECheckText(text)->Locate(flags, index, &runIndex, offset);
}

int32_t PDETextGetNumChars(PDEText text) { return PDECheckText(text)->NumChars(); }

int32_t PDETextGetNumRuns(PDEText text) { return static_cast<int32_t>(PDECheckText(text)->runs.size()); }

int32_t PDETextRunGetFirstChar(PDEText text, int32_t runIndex) { return PDECheckText(text)->FirstChar(runIndex); }

int32_t PDETextGetRunForChar(PDEText text, int32_t charIndex) {
    int32_t runIndex = 0;
    int32_t offset = 0;
    PDECheckText(text)->Locate(PDE_TEXT_CHAR, charIndex, &runIndex, &offset);
    return runIndex;
}

int32_t PDETextRunGetNumChars(PDEText text, int32_t runIndex) {
    return PDECheckText(text)->RunAt(runIndex)->CharCount();
}

void PDETextGetItemBBox(PDEText text, uint32_t flags, int32_t index, KEDoubleRect* bbox) {
    PDECheckText(text)->GetBBoxAt(flags, index, bbox);
}

// Raises when the run found has no graphics state, as happens after PDETextAdd with a null one.
void PDETextGetGState(PDEText text, uint32_t flags, int32_t index, PDEGraphicState* state, uint32_t size) {
    int32_t offset = 0;
    PDETextItemExportGState(*Locate(text, flags, index, &offset), state, size);
}

// The size reported is 1, the scaling 100 and the rise 0. Writing the result back through
// PDETextRunSetTextState folds the real size into the matrix, so the run keeps its full matrix.
void PDETextGetTextState(PDEText text, uint32_t flags, int32_t index, PDETextStateRec* state, uint32_t size) {
    int32_t offset = 0;
    _t_PDETextItem* run = Locate(text, flags, index, &offset);
    if (!state) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Spacing in units of the font size: the size itself lives in the
    // matrix a client composes.
    const PDETextStateRec& raw = run->TextState();
    PDETextStateRec unit = PDETextStateDefault;
    // At size 10 a spacing of 2 is reported as 0.2. The divisor is not zero: PDETextStateFixUp
    // stores size 0 as 1, and a run without a text state reads as size 1.
    unit.charSpacing = raw.charSpacing / raw.fontSize;
    unit.wordSpacing = raw.wordSpacing / raw.fontSize;
    unit.renderMode = raw.renderMode;
    // The same three low bits that SetRunTextState keeps when it stores a client's record.
    unit.flags = raw.flags & 0x7;
    PDETextStateToClient(state, size, unit);
}

// Null for a run without a font. The pointer is the one the run holds; no reference is added here.
PDEFont PDETextGetFont(PDEText text, uint32_t flags, int32_t index) {
    int32_t offset = 0;
    return Locate(text, flags, index, &offset)->font.get();
}

// Without the page space flag the advance is counted in ems, with it the advance goes through the
// run's matrix.
void PDETextGetAdvance(PDEText text, uint32_t flags, int32_t index, KEDoublePoint* advance) {
    int32_t offset = 0;
    _t_PDETextItem* run = Locate(text, flags, index, &offset);
    if (!advance) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A character index measures that one character, a run index the whole run.
    const int32_t n = offset >= 0 ? 1 : run->CharCount();
    const KEDoublePoint raw = run->GetAdvance(n);
    if (flags & PDE_TEXT_PAGE_SPACE) {
        // An advance is a distance, so it goes through the matrix as a delta and the matrix's
        // translation stays out of it.
        KEDoubleMatrixTransformDelta(advance, &run->matrix, &raw);
        return;
    }
    const PDETextStateRec& state = run->TextState();
    // Dividing by the same factor that GetAdvance multiplied by gives ems: 5 characters at size 12
    // and scaling 50 advance 30, sx is 6, and the result is 5.
    const float sx = state.fontSize * state.hScale / 100.0f;
    // A scale that vanishes in single precision leaves the count itself.
    advance->h = sx != 0.0f ? raw.h / static_cast<double>(sx) : static_cast<double>(n);
    advance->v = raw.v / static_cast<double>(state.fontSize);
}

// Returns the number of bytes, and with a null buffer only that, so a client can ask for the
// length first. The buffer must hold that many bytes; no terminating zero is written.
int32_t PDETextGetText(PDEText text, uint32_t flags, int32_t index, uint8_t* buffer) {
    int32_t offset = 0;
    _t_PDETextItem* run = Locate(text, flags, index, &offset);
    if (offset >= 0) {
        if (buffer) buffer[0] = run->bytes[offset];
        return 1;
    }
    // An empty run holds a null pointer, so the copy is skipped for it.
    if (buffer && run->length) std::memcpy(buffer, run->bytes, static_cast<size_t>(run->length));
    return run->length;
}

PDETextItem PDETextGetRun(PDEText text, int32_t runIndex) { return PDECheckText(text)->RunAt(runIndex); }

void PDETextRunSetGState(PDEText text, int32_t runIndex, const PDEGraphicState* state, uint32_t size) {
    _t_PDETextItem* run = PDECheckText(text)->RunAt(runIndex);
    if (!state) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDECountedPointer<PDEGraphicStateRC> interned;
    // Interned into a local first: if this raises, the run keeps its old graphics state.
    PDEGraphicStateRCInternPublic(&interned, state, size);
    run->SetGState(interned);
}

// Goes through the element and not the run's own SetTextState, because the old size has to be
// folded into the matrix as well.
void PDETextRunSetTextState(PDEText text, int32_t runIndex, const PDETextStateRec* state, uint32_t size) {
    PDECheckText(text)->SetRunTextState(runIndex, state, size);
}

void PDETextRunSetFont(PDEText text, int32_t runIndex, PDEFont font) {
    _t_PDETextItem* run = PDECheckText(text)->RunAt(runIndex);
    run->SetFont(PDECheckFont(font));
}

void PDETextRemove(PDEText text, uint32_t flags, int32_t index, int32_t count) {
    PDECheckText(text)->Remove(flags, index, count);
}

PDEText PDETextCreate(void) {
    _t_PDEText* text = PDENewObject<_t_PDEText>();
    text->textObjectMarker = 1;
    return text;
}

void PDETextSplitRunAt(PDEText text, int32_t charIndex) { PDECheckText(text)->SplitRunAt(charIndex); }

// The run itself joins the list, not a copy, so later edits through the caller's handle show in
// the element. InsertRun clamps the index.
void PDETextAddItem(PDEText text, int32_t runIndex, PDETextItem run) {
    _t_PDEText* element = PDECheckText(text);
    element->InsertRun(runIndex, PDECheckTextItem(run));
}

// A count past the end is clipped, but an index past the end raises.
void PDETextRemoveRuns(PDEText text, int32_t runIndex, int32_t count) {
    PDECheckText(text)->RemoveRuns(runIndex, count);
}

void PDETextRunSetScaledMatrix(PDEText text, int32_t runIndex, const KEDoubleMatrix* matrix) {
    PDECheckText(text)->SetRunScaledMatrix(runIndex, matrix);
}

// Does nothing and does not check its argument; it only fills its row in the table.
void PDEStubWrite106(PDEObject) {}

void PDETextAdd(PDEText text, uint32_t flags, int32_t index, const uint8_t* bytes, int32_t length, PDEFont font,
                const PDEGraphicState* gstate, uint32_t gstateSize, const PDETextStateRec* tstate,
                uint32_t tstateSize, const KEDoubleMatrix* matrix) {
    _t_PDEText* element = PDECheckText(text);
    // Null bytes are accepted with length 0 and make an empty run.
    if (!matrix || length < 0 || (!bytes && length > 0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!(flags & (PDE_TEXT_RUN | PDE_TEXT_CHAR))) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A null font is allowed here and gives a run without one, so only a font that was passed is
    // checked.
    _t_PDEFont* checked = font ? PDECheckFont(font) : nullptr;
    PDECountedPointer<PDEGraphicStateRC> interned;
    // Without a graphics state the pointer stays null and the run is built without one.
    if (gstate) PDEGraphicStateRCInternPublic(&interned, gstate, gstateSize);
    const KEDoublePoint none = {0, 0};
    // Only the third offset is given, and it is zero. The run therefore starts exactly at the
    // matrix, and its offsets flag stays clear because the other two are null.
    element->AddRun(flags, index, bytes, length, checked, interned, tstate, tstateSize, matrix, nullptr, nullptr,
                    &none);
}

void PDETextRunSetMatrix(PDEText text, int32_t runIndex, const KEDoubleMatrix* matrix) {
    PDECheckText(text)->SetRunMatrix(runIndex, matrix);
}

}  // namespace

// Puts the functions above into the table. They are local to this file, so a new entry can be
// reached from outside only once it has a row here.
void PDEServeTextEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDETextGetNumChars, PDETextGetNumChars);
    PDE_SERVE_READ(procs, PDETextGetNumRuns, PDETextGetNumRuns);
    PDE_SERVE_READ(procs, PDETextRunGetFirstChar, PDETextRunGetFirstChar);
    PDE_SERVE_READ(procs, PDETextGetRunForChar, PDETextGetRunForChar);
    PDE_SERVE_READ(procs, PDETextRunGetNumChars, PDETextRunGetNumChars);
    PDE_SERVE_READ(procs, PDETextGetItemBBox, PDETextGetItemBBox);
    PDE_SERVE_READ(procs, PDETextGetGState, PDETextGetGState);
    PDE_SERVE_READ(procs, PDETextGetTextState, PDETextGetTextState);
    PDE_SERVE_READ(procs, PDETextGetFont, PDETextGetFont);
    PDE_SERVE_READ(procs, PDETextGetAdvance, PDETextGetAdvance);
    PDE_SERVE_READ(procs, PDETextGetText, PDETextGetText);
    PDE_SERVE_READ(procs, PDETextGetRun, PDETextGetRun);
    // From here on come the entries that create or change something; the rows above only read.
    PDE_SERVE_WRITE(procs, PDETextRunSetGState, PDETextRunSetGState);
    PDE_SERVE_WRITE(procs, PDETextRunSetTextState, PDETextRunSetTextState);
    PDE_SERVE_WRITE(procs, PDETextRunSetFont, PDETextRunSetFont);
    PDE_SERVE_WRITE(procs, PDETextRemove, PDETextRemove);
    PDE_SERVE_WRITE(procs, PDETextCreate, PDETextCreate);
    PDE_SERVE_WRITE(procs, PDETextSplitRunAt, PDETextSplitRunAt);
    PDE_SERVE_WRITE(procs, PDETextAddItem, PDETextAddItem);
    PDE_SERVE_WRITE(procs, PDETextRemoveRuns, PDETextRemoveRuns);
    PDE_SERVE_WRITE(procs, PDETextRunSetScaledMatrix, PDETextRunSetScaledMatrix);
    PDE_SERVE_WRITE(procs, PDEStubWrite106, PDEStubWrite106);
    PDE_SERVE_WRITE(procs, PDETextAdd, PDETextAdd);
    PDE_SERVE_WRITE(procs, PDETextRunSetMatrix, PDETextRunSetMatrix);
    PDEServeTextItemEntries(procs);
}
