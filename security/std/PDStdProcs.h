// The Standard handler's procedures as the document layer calls them
// through its procedure record: they find the document's Standard
// security data and its file identifier and hand over to the block-level
// code (reading, authorisation, permissions).
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"
#include "security/std/PDStdCommon.h"
#include "security/std/PDStdPasswordMemo.h"

// The document's current (or new) security data when its current (or
// new) handler is the Standard handler and the block is complete; else
// null.
StdSecurityData* PDStdCurrentBlock(PDDoc doc);
StdSecurityData* PDStdNewBlock(PDDoc doc);
// Where the document keeps the outcomes of its password tests (null doc:
// none).
PDPasswordMemo** PDStdDocPasswordMemo(PDDoc doc);
// The first element of the document's file identifier (none when the
// document has no identifier).
PDStdFileID PDStdDocFileID(PDDoc doc);

uint32_t PDStdAuthorizeWithPassword(PDDoc doc, StdSecurityData* block, const char* password, uint32_t wanted);
PDPermAnswer PDStdPermRequestEval(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, const char* password);

// Record procedures.
uint32_t PDStdAuthorize(PDDoc doc, void* authData, uint32_t wanted);
void* PDStdNewSecurityData(PDDoc doc, CosObj encryptDict);
void PDStdGetCryptKeyEx(PDDoc doc, uint8_t** key, int32_t* keyLength, int32_t* cryptVersion);
void PDStdGetCryptKey(PDDoc doc, uint8_t** key, int32_t* keyLength);
void PDStdFreeCryptKey(PDDoc doc, uint8_t* key);
void PDStdFreeSecurityData(PDDoc doc, void* securityData);
void PDStdFreeAuthData(PDDoc doc, void* authData);
PDPermAnswer PDStdPermRequest(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, void* authData);
int16_t PDStdGetPermissionTable(PDDoc doc, int16_t* table, int16_t* out);
KEBool16 PDStdMetadataEncrypted(PDDoc doc);

// Crypt-filter procedures (the Standard handler serves /StdCF only).
KEBool16 PDStdAuthorizeFilter(CosDoc doc, KEAtom filter, CosObj encryptDict, uint16_t forEncrypt, uint16_t value);
int32_t PDStdGetFilterKey(CosDoc doc, KEAtom filter, uint8_t** key, uint16_t forEncrypt, uint16_t value);
// The /StdCF key: the current security's for decryption, the new one's
// (the current one's when there is none) for encryption, with the block's
// own key length; 0 and null when there is none.
int32_t PDStdFilterKeyOf(StdSecurityData* current, StdSecurityData* next, bool forEncrypt, uint8_t** key);
void PDStdOpenDecryptStream(CosDoc doc, KEAtom filter, PDCryptStreamRec* stm, uint16_t options, CosObj parms,
                            int32_t value);
