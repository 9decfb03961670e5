// A text element: the runs of one piece of text in showing order. Clients
// address it by run index (flag 1) or by character index over all runs
// (flag 2; flag 1 wins when both are set).
#pragma once

#include "pde/PDETextItem.h"

struct _t_PDEText : public _t_PDEElement {
    _t_PDEText() noexcept = default;
    ~_t_PDEText() override = default;

    PDEType GetType() const override { return kPDEText; }
    const char* GetTypeName() const override { return "PDEText"; }
    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    // The union of the runs' tight boxes, recomputed on every call.
    void GetBBox(KEDoubleRect* out) override;
    // Always the identity: the runs carry their own matrices.
    const KEDoubleMatrix* GetMatrix() override;
    bool CanBeInClip() override { return true; }
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
    // Sets a run's text matrix (offsets zeroed).
    virtual void SetRunMatrix(int32_t runIndex, const KEDoubleMatrix* m);
    // The box of a run or a character, as (flags, index) address it.
    virtual void GetBBoxAt(uint32_t flags, int32_t index, KEDoubleRect* out);

    // The run at an index; 0x40000003 outside the list.
    _t_PDETextItem* RunAt(int32_t runIndex) const;
    // The run (flags, index) address, its index and the character offset in
    // it (-1 for a whole run). Raises 0x40000003 for an index outside the
    // text or flags holding neither 1 nor 2.
    _t_PDETextItem* Locate(uint32_t flags, int32_t index, int32_t* runIndex, int32_t* offset) const;
    int32_t NumChars() const;
    int32_t FirstChar(int32_t runIndex) const;

    // Inserts run before position, clamped to the list.
    void InsertRun(int32_t position, _t_PDETextItem* run);
    // count runs from runIndex, clipped at the end.
    void RemoveRuns(int32_t runIndex, int32_t count);
    void Remove(uint32_t flags, int32_t index, int32_t count);
    // Makes the character start a run.
    void SplitRunAt(int32_t charIndex);
    // Builds a run and inserts it as (flags, index) say. Offsets at (0, 0)
    // in first or second count as absent.
    void AddRun(uint32_t flags, int32_t index, const uint8_t* bytes, int32_t length, _t_PDEFont* font,
                const PDECountedPointer<PDEGraphicStateRC>& state, const PDETextStateRec* tstate,
                uint32_t tstateSize, const KEDoubleMatrix* m, const KEDoublePoint* first,
                const KEDoublePoint* second, const KEDoublePoint* third);
    // The matrix becomes the run's text matrix; a text state of the run is
    // brought to unit size and scaling (spacing divided by the size).
    void SetRunScaledMatrix(int32_t runIndex, const KEDoubleMatrix* m);
    // Folds the run's scaling into its matrix, then installs state (null:
    // removes the run's state).
    void SetRunTextState(int32_t runIndex, const PDETextStateRec* state, uint32_t size);

    KE_vector<PDECountedPointer<_t_PDETextItem>> runs;
    uint16_t textObjectMarker = 0;
};

// Raises 0x40100002 unless obj is a text element.
_t_PDEText* PDECheckText(const void* obj);
