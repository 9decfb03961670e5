// A pattern resource: the wrapper of a pattern dictionary or stream that
// colour specs of Pattern spaces refer to.
#pragma once

#include "pde/PDECosObj.h"

struct _t_PDEPattern : public _t_PDECosObj {
    explicit _t_PDEPattern(CosObj obj) : _t_PDECosObj(obj) {}
    ~_t_PDEPattern() override = default;

    PDEType GetType() const override { return kPDEPattern; }
    const char* GetTypeName() const override { return "PDEPattern"; }
};

// The wrapper registered for *obj in its document, else a new one of class
// T; either way one reference for the caller. The registered wrapper may be
// of another class: callers hand it out as an opaque handle, and every entry
// that uses it as its class checks the type first. Raises 0x40000003 for a
// null pointer.
_t_PDEObject* PDECosWrapperFindOrNull(const CosObj* obj);

template <class T>
_t_PDEObject* PDECosWrapperAcquire(const CosObj* obj) {
    if (_t_PDEObject* found = PDECosWrapperFindOrNull(obj)) {
        found->AddRef();
        return found;
    }
    return PDENewObject<T>(*obj);
}
