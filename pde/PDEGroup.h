// Groups: a content nested inside another as one element; and the flat
// begin-group and end-group markers of lists a client keeps flat.
#pragma once

#include "pde/PDEContent.h"

struct _t_PDEGroup : public _t_PDEElement {
    _t_PDEGroup() noexcept = default;
    ~_t_PDEGroup() override = default;

    PDEType GetType() const override { return kPDEGroup; }
    const char* GetTypeName() const override { return "PDEGroup"; }
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    void GetBBox(KEDoubleRect* out) override;
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
    // The copy Copy makes, as a group.
    PDECountedPointer<_t_PDEGroup> CopyGroup(uint32_t flags) const;
    int32_t Walk(PDEWalkProc proc, void* clientData) override;
    void GetContent(PDECountedPointer<_t_PDEContent>* out) override;
    void SetContent(const PDECountedPointer<_t_PDEContent>& content) override;

    PDECountedPointer<_t_PDEContent> content;
};

struct _t_PDEBeginGroup : public _t_PDEElement {
    PDEType GetType() const override { return kPDEBeginGroup; }
    const char* GetTypeName() const override { return "PDEBeginGroup"; }
    bool CanBeInClip() override { return true; }
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
};

struct _t_PDEEndGroup : public _t_PDEElement {
    PDEType GetType() const override { return kPDEEndGroup; }
    const char* GetTypeName() const override { return "PDEEndGroup"; }
    bool CanBeInClip() override { return true; }
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
};
