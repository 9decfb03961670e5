// The wrapper that stands for a Cos object in the page-content layer. A
// wrapper of an object that lives in a document registers with that
// document's content state, so that one indirect Cos object has one wrapper
// (and resources stay shared), and so that the copy it makes of its object
// in another document is made once.
#pragma once

#include "pde/PDEObject.h"

struct _t_PDEDoc;

struct _t_PDECosObj : public _t_PDEObject {
    // Raises 0x40000003 when obj lives in a document without content state.
    explicit _t_PDECosObj(CosObj obj);
    ~_t_PDECosObj() override;

    PDEType GetType() const override { return kPDECosObj; }
    const char* GetTypeName() const override { return "PDECosObj"; }
    CosObj GetCosObj() override { return cosObj; }
    void GetCosObjInto(CosObj* out) override;
    // The object itself in its own document; elsewhere an indirect deep copy,
    // made once per target document and registered for this wrapper there.
    CosObj GetCosObjForDoc(_t_CosDoc* target) override;
    // move: the wrapper also changes documents' live sets when the new
    // object is in another document.
    void SetCosObj(CosObj obj, uint16_t move) override;

    // Takes the wrapper out of its document's state (the state is going):
    // drops its external reference and leaves it with the null object.
    void Detach() noexcept;

    CosObj cosObj;
    // The state whose live set holds this wrapper; null for free-standing
    // objects.
    _t_PDEDoc* home = nullptr;
    // Whether an external reference on cosObj is held.
    bool holdsRef = false;

private:
    void DropRef() noexcept;
};

// The registered wrapper of obj (whatever its class) with a reference
// added, else a new _t_PDECosObj holding one reference.
void PDECosObjAcquireWrapper(PDECountedPointer<_t_PDEObject>* out, CosObj obj);
