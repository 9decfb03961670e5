// The collection entries of the Cos table. Membership is a flag of an
// object's place in its file: it marks nothing modified.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"

// Cos#63: a new, empty collection of the document; null for a null
// document. A document that is not open raises 0x40000003.
CosObj CosDocNewObjCollection(CosDoc doc);
// Cos#64: true for a handle that fails the collection-handle test.
KEBool16 CosObjCollectionIsNull(CosObj handle);
// Cos#65: the collection an indirect object belongs to. Raises 0x2001002F
// for an object in none, a direct object or a scalar, 0x40010017 for an
// indirect object that is gone.
CosObj CosObjGetCollection(CosObj obj);
// Cos#66: false for a handle that is no collection, an object that is not
// indirect or no longer exists, one that belongs to another collection, or
// one marked not compressible; adding an object twice changes nothing.
// Raises 0x20010017 for an object of another document, 0x2001002F for a
// collection whose document is not open.
KEBool16 CosObjCollectionAddObj(CosObj collection, CosObj obj);
// Cos#67: takes an object out of its collection (0x2001002F when it is in
// none, 0x40010017 when it is gone).
void CosObjCollectionRemoveObj(CosObj obj);
// Cos#70: the number of members; 0 for a handle that is no collection.
uint32_t CosObjCollectionSize(CosObj collection);
// Cos#71: both words equal.
KEBool16 CosObjCollectionEqual(CosObj a, CosObj b);
// Cos#72: proc(member, null, clientData) for each member in handle order;
// 0 from proc stops the walk, which then returns 0. The procedure may
// remove or add members. A handle that is no collection gives 1 at once;
// no procedure raises 0x2001002D.
KEBool16 CosObjCollectionEnum(CosObj collection, CosObjEnumProc proc, void* clientData);
