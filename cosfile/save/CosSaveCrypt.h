// The encryption side of a save: the checks on the key before anything is
// written, whether the encryption differs from the file's (an update then
// cannot be made), and how the target is set up to encrypt.
#pragma once

#include <cstdint>

#include "cos/CosCryptParams.h"
#include "cosfile/save/CosSaveDriver.h"

class CosFileContext;

// The encryption dictionary's key length fits its version: false when
// /V is 2 or 3 and /Length / 8 exceeds the longest key of that version.
bool CosDocCryptKeyLengthOK(_t_CosDoc* doc);

// Whether a save with crypt would encrypt differently from the document's
// file: one of them encrypts and the other does not, the versions differ,
// above version 3 the document's own crypt filters differ from the file's
// (or, without own filters, the key), else the keys differ. A negative key
// length raises 0x40000003.
bool CosDocCryptParamsChanged(_t_CosDoc* doc, const CosSaveCryptInfo& crypt);

// The checks the driver makes before it creates anything; crypt's key
// length may be cut (version 1 or below: to 5 bytes, with a warning).
// Raises the bare code 1 for an encryption dictionary whose /Length does
// not fit its version, 0x4001001A for an update (incremental or auto-save)
// of a repaired file or with changed encryption, the bare code 3 for a key
// longer than its version allows, 0x40000003 for a key without an
// encryption dictionary, and 0x400B0007 for a document whose file is
// encrypted but whose key was never installed (nothing could be read back
// in the clear).
void CosSaveCheckCrypt(_t_CosDoc* doc, CosSaveCryptInfo* crypt, bool full);

// The key and crypt version the document's file is encrypted with, for a
// save that must keep the file's encryption as it is (an update file,
// merged back only under the document's own encryption): an empty key and
// version 0 when the file is not encrypted or its key was never installed.
void CosDocFileSaveKey(_t_CosDoc* doc, CosCryptKey* key, int32_t* version);
