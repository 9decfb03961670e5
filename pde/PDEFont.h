// A font of page content: a thin wrapper of a Cos font dictionary. It
// carries no metrics, encoding or program; text geometry comes from the
// text state alone. Like every Cos wrapper it is registered in its
// document's map, so one dictionary has one wrapper.
#pragma once

#include "pde/PDECosObj.h"

struct _t_PDEFont : public _t_PDECosObj {
    explicit _t_PDEFont(CosObj obj) : _t_PDECosObj(obj) {}
    ~_t_PDEFont() override = default;

    PDEType GetType() const override { return kPDEFont; }
    const char* GetTypeName() const override { return "PDEFont"; }
};

// The object already registered for dict (whatever its class) with one
// reference added, else a new font holding one reference.
_t_PDEObject* PDEFontFindOrCreate(CosObj dict);
// Raises 0x40100002 unless obj is a font.
_t_PDEFont* PDECheckFont(const void* obj);
