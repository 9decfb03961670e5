// Calls into a security handler's crypt-filter procedures, each used only
// where the records' sizes cover it.
#pragma once

#include <cstdint>

#include "cos/CosCrypt.h"
#include "include/PDSecurity.h"
#include "security/PDCryptHandlerRegistry.h"
#include "support/KEExceptions.h"

constexpr KEErrorCode kPDErrNoDecryptProc = 0x20010028;
constexpr KEErrorCode kPDErrNoEncryptProc = 0x20010029;
constexpr KEErrorCode kPDErrNoFilterProcs = 0x20030069;

// The handler's crypt-filter record; raises 0x20030069 when it has none.
inline const PDCryptFilterProcsRec* PDCryptRequireFilterProcs(const PDCryptHandlerRec* record) {
    const PDCryptFilterProcsRec* procs = PD_CRYPT_PROC(record, CryptFilterProcs);
    if (!procs) KERaiseFatal(kPDErrNoFilterProcs);
    return procs;
}

inline bool PDCryptAuthorizeFilter(const PDCryptHandlerRec* record, CosDoc doc, KEAtom filter, CosObj encryptDict,
                                   uint16_t forEncrypt, uint16_t value) {
    auto authorize = PD_FILTER_PROC(PDCryptRequireFilterProcs(record), AuthorizeFilter);
    return authorize && authorize(doc, filter, encryptDict, forEncrypt, value) != 0;
}

inline int32_t PDCryptGetFilterKey(const PDCryptHandlerRec* record, CosDoc doc, KEAtom filter, uint8_t** key,
                                   uint16_t forEncrypt, uint16_t value) {
    *key = nullptr;
    auto getKey = PD_FILTER_PROC(PDCryptRequireFilterProcs(record), GetFilterKey);
    return getKey ? getKey(doc, filter, key, forEncrypt, value) : 0;
}

// Copies at most 32 key bytes into the record (length clamped to them).
void PDCryptRecordSetKey(CosCryptFilterInfoRec* record, const uint8_t* key, int32_t length) noexcept;
// Stores a record that now has a key: in the file's map when inFile, and in
// the document's own map when that lacks the filter or its key.
void PDCryptStoreKeyedRecord(_t_CosDoc* cosDoc, KEAtom name, const CosCryptFilterInfoRec& record, bool inFile);
