// Permission requests and open-time authorisation of documents. Until the
// security handlers arrive, an unencrypted document grants every request
// and an encrypted one cannot be opened.
#pragma once

#include <cstdint>

#include "include/PDModel.h"

// Object types and operations of the requests the document layer makes.
constexpr int32_t kPDPermDocument = 1;
constexpr int32_t kPDPermPage = 2;
constexpr int32_t kPDPermDelete = 3;
constexpr int32_t kPDPermModify = 4;
constexpr int32_t kPDPermRotate = 13;
constexpr int32_t kPDPermInsert = 16;

// 0 when the request (object type, operation) is granted.
int32_t PDDocPermRequest(PDDoc doc, int32_t objectType, int32_t operation, void* authData);
// Raises 0x40030028 unless the request is granted.
void PDDocRequirePermission(PDDoc doc, int32_t objectType, int32_t operation);
// Sets up the security of a document being opened and asks the client's
// procedure where the handler needs it. An encrypted document raises
// 0x400B0007 (no security handler is built yet).
void PDDocAuthorizeOpen(PDDoc doc, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData);
// The procedure used when the client gives none: the open request on the
// document (object type 1, operation 8) must be granted.
KEBool16 PDDocDefaultAuthProc(PDDoc doc);
