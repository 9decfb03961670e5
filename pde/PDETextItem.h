// A text run: one string shown with one font, one text state, one graphics
// state and one text matrix. One byte is one character. Fonts carry no
// metrics here, so advances and boxes come from the text state alone: one
// em (font size by horizontal scaling) per character.
#pragma once

#include "pde/PDEFont.h"
#include "pde/PDEGraphicState.h"

// The text state a run without one behaves as holding: size 1, scaling 100.
extern const PDETextStateRec PDETextStateDefault;

// A client's record of size bytes: at most that much is read, the rest is
// zero. Raises 0x40000003 for a null record.
void PDETextStateFromClient(PDETextStateRec* out, const PDETextStateRec* in, uint32_t size);
// Into a client's record of size bytes: at most the record's own size is
// written, the rest of the client's bytes are zeroed. Raises 0x40000003 for
// a null record.
void PDETextStateToClient(PDETextStateRec* out, uint32_t size, const PDETextStateRec& in);
// The stored form: render mode modulo 4 (truncating, -1 stays -1), size 0
// as 1, scaling 0 as 100.
void PDETextStateFixUp(PDETextStateRec* state) noexcept;

struct _t_PDETextItem : public _t_PDEObject {
    // An empty run: identity matrix, no font, state or bytes.
    _t_PDETextItem() noexcept = default;
    ~_t_PDETextItem() override;

    PDEType GetType() const override { return kPDETextItem; }
    const char* GetTypeName() const override { return "PDETextItem"; }
    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;

    // Fills a new run: bytes (null or length 0: none), the font (null or a
    // font), the interned state (may be null), the text state (null: none;
    // else fixed up), the matrix and the optional offsets. The offsets flag
    // is set when all three offsets are given.
    void Construct(const uint8_t* bytes, int32_t length, _t_PDEFont* font,
                   const PDECountedPointer<PDEGraphicStateRC>& state, const PDETextStateRec* tstate,
                   uint32_t tstateSize, const KEDoubleMatrix& matrix, const KEDoublePoint* first,
                   const KEDoublePoint* second, const KEDoublePoint* third);
    // A copy of source; copy flag 1 leaves the copy without graphics state.
    void CopyConstruct(const _t_PDETextItem& source, uint32_t flags);

    // Offset -1: the whole run, else one character (0x40000003 outside the
    // run). Flag 8 asks for the tight box and lets the cache serve.
    virtual void GetBBoxAt(int32_t offset, uint32_t flags, KEDoubleRect* out);
    // The graphics state's resources, then the font; 0 when a callback
    // answered 0.
    virtual int32_t EnumResourcesFor(_t_PDEElement* elem, PDEResourceEnumProc proc, void* clientData);

    // Geometry.
    const PDETextStateRec& TextState() const noexcept { return hasTextState ? textState : PDETextStateDefault; }
    void GetFontScaleMatrix(KEDoubleMatrix* out) const noexcept;
    KEDoublePoint GetAdvance(int32_t count) const noexcept;
    void GetPlacementMatrix(int32_t index, KEDoubleMatrix* out) const noexcept;
    void GetFullMatrix(int32_t index, KEDoubleMatrix* out) const noexcept;
    void GetMatrixAndPoints(KEDoubleMatrix* matrix, KEDoublePoint* first, KEDoublePoint* second,
                            KEDoublePoint* third) const noexcept;
    int32_t CharCount() noexcept;

    // Edits. Each resets the cached box; bytes and font also the count.
    // Null bytes or length 0 empty the run; a negative length raises
    // 0x40000003; a refused buffer keeps the old bytes.
    void SetText(const uint8_t* bytes, int32_t length);
    // Bytes at a character index (0..length), growing the run past its end;
    // null bytes write zeros.
    void WriteText(int32_t index, const uint8_t* bytes, int32_t length);
    // count characters from index, which must lie within the run.
    void RemoveText(int32_t index, int32_t count);
    // Null removes the text state; flags are kept as given.
    void SetTextState(const PDETextStateRec* state, uint32_t size);
    // Installs an already fixed-up record without touching the matrix.
    void InstallTextState(const PDETextStateRec& state) noexcept;
    void SetFont(_t_PDEFont* newFont) noexcept;
    void SetGState(const PDECountedPointer<PDEGraphicStateRC>& state) noexcept;
    // Sets the text matrix; the offsets are zeroed and their flag cleared.
    void SetTextMatrix(const KEDoubleMatrix& m) noexcept;
    void Changed(bool content) noexcept;

    KEDoubleMatrix matrix = {1, 0, 0, 1, 0, 0};
    KEDoublePoint offsets[3] = {};
    uint16_t offsetsFlag = 0;
    PDECountedPointer<PDEGraphicStateRC> gstate;
    bool hasTextState = false;
    PDETextStateRec textState = {};
    PDECountedPointer<_t_PDEFont> font;
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    KEDoubleRect cachedBox = kPDEUnsetBox;
    int32_t charCount = -1;
    // Positions of pieces of the run, when it carries them: glyphOffsets
    // has one entry more than glyphPositions (the first 0) and cuts the
    // bytes into pieces; piece i starts at glyphPositions[i] in text space
    // ((0, 0): where the previous piece ended). Empty when the run has none.
    KE_vector<uint32_t> glyphOffsets;
    KE_vector<KEDoublePoint> glyphPositions;
    // The run's replacement text as Unicode code points; empty for none.
    KE_vector<uint32_t> actualText;
};

// Raises 0x40100002 unless obj is a run.
_t_PDETextItem* PDECheckTextItem(const void* obj);
// The placement matrix of character index of a run (type checked; an index
// outside the run raises 0x40000003).
void PDETextItemGetPlacementMatrix(PDETextItem run, int32_t index, KEDoubleMatrix* out);
// The public graphics state of a run into a client's record of size bytes;
// 0x40000003 without a state or record.
void PDETextItemExportGState(const _t_PDETextItem& run, PDEGraphicState* out, uint32_t size);

struct PDFEditProcs;
// The rows of runs and fonts (the text group's second half).
void PDEServeTextItemEntries(PDFEditProcs& procs);
