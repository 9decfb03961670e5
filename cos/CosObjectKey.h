// Per-object keys: every string and stream of an encrypted file has a key
// of its own, made from a base key (the file key, or a crypt filter's key)
// and the number and generation the object has in that file.
#pragma once

#include <cstdint>

#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"

class CosFileContext;

// The file key of the document's source file in the clear; empty when
// there is none.
void CosDocGetFileKey(_t_CosDoc* doc, CosCryptKey* out);

// The key of the context's current object under a base key of length
// bytes: empty with no current object and for the file's encryption
// dictionary; the base key itself for a version outside 1 to 4; else the
// first min(length + 5, 16) bytes of the digest of the base key, the
// object's number and generation (and "sAlT" for versions 3 and 4).
void CosDeriveObjectKey(CosFileContext* context, const uint8_t* base, int32_t length, int32_t version,
                        CosCryptKey* out);

// The key for reading under a crypt filter: the current object of the
// document's source file; empty for a filter without a method or a key.
void CosComputeObjectKey(CosCryptKey* out, const CosCryptFilterInfoRec& record, _t_CosDoc* doc);
// The key for writing under a crypt filter: the object the save target
// is writing (none there raises the bare code 3).
void CosComputeOwnerObjectKey(CosCryptKey* out, const CosCryptFilterInfoRec& record, _t_CosDoc* doc);
// The key of files encrypted without crypt filters (versions 1 to 3): the
// file key under the file's version; empty otherwise or without a key.
void CosComputeFileObjectKey(CosCryptKey* out, _t_CosDoc* doc);
