/*
 * Builds and frees the table of function pointers through which the Standard handler is called,
 * and pins at compile time the byte layout of the records it shares with clients. Building
 * allocates two zeroed records, the crypt-filter one first, and joins them by a pointer. The
 * caller then owns the pair as one unit and returns it through the matching free function, which
 * releases both. No state is kept between calls, so each build gives an independent pair.
 */
#include "security/std/PDStdHandler.h"

#include <cstddef>

#include "security/std/PDStdNewSecurity.h"
#include "security/std/PDStdProcs.h"
#include "security/std/PDStdWriteDict.h"
#include "support/KEMem.h"

// The record layouts are part of the client interface.
static_assert(sizeof(PDCryptHandlerRec) == 208);
// The size check alone would still pass if two pointer members were swapped; the offsets catch
// that, since a client calls through a fixed position in the record.
static_assert(offsetof(PDCryptHandlerRec, Authorize) == 8);
static_assert(offsetof(PDCryptHandlerRec, NewSecurityData) == 32);
static_assert(offsetof(PDCryptHandlerRec, GetCryptKey) == 56);
static_assert(offsetof(PDCryptHandlerRec, FreeSecurityData) == 80);
static_assert(offsetof(PDCryptHandlerRec, FreeCryptKey) == 96);
static_assert(offsetof(PDCryptHandlerRec, GetCryptKeyEx) == 104);
static_assert(offsetof(PDCryptHandlerRec, PermRequest) == 112);
static_assert(offsetof(PDCryptHandlerRec, CryptFilterProcs) == 160);
static_assert(offsetof(PDCryptHandlerRec, GetPermissionTable) == 168);
static_assert(offsetof(PDCryptHandlerRec, MetadataEncrypted) == 176);
static_assert(offsetof(PDCryptHandlerRec, CopySecurityData) == 184);
static_assert(offsetof(PDCryptHandlerRec, NewSecurityDataEx) == 200);
static_assert(sizeof(PDCryptFilterProcsRec) == 56);
static_assert(offsetof(PDCryptFilterProcsRec, AuthorizeFilter) == 8);
static_assert(offsetof(PDCryptFilterProcsRec, GetFilterKey) == 16);
static_assert(offsetof(PDCryptFilterProcsRec, OpenDecryptStream) == 24);

// Clients and the handler read the same block, so a changed member type or order must fail here
// rather than shift the fields after it.
static_assert(sizeof(StdSecurityData) == 1064);
static_assert(offsetof(StdSecurityData, newUserPassword) == 8);
static_assert(offsetof(StdSecurityData, hasUserPassword) == 10);
static_assert(offsetof(StdSecurityData, userPassword) == 12);
static_assert(offsetof(StdSecurityData, newOwnerPassword) == 268);
static_assert(offsetof(StdSecurityData, hasOwnerPassword) == 270);
static_assert(offsetof(StdSecurityData, ownerPassword) == 272);
static_assert(offsetof(StdSecurityData, perms) == 528);
static_assert(offsetof(StdSecurityData, keyLength) == 532);
static_assert(offsetof(StdSecurityData, revision) == 536);
static_assert(offsetof(StdSecurityData, encryptMetadata) == 540);
static_assert(offsetof(StdSecurityData, cryptMethod) == 544);
static_assert(offsetof(StdSecurityData, attachmentsOnly) == 548);
static_assert(offsetof(StdSecurityData, version) == 552);
static_assert(offsetof(StdSecurityData, reserved1) == 556);
// The three keys lie 32 bytes apart (560, 592, 624, then valueU at 656), which is the room that
// kStdMaxKeyLength stands for.
static_assert(offsetof(StdSecurityData, userKey) == 560);
static_assert(offsetof(StdSecurityData, ownerKey) == 592);
static_assert(offsetof(StdSecurityData, fileKey) == 624);
static_assert(offsetof(StdSecurityData, valueU) == 656);
static_assert(offsetof(StdSecurityData, valueO) == 799);
static_assert(offsetof(StdSecurityData, maskKey) == 944);
static_assert(offsetof(StdSecurityData, legacyPerms) == 952);
static_assert(offsetof(StdSecurityData, permsValue) == 956);
static_assert(offsetof(StdSecurityData, rawPerms) == 972);
static_assert(offsetof(StdSecurityData, permCache) == 976);
static_assert(offsetof(StdSecurityData, permCacheValid) == 1056);
static_assert(offsetof(StdSecurityData, useStoredPerms) == 1058);

PDCryptHandlerRec* PDStdNewCryptHandlerRec() {
    auto* filters = static_cast<PDCryptFilterProcsRec*>(KEMemCallocOrRaise(1, sizeof(PDCryptFilterProcsRec)));
    filters->size = sizeof(PDCryptFilterProcsRec);
    filters->AuthorizeFilter = PDStdAuthorizeFilter;
    filters->GetFilterKey = PDStdGetFilterKey;
    filters->OpenDecryptStream = PDStdOpenDecryptStream;

    PDCryptHandlerRec* record = nullptr;
    try {
        record = static_cast<PDCryptHandlerRec*>(KEMemCallocOrRaise(1, sizeof(PDCryptHandlerRec)));
    } catch (...) {
        // The filter record is not yet attached to anything, so it must be freed here or a failed
        // second allocation would leak it.
        KEMemFree(filters);
        throw;
    }
    record->size = sizeof(PDCryptHandlerRec);
    record->Authorize = PDStdAuthorize;
    record->NewSecurityData = PDStdNewSecurityData;
    record->ValidateSecurityData = PDStdValidateSecurityData;
    record->ObtainNewSecurityData = PDStdObtainNewSecurityData;
    record->FillEncryptDict = PDStdFillEncryptDict;
    record->CopySecurityData = PDStdCopySecurityData;
    record->GetCryptKey = PDStdGetCryptKey;
    record->FreeSecurityData = PDStdFreeSecurityData;
    record->FreeAuthData = PDStdFreeAuthData;
    record->FreeCryptKey = PDStdFreeCryptKey;
    record->GetCryptKeyEx = PDStdGetCryptKeyEx;
    record->PermRequest = PDStdPermRequest;
    // A null entry means that the handler offers no such procedure. Members not assigned here,
    // such as NewSecurityDataEx, are null too because the record was allocated zeroed.
    record->PermRequestList = nullptr;
    record->SecurityChangeNotify = nullptr;
    // From here the main record owns the filter record. Nothing between its allocation and this
    // line can raise, so no further cleanup is needed.
    record->CryptFilterProcs = filters;
    record->GetPermissionTable = PDStdGetPermissionTable;
    record->MetadataEncrypted = PDStdMetadataEncrypted;
    return record;
}

void PDStdFreeCryptHandlerRec(PDCryptHandlerRec* record) noexcept {
    if (!record) return;
    // The filter record goes first, because its pointer can't be read once the main record is
    // freed.
    KEMemFree(record->CryptFilterProcs);
    KEMemFree(record);
}
