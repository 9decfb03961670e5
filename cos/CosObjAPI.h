// Entries that act on any object: enumeration, destruction, external
// references, and the object's place in its file.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"

// Cos#4: 1 when the walk ran to its end (or there was nothing to walk), 0
// when proc stopped it. A dictionary is walked over a copy of its entries
// (nulls skipped), an array over its elements as they were when the walk
// began; the object stays locked meanwhile. No procedure raises
// 0x2001002D.
KEBool16 CosObjEnum(CosObj obj, CosObjEnumProc proc, void* clientData);
// Cos#14: frees a document object and its direct children (children a
// client has acquired, or that are in use, survive without a container).
// A locked or acquired object raises 0x40010017.
void CosObjDestroy(CosObj obj);
// Destroys a dictionary's indirect values, follows its direct values the
// same way, then destroys the object.
void CosObjDestroyTree(CosObj obj);
// Cos#92 and #93: external references on live document objects.
void CosObjAcquire(CosObj obj);
void CosObjRelease(CosObj obj);
// Cos#61 and #99: whether an unchanged indirect object lies inside one of
// the (start, end) pairs of its file. An odd count, no ranges or an object
// that is not indirect raise 0x40000003.
KEBool16 CosObjIsInByteRanges(CosObj obj, const int32_t* ranges, int32_t count);
KEBool16 CosObjIsInByteRanges64(CosObj obj, const int64_t* ranges, int32_t count);
// Cos#62.
KEBool16 CosObjIsInCollection(CosObj obj);
// Cos#68 and #69: only live indirect objects that are not streams.
void CosObjSetCompressible(CosObj obj, KEBool16 compressible);
KEBool16 CosObjIsCompressible(CosObj obj);
// Marks an indirect object so that its writer reports where it wrote it.
KEBool16 CosObjSetReportPosition(CosObj obj, KEBool16 report);
