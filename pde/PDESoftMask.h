// The soft mask of an extended graphics state: the wrapper of a mask
// dictionary ("S", "G", "BC", "TR") or of the name /None.
#pragma once

#include "pde/PDECosObj.h"
#include "support/KEAtom.h"

struct _t_PDESoftMask : public _t_PDECosObj {
    // Kinds of new masks.
    static constexpr int32_t kLuminosity = 1;
    static constexpr int32_t kAlpha = 2;

    explicit _t_PDESoftMask(CosObj obj) : _t_PDECosObj(obj) {}
    ~_t_PDESoftMask() override = default;

    PDEType GetType() const override { return kPDESoftMask; }
    const char* GetTypeName() const override { return "PDESoftMask"; }

    // A mask over the direct name /None.
    static PDECountedPointer<_t_PDESoftMask> CreateNone();
    // A new indirect mask dictionary in cosDoc. Kinds other than 1 and 2
    // raise 0x40000003 before anything is made; a form raises 0x400B0007
    // (masks with a group form are not supported yet).
    static PDECountedPointer<_t_PDESoftMask> Create(_t_CosDoc* cosDoc, int32_t kind, const void* form);

    bool IsName() const;
    // The name's atom for a name mask, else -1.
    KEAtom GetName() const;
    // Null for a name mask; 0x40000003 without "G"; 0x400B0007 with "G"
    // (group forms are not supported yet).
    void* AcquireXGroup(const KEDoubleMatrix* matrix) const;
    // Nothing for a name mask; 0x40100002 without a form, else 0x400B0007
    // (group forms are not supported yet).
    void SetXGroup(const void* form);
    // With values null: the number of "BC" elements; else copies up to
    // count of them and returns how many. 0 for a name mask or without "BC".
    int32_t GetBackdropColor(float* values, int32_t count) const;
    // Nothing for null values, count <= 0 or a name mask.
    void SetBackdropColor(const float* values, int32_t count);
    CosObj GetTransferFn() const;
    // The null object removes "TR".
    void SetTransferFn(CosObj function);
};
