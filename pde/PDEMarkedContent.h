// Marked content: containers (a tagged sequence with an optional property
// dictionary, holding the enclosed content), places (marked-content
// points), and the flat begin and end markers of marked content.
#pragma once

#include "pde/PDEGroup.h"
#include "support/KEAtom.h"

// What places, begin-containers and containers share: the tag, the inline
// flag and the property object (the Cos element's object).
struct PDEMarkedElement : public _t_PDECosElement {
    // The property object is set only when dict is given and not null.
    PDEMarkedElement(KEAtom tag, const CosObj* dict, uint16_t isInline);
    ~PDEMarkedElement() override = default;

    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    // True when the property object is a dictionary; the outs may be null.
    bool GetDict(CosObj* dict, KEBool16* isInline);
    void SetDict(const CosObj* dict, uint16_t isInline);

    KEAtom tag;
    uint16_t isInline;
};

struct _t_PDEPlace : public PDEMarkedElement {
    using PDEMarkedElement::PDEMarkedElement;
    PDEType GetType() const override { return kPDEPlace; }
    const char* GetTypeName() const override { return "PDEPlace"; }
    bool CanBeInClip() override { return true; }
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
};

struct _t_PDEBeginContainer : public PDEMarkedElement {
    using PDEMarkedElement::PDEMarkedElement;
    PDEType GetType() const override { return kPDEBeginContainer; }
    const char* GetTypeName() const override { return "PDEBeginContainer"; }
    bool CanBeInClip() override { return true; }
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
    void NotifyAdded(_t_PDEContent* content) override;
    void NotifyRemoved(_t_PDEContent* content) override;
    void SetMCInfo(const CountedPointer<PEMCInfoRec>& info) override;

    CountedPointer<PEMCInfoRec> mcInfo;
};

struct _t_PDEEndContainer : public _t_PDECosElement {
    PDEType GetType() const override { return kPDEEndContainer; }
    const char* GetTypeName() const override { return "PDEEndContainer"; }
    bool CanBeInClip() override { return true; }
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
};

struct _t_PDEContainer : public PDEMarkedElement {
    // Makes the container's own empty child group.
    _t_PDEContainer(KEAtom tag, const CosObj* dict, uint16_t isInline);
    ~_t_PDEContainer() override = default;

    PDEType GetType() const override { return kPDEContainer; }
    const char* GetTypeName() const override { return "PDEContainer"; }
    CosObj GetCosObjForDoc(_t_CosDoc* target) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    void GetBBox(KEDoubleRect* out) override;
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;
    void NotifyAdded(_t_PDEContent* content) override;
    void NotifyRemoved(_t_PDEContent* content) override;
    void SetMCInfo(const CountedPointer<PEMCInfoRec>& info) override;
    int32_t Walk(PDEWalkProc proc, void* clientData) override;
    void GetContent(PDECountedPointer<_t_PDEContent>* out) override;
    void SetContent(const PDECountedPointer<_t_PDEContent>& content) override;

    CountedPointer<PEMCInfoRec> mcInfo;
    PDECountedPointer<_t_PDEGroup> group;
};
