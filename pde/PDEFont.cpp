// Font wrappers: found through the document's map or made once.
#include "pde/PDEFont.h"

#include "pde/PDEDoc.h"

_t_PDEObject* PDEFontFindOrCreate(CosObj dict) {
    _t_PDEObject* found = nullptr;
    if (PDEDocFindByCosObj(dict, &found)) {
        found->AddRef();
        return found;
    }
    return PDENewObject<_t_PDEFont>(dict);
}

_t_PDEFont* PDECheckFont(const void* obj) { return PDECheckAs<_t_PDEFont>(obj, kPDEFont); }
