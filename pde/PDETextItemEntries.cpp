// Entries on text runs and fonts.
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDETextItem.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

namespace {

// PDECheckFont turns the caller's handle into the font object before it is used, as
// PDECheckTextItem does for runs in the functions below.
void PDEFontGetCosObj(PDEFont font, CosObj* obj) { PDECheckFont(font)->GetCosObjInto(obj); }

// Hands out the run's own font pointer with no reference added, unlike PDETextItemCreate, so the
// caller does not own what it gets.
PDEFont PDETextItemGetFont(PDETextItem run) { return PDECheckTextItem(run)->font.get(); }

// The caller's size travels with the buffer, so PDETextStateToClient knows how large a record the
// client was built with.
void PDETextItemGetTextState(PDETextItem run, PDETextStateRec* state, uint32_t size) {
    PDETextStateToClient(state, size, PDECheckTextItem(run)->TextState());
}

int32_t PDETextItemGetTextLen(PDETextItem run) { return PDECheckTextItem(run)->length; }

// A null buffer makes this a plain length query. Otherwise the run's bytes are copied and the rest
// of the buffer is cleared.
int32_t PDETextItemGetText(PDETextItem run, uint8_t* buffer, uint32_t size) {
    _t_PDETextItem* item = PDECheckTextItem(run);
    if (buffer) {
        const uint32_t length = static_cast<uint32_t>(item->length);
        // The smaller of the two wins. With 10 bytes of text, size 4 copies 4 bytes, while size 16
        // copies 10 and leaves 6 to clear.
        const uint32_t copied = size < length ? size : length;
        if (copied) std::memcpy(buffer, item->bytes, copied);
        // Only a buffer longer than the text gets zeros after it. When size is equal to or below
        // the length there is no terminating zero, so callers must go by the length.
        if (size > copied) std::memset(buffer + copied, 0, size - copied);
    }
    // The full length, not the number of bytes copied: a result above size tells the caller that
    // the text was cut short.
    return item->length;
}

void PDETextItemGetGState(PDETextItem run, PDEGraphicState* state, uint32_t size) {
    PDETextItemExportGState(*PDECheckTextItem(run), state, size);
}

PDEFont PDEFontCreateFromCosObj(const CosObj* fontDict) {
    // The pointer is dereferenced below, so null has to be refused first.
    if (!fontDict) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The answer is whatever already stands for the dictionary.
    return reinterpret_cast<PDEFont>(PDEFontFindOrCreate(*fontDict));
}

// The run is checked before the font, so when both handles are bad it is the run's error that is
// raised. The run is not touched until both checks have passed.
void PDETextItemSetFont(PDETextItem run, PDEFont font) {
    _t_PDETextItem* item = PDECheckTextItem(run);
    item->SetFont(PDECheckFont(font));
}

void PDETextItemSetTextState(PDETextItem run, const PDETextStateRec* state, uint32_t size) {
    PDECheckTextItem(run)->SetTextState(state, size);
}

void PDETextItemSetGState(PDETextItem run, const PDEGraphicState* state, uint32_t size) {
    _t_PDETextItem* item = PDECheckTextItem(run);
    // Refused before interning, so a null state leaves the run's present graphics state as it was.
    if (!state) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The client's record is first turned into a shared, counted one. This local pointer keeps its
    // reference until the function ends, by which time SetGState has been given the record.
    PDECountedPointer<PDEGraphicStateRC> interned;
    PDEGraphicStateRCInternPublic(&interned, state, size);
    item->SetGState(interned);
}

void PDETextItemSetText(PDETextItem run, const uint8_t* bytes, int32_t length) {
    PDECheckTextItem(run)->SetText(bytes, length);
}

void PDETextItemWriteText(PDETextItem run, int32_t charIndex, const uint8_t* bytes, int32_t length) {
    PDECheckTextItem(run)->WriteText(charIndex, bytes, length);
}

void PDETextItemRemoveText(PDETextItem run, int32_t charIndex, int32_t count) {
    PDECheckTextItem(run)->RemoveText(charIndex, count);
}

// Builds a run and gives the caller one reference to it. The font, graphics state and text state
// may be null as far as this function is concerned; the bytes and the matrix may not.
PDETextItem PDETextItemCreate(const uint8_t* bytes, int32_t length, PDEFont font, const PDEGraphicState* gstate,
                              uint32_t gstateSize, const PDETextStateRec* tstate, uint32_t tstateSize,
                              const KEDoubleMatrix* matrix) {
    // A length of 0 is refused as well as a negative one, so this entry cannot be used to create
    // an empty run.
    if (!matrix || !bytes || length <= 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Null means no font here and must skip PDECheckFont, which is meant for real handles.
    // PDETextItemSetFont makes no such exception.
    _t_PDEFont* checked = font ? PDECheckFont(font) : nullptr;
    PDECountedPointer<PDEGraphicStateRC> interned;
    // Without a gstate the pointer stays empty, and Construct receives it that way.
    if (gstate) PDEGraphicStateRCInternPublic(&interned, gstate, gstateSize);
    PDECountedPointer<_t_PDETextItem> run = PDEMakeCounted<_t_PDETextItem>();
    run->Construct(bytes, length, checked, interned, tstate, tstateSize, *matrix, nullptr, nullptr, nullptr);
    _t_PDETextItem* out = run.get();
    // The local counted pointer drops its reference on return. This extra one is what the caller
    // receives and must release.
    out->AddRef();
    return out;
}

void PDETextItemSetMatrix(PDETextItem run, const KEDoubleMatrix* matrix) {
    _t_PDETextItem* item = PDECheckTextItem(run);
    // The matrix is passed on by dereferencing it, so null is refused after the run has been
    // checked.
    if (!matrix) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    item->SetTextMatrix(*matrix);
}

}  // namespace

// Rows go into the read or the write half of procs according to the table that offers them. The
// flag procs.first is not consulted, so both variants of each table get the same functions here.
// Collect presets the rows, so this has to run after that step or its entries would be
// overwritten.
void PDEServeTextItemEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEFontGetCosObj, PDEFontGetCosObj);
    PDE_SERVE_READ(procs, PDETextItemGetFont, PDETextItemGetFont);
    PDE_SERVE_READ(procs, PDETextItemGetTextState, PDETextItemGetTextState);
    PDE_SERVE_READ(procs, PDETextItemGetTextLen, PDETextItemGetTextLen);
    PDE_SERVE_READ(procs, PDETextItemGetText, PDETextItemGetText);
    PDE_SERVE_READ(procs, PDETextItemGetGState, PDETextItemGetGState);
    PDE_SERVE_WRITE(procs, PDEFontCreateFromCosObj, PDEFontCreateFromCosObj);
    PDE_SERVE_WRITE(procs, PDETextItemSetFont, PDETextItemSetFont);
    PDE_SERVE_WRITE(procs, PDETextItemSetTextState, PDETextItemSetTextState);
    PDE_SERVE_WRITE(procs, PDETextItemSetGState, PDETextItemSetGState);
    PDE_SERVE_WRITE(procs, PDETextItemSetText, PDETextItemSetText);
    PDE_SERVE_WRITE(procs, PDETextItemWriteText, PDETextItemWriteText);
    PDE_SERVE_WRITE(procs, PDETextItemRemoveText, PDETextItemRemoveText);
    PDE_SERVE_WRITE(procs, PDETextItemCreate, PDETextItemCreate);
    PDE_SERVE_WRITE(procs, PDETextItemSetMatrix, PDETextItemSetMatrix);
}
