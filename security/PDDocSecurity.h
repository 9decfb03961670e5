// What a security handler may ask of the document it serves: the current
// and new handler and security data, the crypt version, the permission
// caches and requests, and the crypt-filter keys.
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"

struct _t_PDCryptHandlerEntry;

// The handler whose security data decrypts the document as read, and the
// one a save would write with; null when the document has none.
_t_PDCryptHandlerEntry* PDDocGetCryptHandlerEntry(PDDoc doc);
_t_PDCryptHandlerEntry* PDDocGetNewCryptHandlerEntry(PDDoc doc);
// The record and name of a registry entry (null entry: null and -1).
PDCryptHandlerRec* PDCryptHandlerEntryRecord(const _t_PDCryptHandlerEntry* entry) noexcept;
KEAtom PDCryptHandlerEntryName(const _t_PDCryptHandlerEntry* entry) noexcept;
// The current and new security data blocks (null when none).
void* PDDocGetCurrentSecurityData(PDDoc doc);
void* PDDocGetNewSecurityDataBlock(PDDoc doc);
// /V of the document's current security (0 when not encrypted).
int32_t PDDocCryptVersion(PDDoc doc);

PDPermAnswer PDDocPermRequestAnswer(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, void* authData);
void PDDocResetPermCaches(PDDoc doc, int16_t full);

bool PDDocFetchCryptFilterKeys(PDDoc doc);
bool PDDocCryptFiltersHaveKeys(PDDoc doc);
bool PDDocStringsDecryptable(PDDoc doc);
