// The seam between the document layer and document security. The document
// record keeps its security state here as plain data; the security layer,
// which sits above this folder, installs the procedures that act on it at
// start-up. While none are installed, every request on an unencrypted
// document is granted and an encrypted document cannot be opened.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/PDSecurity.h"
#include "support/KEContainers.h"

struct _t_PDDoc;
struct _t_PDCryptHandlerEntry;
struct PDPasswordMemo;

// One row of a permission cache per object type: bit k of a word stands for
// operation k. The third word is kept for layout only.
struct PDPermCacheRow {
    uint64_t granted;
    uint64_t refused;
    uint64_t unused;
};

struct PDPermCache {
    PDPermCacheRow rows[11];
};

// One permission handler governing a document: its name, its value in
// the catalog's /Perms (the null object for a handler that governs every
// document it accepts), a mark the document layer sets, and whether the
// handler applies to every document.
struct PDPermHandlerListEntry {
    KEAtom name;
    CosObj value;
    uint16_t mark;
    uint16_t appliesToAll;
};

constexpr int32_t kPDPermHandlerListMax = 10;

// A document's security: the handler it was authorised with and the one
// the next save uses, each with its handler-owned data block, the
// permission bits withheld at open, and the two permission caches.
struct PDDocSecurityState {
    _t_PDCryptHandlerEntry* currentHandler = nullptr;
    void* currentData = nullptr;
    _t_PDCryptHandlerEntry* newHandler = nullptr;
    void* newData = nullptr;
    uint32_t withheldPermissions = 0;
    PDPermCache cacheA = {};
    PDPermCache cacheB = {};
    // The encryption dictionary the document was authorised against.
    CosObj encryptDict = CosObj{0, 0};
    // The permission handlers that govern the document, in the order
    // they were added.
    PDPermHandlerListEntry permHandlers[kPDPermHandlerListMax] = {};
    int32_t permHandlerCount = 0;
    // Blocks handed out by PDDocNewSecurityData that no PDDocSetNewSecurityData
    // has taken yet (one it refused stays the client's to give again), with
    // the handler that made each: they go with the document.
    struct HandedOut {
        _t_PDCryptHandlerEntry* handler;
        void* data;
    };
    KE_vector<HandedOut> handedOut;
    // What the security layer remembers of slow password tests against
    // the document's security values while the document is open: its own,
    // never part of a handler's data block; wiped and freed with the
    // document's security and whenever a new security block is set.
    PDPasswordMemo* passwordMemo = nullptr;
};

struct PDSecurityHooks {
    void (*authorizeOpen)(PDDoc doc, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData);
    PDPermAnswer (*permRequest)(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, void* authData);
    uint32_t (*permissionWord)(PDDoc doc);
    uint32_t (*permissionsForAuth)(PDDoc doc, uint32_t mask, void* authData);
    PDCryptHandler (*registerHandler)(PDCryptHandlerRec* record, const char* name, const char* displayName,
                                      void* clientData);
    // Drops the document's security data through its handlers; never raises.
    void (*releaseSecurity)(_t_PDDoc* doc) noexcept;
    // The security rows of the PDModel table that change security.
    void* (*getSecurityData)(PDDoc doc, bool newData);
    void* (*newSecurityData)(PDDoc doc);
    void (*setNewSecurityData)(PDDoc doc, void* data);
    void (*setNewCryptHandler)(PDDoc doc, KEAtom name);
    KEAtom (*getNewCryptHandler)(PDDoc doc);
    void (*getNewCryptInfo)(PDDoc doc, uint32_t* permissions);
    void* (*getNewCryptHandlerData)(PDDoc doc);
    // The save's encryption: the encryption dictionary is prepared and the
    // key the save writes with handed out (null and 0 for an unencrypted
    // save); afterwards the key is freed, and after a save that the
    // document goes on with, the new security becomes the current one.
    void (*prepareSave)(PDDoc doc, uint8_t** key, int32_t* keyLength, int32_t* version);
    void (*freeSaveKey)(PDDoc doc, uint8_t** key) noexcept;
    void (*commitNewSecurity)(PDDoc doc, uint8_t** key);
};

// The hooks are a process-wide table of procedures; installing again
// replaces it. Null uninstalls.
void PDSecurityInstallHooks(const PDSecurityHooks* hooks) noexcept;
const PDSecurityHooks* PDSecurityGetHooks() noexcept;
