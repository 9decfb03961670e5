// A transparency group's attributes: the wrapper of a group dictionary
// ("S" /Transparency, knockout "K", isolated "I", colour space "CS").
#pragma once

#include "pde/PDECosObj.h"

struct _t_PDEColorSpace;

struct _t_PDEXGroup : public _t_PDECosObj {
    static constexpr int32_t kTransparency = 1;

    explicit _t_PDEXGroup(CosObj obj) : _t_PDECosObj(obj) {}
    ~_t_PDEXGroup() override = default;

    PDEType GetType() const override { return kPDEXGroup; }
    const char* GetTypeName() const override { return "PDEXGroup"; }

    // A new indirect group dictionary in cosDoc; a kind other than 1 raises
    // 0x40000003 before anything is made.
    static PDECountedPointer<_t_PDEXGroup> Create(_t_CosDoc* cosDoc, int32_t kind);

    // False when absent or not a boolean.
    bool GetKnockout() const;
    bool GetIsolated() const;
    void SetKnockout(bool value);
    void SetIsolated(bool value);
    // The space "CS" names (one reference in *out), else null.
    void GetColorSpace(PDECountedPointer<_t_PDEColorSpace>* out) const;
    // 0x40100002 unless space is a colour space.
    void SetColorSpace(const void* space);
};
