// Object encryption as the Cos layer keeps it: the crypt-filter records of a
// document and of its file, the file key (held scrambled in memory), the
// per-object keys of strings and streams, RC4 and AES over buffers, and the
// decrypting and encrypting stream filters. The security layer fills the
// records and the key when a document is authorised; the object layer uses
// them while it reads and writes strings and streams.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/KEStm.h"
#include "include/KETypes.h"

struct _t_CosDoc;

// Cipher codes of a crypt filter's method.
constexpr int32_t kCosCryptNone = 0;   // the security handler's own procedures
constexpr int32_t kCosCryptV2 = 2;     // RC4
constexpr int32_t kCosCryptV3 = 3;     // RC4
constexpr int32_t kCosCryptAESV1 = 5;  // AES, zero IV, not stored
constexpr int32_t kCosCryptAESV2 = 6;  // AES, 16-byte IV in front
constexpr int32_t kCosCryptAESV3 = 7;  // AES-256, 16-byte IV in front

struct CosCryptFilterInfoRec {
    int32_t method = 0;
    uint8_t key[32] = {};
    int32_t keyLength = 0;
    uint16_t scrambled = 0;
    // Key derivation: 1 to 4 derive per-object keys, anything else uses the
    // key itself.
    int32_t version = 0;
};

void CosCryptFilterInfoInit(CosCryptFilterInfoRec* record, int32_t method) noexcept;
void CosCryptFilterInfoClear(CosCryptFilterInfoRec* record) noexcept;
bool CosCryptFilterInfoEqual(const CosCryptFilterInfoRec& a, const CosCryptFilterInfoRec& b) noexcept;

// own: the document's own settings (used to write) rather than its file's
// (used to read). Lookups hand out unscrambled copies.
bool CosDocGetCryptFilterInfo(_t_CosDoc* doc, KEAtom filter, CosCryptFilterInfoRec* out, bool own);
void CosDocPutCryptFilterInfo(_t_CosDoc* doc, KEAtom filter, const CosCryptFilterInfoRec& record, bool own);
bool CosDocCryptFilterChanged(_t_CosDoc* doc, KEAtom filter);
void CosDocClearCryptFilters(_t_CosDoc* doc);
// Default stream and string filters (atoms, -1 unset) and /V.
void CosDocSetDefaultCryptFilters(_t_CosDoc* doc, int32_t stmF, int32_t strF, int32_t version, bool own);
void CosDocGetCryptFilterSettings(_t_CosDoc* doc, int32_t* stmF, int32_t* strF, int32_t* version, bool own);
// /V of 4 or more and a string filter set.
bool CosDocUsesStrCryptFilter(_t_CosDoc* doc, bool own);

// The file key of the document's source file.
bool CosDocHasFileKey(_t_CosDoc* doc);
void CosDocSetFileKey(_t_CosDoc* doc, int32_t version, const uint8_t* key, int32_t length);
// Sets the key and reloads the catalog so that its strings decrypt.
void CosDocInstallFileKey(_t_CosDoc* doc, int32_t version, const uint8_t* key, int32_t length);
// The encryption dictionary a save writes: the one set on the document
// (a null object: the document is saved without encryption), else the one
// its file's trailer names (null when none). The caller of an encrypted
// save sets it; a rebinding save makes it the file's and clears the
// replacement.
void CosDocSetEncryptDict(_t_CosDoc* doc, CosObj dict);
CosObj CosDocGetEncryptDict(_t_CosDoc* doc);
bool CosDocEncryptDictReplaced(_t_CosDoc* doc);
// Whether the crypt filter the encryption dictionary's /EFF names has no
// key (0 when the dictionary or the entry is missing); a filter the
// document's own settings do not define raises 0x20010028.
bool CosDocEFFIsIdentity(_t_CosDoc* doc);
// Whether streams of /Type /Metadata are stored unencrypted in the file
// (the security handler says so after authorisation).
void CosDocSetMetadataPlain(_t_CosDoc* doc, bool plain);

// Versions and key lengths: the highest /V accepted (5), and the longest
// key in bytes for a version (5, 16, 16, 16, 32; -1 for others).
int32_t CosCryptGetMaxVersion() noexcept;
int32_t CosCryptGetKeyLength(int32_t version) noexcept;

// Decrypting and encrypting filters over a procedure-table stream, with the
// key given as bytes; closing one closes the stream below.
KEStm CosCryptOpenDecryptFilterKey(KEStm source, int64_t declaredLength, const uint8_t* key, int32_t keyLength,
                                   int32_t method);
KEStm CosCryptOpenEncryptFilterKey(KEStm target, const uint8_t* key, int32_t keyLength, int32_t method);
