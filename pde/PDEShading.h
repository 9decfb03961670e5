// A shading element (the "sh" operator): a graphic element over a shading
// dictionary or stream, with the colour space the shading names. Its box
// comes from the shading's geometry; axial shadings whose two points share
// a coordinate are open along that axis.
#pragma once

#include "pde/PDEColorSpace.h"
#include "pde/PDEGraphicElement.h"

// The open sides of a box.
constexpr double kPDEShadingOpenMin = -2147483648.0;
constexpr double kPDEShadingOpenMax = 2147483647.0;

struct _t_PDEShading : public _t_PDEGraphicElement {
    // Raises 0x40000003 when "ColorSpace" is missing or malformed.
    _t_PDEShading(CosObj obj, const KEDoubleMatrix* matrix);
    // A copy sharing the source's object and space (see CopyConstruct).
    _t_PDEShading(const _t_PDEShading& source, uint32_t flags);
    ~_t_PDEShading() override = default;

    PDEType GetType() const override { return kPDEShading; }
    const char* GetTypeName() const override { return "PDEShading"; }
    void SetCosObj(CosObj obj, uint16_t move) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    // Computed afresh each time; narrowed by the clip, when there is one.
    void GetBBox(KEDoubleRect* out) override;
    void SetMatrix(const KEDoubleMatrix* matrix) override;
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;

    void CopyConstruct(const _t_PDEShading& source, uint32_t flags);
    // The box before the clip narrows it (also stored as the element's box).
    KEDoubleRect ComputeBox();
    // Whether the shading paints the whole plane (extended axial or radial
    // shadings without "BBox", pattern-like dictionaries with a background).
    bool GetPlaneExtent() const;

    PDECountedPointer<_t_PDEColorSpace> space;
};

// The dictionary of a shading object (the stream's for a stream).
CosObj PDEShadingDict(CosObj obj);
// The geometry rectangle of a shading dictionary by its "ShadingType".
KEDoubleRect PDEShadingGetDomainRect(CosObj dict);
