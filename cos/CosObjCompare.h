// Type queries, identity, order and equality of handles. Stale handles
// (their object freed, or their document closed) read as the null object
// here.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"

struct _t_CosDoc;

// Cos#2. A direct scalar gives its type bits (a forged scalar tag with a
// composite type reads as null); a document object the type of its master,
// read from its file first when needed.
CosType CosObjGetType(CosObj obj);
inline bool CosObjIsNull(CosObj obj) { return CosObjGetType(obj) == kCosNull; }
inline bool CosObjIsNonNull(CosObj obj) { return CosObjGetType(obj) != kCosNull; }
// Cos#3: tag bits 30 and 31 set.
KEBool16 CosObjIsIndirect(CosObj obj) noexcept;
inline bool CosObjIsDocObj(CosObj obj) { return CosHandleIsDocObj(obj); }
// Cos#5: the handle of the document now in the table entry the handle
// names (null when there is none); a direct scalar raises 0x40010017.
CosDoc CosObjGetDoc(CosObj obj);
// The same as the document's record, for the library's own code.
_t_CosDoc* CosObjGetDocRecord(CosObj obj);
// Cos#49: the payload, with bit 20 flipped for indirect objects.
uint32_t CosObjGetID(CosObj obj) noexcept;
// Hash and equality procedures for hash tables keyed by handles.
uint32_t CosObjHash(const CosObj* obj, void* unused, uint16_t tableSize);
bool CosObjHashEqual(const CosObj* a, const CosObj* b);
// Cos#59: -1, 0 or 1. Different types order by type; nulls (stale handles
// included) are equal; names are equal when their texts are; other values
// order by handle, so numbers compare by handle, not by value.
int32_t CosObjCompare(CosObj a, CosObj b);
// Cos#1.
KEBool16 CosObjEqual(CosObj a, CosObj b);
// The slot of a live indirect object, 0 for a stale one; a handle that is
// not indirect raises 0x40010017.
uint32_t CosObjGetIndex(CosObj obj);
