// Making document objects: indirect scalars and composites, direct or
// indirect. New indirect objects are stamped with a modification serial
// without making the document dirty.
#pragma once

#include <cstdint>
#include <utility>

#include "cos/CosBody.h"
#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"

// A new indirect object of doc whose master set gives its value.
template <class Set>
CosObj CosNewIndirectScalar(_t_CosDoc* doc, Set&& set) {
    ObjMasterHolder holder;
    const CosObj obj = doc->storage->NewIndirect(&holder);
    set(*holder.get());
    holder->Touch();
    return obj;
}

// A new composite object of doc holding body (which it owns from now on,
// also when this raises). When master is given it receives the new master,
// locked.
CosObj CosNewComposite(_t_CosDoc* doc, bool indirect, CosBody* body, uint8_t type,
                       ObjMasterHolder* master = nullptr);
