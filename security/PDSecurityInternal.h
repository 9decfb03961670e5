// Operations of document security shared between its files: the document's
// security state, handler calls, permission requests, open-time
// authorisation and crypt filters.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/PDSecurity.h"
#include "pd/PDSecurityHooks.h"
#include "security/PDDocSecurity.h"

struct _t_PDDoc;
struct _t_CosDoc;
struct PDCryptAuthCache;

// ---- the document's security state
PDDocSecurityState& PDDocSec(PDDoc doc) noexcept;
// The encryption dictionary of the document (the null object when none).
CosObj PDDocEncryptDict(PDDoc doc);
// Replaces the current or the new data block; the old one goes back to
// the handler the document holds for it unless the other generation still
// uses it.
void PDDocSetCurrentSecurityData(PDDoc doc, void* data);
void PDDocSetNewSecurityDataBlock(PDDoc doc, void* data);
// Gives a data block back to the handler (or the memory procedures).
void PDCryptHandlerFreeData(const _t_PDCryptHandlerEntry* entry, PDDoc doc, void* data);
// Hands a key from GetCryptKey or GetCryptKeyEx back: to the handler's
// FreeCryptKey, else wiped (length bytes) and freed.
void PDCryptHandlerFreeKey(const PDCryptHandlerRec* record, PDDoc doc, uint8_t* key, int32_t length);
// Drops both data blocks; for the record's destruction.
void PDDocReleaseSecurityState(_t_PDDoc* doc) noexcept;

// ---- permission requests
PDPermAnswer PDDocPermHandlersRequest(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, int16_t all);
PDPermAnswer PDDocAskCryptHandler(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* authData);
PDPermAnswer PDDocCryptHandlerAsk(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* authData,
                                  const PDCryptHandlerRec* record);
PDPermAnswer PDDocCryptHandlerRequest(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, const PDCryptHandlerRec* record,
                                      bool withList, void* authData);
PDPermAnswer PDPermDerive(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* authData,
                          const PDCryptHandlerRec* record);
PDPermAnswer PDDocPermRequestAll(PDDoc doc, uint32_t mask, bool withList, void* authData);
uint32_t PDDocPermissionWord(PDDoc doc);
uint32_t PDDocPermissionsForAuth(PDDoc doc, uint32_t mask, void* authData);
// Records every request of the groups within mask in cache A. Grants are
// not recorded on an encrypted document whose change-security request has
// not been granted.
void PDDocMarkPermGroups(PDDoc doc, uint32_t mask);
void PDDocMarkPermGroupsRefused(PDDoc doc, uint32_t mask);

// ---- open-time authorisation
void PDDocAuthorizeOpenWithHandlers(PDDoc doc, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData);
void PDDocSwitchSecurityHandler(PDDoc doc, _t_PDCryptHandlerEntry* entry, PDCryptAuthCache* cache);
bool PDDocTryOtherCryptHandlers(PDDoc doc, _t_PDCryptHandlerEntry* except, PDCryptAuthCache* cache);
PDCryptAuthCache* PDCryptAuthCacheNew(PDDoc doc);
void PDCryptAuthCacheFree(PDCryptAuthCache* cache) noexcept;

// ---- crypt filters
// /CFM name -> method code; unknown names raise `unknown`.
int32_t PDCryptMethodFromName(KEAtom name, KEErrorCode unknown);
// Key version of a method: V2 2, V3 3, AESV3 5, else 4.
int32_t PDCryptKeyVersionOfMethod(int32_t method) noexcept;
bool PDDocCheckCryptFilters(PDDoc doc, CosObj encryptDict, bool opening, uint16_t pass);
void PDDocCheckEFFFilter(PDDoc doc, CosObj encryptDict);
// The "Crypt" stream filter's openers and the Cos layer's crypt-data
// procedures.
KEStm PDCryptStreamOpenDecode(CosDoc doc, KEStm source, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm PDCryptStreamOpenEncode(CosDoc doc, KEStm target, uint16_t options, CosObj params, uint32_t value);
int32_t PDCryptDecryptDataProc(CosDoc doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                               int32_t destinationSize, int32_t sourceLength, int32_t generation, int32_t objNum);
int32_t PDCryptEncryptDataProc(CosDoc doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                               int32_t destinationSize, int32_t sourceLength, int32_t generation, int32_t objNum);
