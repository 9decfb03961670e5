// A clip: the list of clipping elements (paths, text, places, markers and
// groups or containers made only of them) that drawing elements refer to.
// Clips are shared by every element that refers to them.
#pragma once

#include "pde/PDEObject.h"

struct _t_PDEClip : public _t_PDEObject {
    _t_PDEClip() noexcept = default;
    ~_t_PDEClip() override = default;

    PDEType GetType() const override { return kPDEClip; }
    const char* GetTypeName() const override { return "PDEClip"; }
    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;

    // Deep: each element copied with flag 1; otherwise shared. The shared
    // flag is copied in both cases.
    void CopyConstruct(const _t_PDEClip& source, bool deep);
    // Raises 0x40100002 unless every leaf of elem can be in a clip; inserts
    // after the index.
    void InsertElem(int32_t index, const PDECountedPointer<_t_PDEElement>& elem);
    // Raises 0x40000003 for an index outside 0..count or a negative count.
    void RemoveElems(int32_t index, int32_t count);
    void GetElemAt(PDECountedPointer<_t_PDEElement>* out, int32_t index) const;
    bool AllElemsArePaths() const;
    void SetShared(bool shared) noexcept { this->shared = shared ? 1 : 0; }
    bool IsShared() const noexcept { return shared != 0; }
    int32_t Count() const noexcept { return static_cast<int32_t>(elements.size()); }

    KE_vector<PDECountedPointer<_t_PDEElement>> elements;
    uint32_t shared = 0;
};

// Leaves of the flattened walk, places passed over; 0 when a callback
// answered 0.
int32_t PDEClipFlattenedEnum(_t_PDEClip* clip, PDEWalkProc proc, void* clientData);
// The rectangle becomes its intersection with each non-place leaf's box.
void PDEClipIntersectLeafBBox(_t_PDEClip* clip, KEDoubleRect* rect);
