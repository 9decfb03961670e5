// Permission requests and open-time authorisation of documents, as the
// document layer and the "PDModel" table reach them. The work is done by
// document security through the hooks it installs (PDSecurityHooks.h);
// without them an unencrypted document grants every request and an
// encrypted one cannot be opened.
#pragma once

#include <cstdint>

#include "include/PDModel.h"
#include "include/PDSecurity.h"

struct _t_PDDoc;

// Object types and operations of the requests the document layer makes.
constexpr int32_t kPDPermDocument = 1;
constexpr int32_t kPDPermPage = 2;
constexpr int32_t kPDPermDelete = 3;
constexpr int32_t kPDPermModify = 4;
constexpr int32_t kPDPermRotate = 13;
constexpr int32_t kPDPermInsert = 16;

// PDModel 89: 0 when the request (object type, operation) is granted.
int32_t PDDocPermRequest(PDDoc doc, int32_t objectType, int32_t operation, void* authData);
// Raises 0x40030028 unless the request is granted.
void PDDocRequirePermission(PDDoc doc, int32_t objectType, int32_t operation);
// PDModel 65 and 59.
uint32_t PDDocGetPermissionWord(PDDoc doc);
uint32_t PDDocGetPermissionsForAuth(PDDoc doc, uint32_t mask, void* authData);
// PDModel 57, 58, 60 to 64 and 86: the security data and handler the next
// full save writes with (served by the security layer).
void* PDDocGetSecurityData(PDDoc doc);
void* PDDocGetNewSecurityData(PDDoc doc);
void* PDDocNewSecurityData(PDDoc doc);
void PDDocSetNewSecurityData(PDDoc doc, void* securityData);
void PDDocSetNewCryptHandler(PDDoc doc, KEAtom handlerName);
KEAtom PDDocGetNewCryptHandler(PDDoc doc);
void PDDocGetNewCryptInfo(PDDoc doc, uint32_t* permissions);
void* PDDocGetNewCryptHandlerData(PDDoc doc);
// PDModel 66 and 85.
PDCryptHandler PDRegisterCryptHandler(PDCryptHandlerRec* handler, const char* name, const char* displayName);
PDCryptHandler PDRegisterCryptHandlerWithData(PDCryptHandlerRec* handler, const char* name, const char* displayName,
                                              void* clientData);
// Sets up the security of a document being opened and asks the client's
// procedure where the handler needs it; raises when the open is refused.
void PDDocAuthorizeOpen(PDDoc doc, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData);
// The procedure used when the client gives none: the open request on the
// document (object type 1, operation 8) must be granted.
KEBool16 PDDocDefaultAuthProc(PDDoc doc);
// Drops the document's security data; for the record's destruction.
void PDDocReleaseSecurity(_t_PDDoc* doc) noexcept;
