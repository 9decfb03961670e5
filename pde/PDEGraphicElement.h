// The painting elements' base: a graphics state (interned, never null) and
// a placement matrix, on top of the Cos element.
#pragma once

#include "pde/PDEGraphicState.h"

struct _t_PDEGraphicElement : public _t_PDECosElement {
    // obj may be the null object; matrix null gives the identity.
    _t_PDEGraphicElement(CosObj obj, const KEDoubleMatrix* matrix);
    ~_t_PDEGraphicElement() override = default;

    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    const KEDoubleMatrix* GetMatrix() override { return &matrix; }
    bool HasGState(PDEGraphicState* out, uint32_t size) override;
    void GetGState(PDEGraphicState* out, uint32_t size) override;
    // Folds the ExtGState's line keys into the state, then interns it.
    void SetGState(const _t_PDEGraphicStatePriv* state) override;

    // Box and matrix copied, wrapper shared; flags 2 share the clip, flags 1
    // give the default state (else the source's is shared).
    void CopyConstruct(const _t_PDEGraphicElement& source, uint32_t flags);

    PDECountedPointer<PDEGraphicStateRC> gstate;
    KEDoubleMatrix matrix = {1, 0, 0, 1, 0, 0};
};

