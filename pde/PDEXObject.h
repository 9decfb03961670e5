// The rest of the XObject family beside forms and images: PostScript
// elements, kept only so that they can be painted again, and generic
// XObject wrappers, resource handles for any XObject stream.
#pragma once

#include "pde/PDEClip.h"
#include "pde/PDECosObj.h"
#include "pde/PDEGraphicElement.h"

struct _t_PDEPS : public _t_PDEGraphicElement {
    _t_PDEPS(CosObj obj, const KEDoubleMatrix* matrix) : _t_PDEGraphicElement(obj, matrix) {}
    ~_t_PDEPS() override = default;

    PDEType GetType() const override { return kPDEPS; }
    const char* GetTypeName() const override { return "PDEPS"; }
    // The graphics state's resources, then the element itself.
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
};

struct _t_PDEXObject : public _t_PDECosObj {
    explicit _t_PDEXObject(CosObj obj) : _t_PDECosObj(obj) {}
    ~_t_PDEXObject() override = default;

    PDEType GetType() const override { return kPDEXObject; }
    const char* GetTypeName() const override { return "PDEXObject"; }
};
