/*
 * Pairs a caller's body with a new master from the document's storage.
 */
#include "cos/CosNewObj.h"

CosObj CosNewComposite(_t_CosDoc* doc, bool indirect, CosBody* body, uint8_t type, ObjMasterHolder* master) {
    ObjMasterHolder holder;
    CosObj obj;
    try {
        obj = indirect ? doc->storage->NewIndirect(&holder) : doc->storage->NewDirect(holder);
    } catch (...) {
        // No master owns the body yet, so it must be freed here.
        delete body;
        throw;
    }
    if (indirect) holder->Touch();
    holder->SetBody(body, type);
    if (master) *master = holder;
    return obj;
}
