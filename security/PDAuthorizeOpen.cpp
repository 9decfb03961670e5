// Open-time authorisation: picking the security handler of an encrypted
// document, letting it (and, where needed, the client's procedure)
// authorise the open, loading the file key into the Cos layer, and binding
// the permission handlers the catalog's /Perms names.
#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDPermHandlers.h"
#include "security/PDSecurityInternal.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomV = 525;

// One handler set aside during the call, with the data it had.
struct AuthCacheNode {
    // Must stay the first member: the list functions hand back KEDList pointers, which are cast to
    // AuthCacheNode.
    KEDList links;
    KEAtom name;
    // Belongs to the cache while the node is in its list.
    void* data;
};

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }

// An answer other than PD_PERM_GRANTED counts as a refusal.
bool OpenGranted(PDDoc doc) { return PDDocPermRequestAnswer(doc, 1, 8, nullptr) == PD_PERM_GRANTED; }

}  // namespace

// Keeps the data of handlers that were tried and taken out, one node per handler name, so that a
// handler installed again gets its earlier data back. The document is kept for freeing what is
// left at the end.
struct PDCryptAuthCache {
    KEDList head;
    PDDoc doc;
};

namespace {

// The cache must not be null here; both callers test it first.
AuthCacheNode* FindNode(PDCryptAuthCache* cache, KEAtom name) {
    for (KEDList* node = KEDListGetNext(&cache->head, nullptr); node; node = KEDListGetNext(&cache->head, node)) {
        auto* entry = reinterpret_cast<AuthCacheNode*>(node);
        if (entry->name == name) return entry;
    }
    return nullptr;
}

// Compares addresses, not contents: it tells whether the cache already owns this very block.
bool CacheHolds(PDCryptAuthCache* cache, const void* data) {
    if (!cache || !data) return false;
    for (KEDList* node = KEDListGetNext(&cache->head, nullptr); node; node = KEDListGetNext(&cache->head, node))
        if (reinterpret_cast<AuthCacheNode*>(node)->data == data) return true;
    return false;
}

// Moves the outgoing handler's data into the cache and drops what the
// document still holds, each block through the handler it belongs to.
void SetAside(PDDoc doc, PDCryptAuthCache* cache) {
    PDDocSecurityState& state = PDDocSec(doc);
    if (state.newHandler && cache) {
        const KEAtom name = state.newHandler->name;
        void* data = state.newData;
        AuthCacheNode* node = FindNode(cache, name);
        // A node left from an earlier round is reused. Its old block is freed unless it is the one
        // coming in, which must survive.
        if (node) {
            void* held = node->data;
            node->data = nullptr;
            if (held != data) PDCryptHandlerFreeData(state.newHandler, doc, held);
        } else if (data) {
            // Reached with non-null data only, so a handler without data gets no new node.
            node = static_cast<AuthCacheNode*>(KEMemCallocOrRaise(1, sizeof(AuthCacheNode)));
            node->name = name;
            KEDListInsertAfter(cache->head.prev, &node->links);
        }
        if (node) node->data = data;
    }
    // The document lets go of blocks the cache now holds without freeing
    // them; the others go back to their handlers.
    if (CacheHolds(cache, state.currentData)) state.currentData = nullptr;
    // Has to happen before the two setter calls below. After a switch currentData and newData
    // point to the same block, so both are tested.
    if (CacheHolds(cache, state.newData)) state.newData = nullptr;
    PDDocSetCurrentSecurityData(doc, nullptr);
    PDDocSetNewSecurityDataBlock(doc, nullptr);
}

// Clears the handlers after SetAside.
void Uninstall(PDDoc doc, PDCryptAuthCache* cache) { PDDocSwitchSecurityHandler(doc, nullptr, cache); }

// The crypt filters are checked only once the open itself has been granted.
bool OpenAndFiltersPass(PDDoc doc, CosObj encryptDict) {
    return OpenGranted(doc) && PDDocCheckCryptFilters(doc, encryptDict, true, 0);
}

// Fetches the key from the installed handler and hands it to the Cos layer. v is the version from
// the encryption dictionary, used when the handler reports none itself.
void LoadFileKey(PDDoc doc, int32_t v) {
    const PDCryptHandlerRec* record = PDCryptHandlerEntryRecord(PDDocSec(doc).currentHandler);
    if (!record) return;
    // A handler may keep the document's metadata stream in the clear.
    if (auto metadataEncrypted = PD_CRYPT_PROC(record, MetadataEncrypted))
        CosDocSetMetadataPlain(doc->cosDoc, !metadataEncrypted(doc));
    // Declared outside the guarded block so that the key can still be freed after a raise.
    uint8_t* key = nullptr;
    int32_t length = 0;
    auto getKeyEx = PD_CRYPT_PROC(record, GetCryptKeyEx);
    auto getKey = PD_CRYPT_PROC(record, GetCryptKey);
    if (!getKeyEx && !getKey) return;
    // A raise is held back as a code: the key goes back to the handler first, on success and
    // failure alike, and the code is raised again afterwards.
    const KEErrorCode code = KECatchRaise([&] {
        if (getKeyEx) {
            int32_t version = 0;
            getKeyEx(doc, &key, &length, &version);
            if (version > CosCryptGetMaxVersion()) KERaiseFatal(PD_ERR_CRYPT_KEY_LENGTH);
            if (version >= 2 && length > CosCryptGetKeyLength(version)) KERaiseFatal(PD_ERR_CRYPT_KEY_LENGTH);
            // An empty key may be null; a positive length without a key is refused.
            if (length < 0 || (length > 0 && !key)) KERaiseFatal(PD_ERR_CRYPT_KEY_LENGTH);
            CosDocInstallFileKey(doc->cosDoc, version, key, length);
        } else {
            getKey(doc, &key, &length);
            // This procedure reports no version, so the length is held to a fixed 0 to 32 bytes.
            if (length < 0 || length > 32 || (length > 0 && !key)) KERaiseFatal(PD_ERR_CRYPT_KEY_LENGTH);
            CosDocInstallFileKey(doc->cosDoc, v, key, length);
        }
    });
    PDCryptHandlerFreeKey(record, doc, key, length);
    if (code != 0) KERaiseFatal(code);
}

}  // namespace

PDCryptAuthCache* PDCryptAuthCacheNew(PDDoc doc) {
    auto* cache = static_cast<PDCryptAuthCache*>(KEMemCallocOrRaise(1, sizeof(PDCryptAuthCache)));
    KEDListInit(&cache->head);
    cache->doc = doc;
    return cache;
}

void PDCryptAuthCacheFree(PDCryptAuthCache* cache) noexcept {
    if (!cache) return;
    // Takes the first node until the list is empty. Data and name are copied out because the node
    // is freed before the handler is called.
    while (KEDList* node = KEDListGetNext(&cache->head, nullptr)) {
        auto* entry = reinterpret_cast<AuthCacheNode*>(node);
        KEDListRemove(node);
        void* data = entry->data;
        const KEAtom name = entry->name;
        KEMemFree(entry);
        // The handler is found again by name. A raise is caught for each block, so the remaining
        // ones are still released and nothing escapes this noexcept function.
        if (data) KECatchRaise([&] { PDCryptHandlerFreeData(PDGetCryptHandlerByName(name), cache->doc, data); });
    }
    KEMemFree(cache);
}

// Installs entry, or no handler when it is null. Data comes from the cache if the handler was
// tried before, otherwise from its NewSecurityData procedure.
void PDDocSwitchSecurityHandler(PDDoc doc, _t_PDCryptHandlerEntry* entry, PDCryptAuthCache* cache) {
    PDDocSecurityState& state = PDDocSec(doc);
    // Must run before the handler fields change, because it files the old data under the old
    // handler's name.
    SetAside(doc, cache);
    state.currentHandler = entry;
    state.newHandler = entry;
    void* data = nullptr;
    bool fromCache = false;
    if (entry && cache) {
        if (AuthCacheNode* node = FindNode(cache, entry->name)) {
            data = node->data;
            fromCache = true;
            // Ownership passes to the document. If the node stayed, PDCryptAuthCacheFree would
            // free a block the document still uses.
            KEDListRemove(&node->links);
            KEMemFree(node);
        }
    }
    // The flag, not the pointer, decides: a cached null also counts as data and does not start the
    // handler afresh.
    if (!fromCache && entry)
        if (auto newData = PD_CRYPT_PROC(entry->record, NewSecurityData)) data = newData(doc, PDDocEncryptDict(doc));
    state.currentData = data;
    state.newData = data;
    // Permission answers obtained under the previous handler must not be taken for those of the
    // new one.
    PDDocResetPermCaches(doc, 1);
}

// Tries the registered handlers except one, in registry order. On true the successful handler
// stays installed; one that fails is taken out again, its data going to the cache.
bool PDDocTryOtherCryptHandlers(PDDoc doc, _t_PDCryptHandlerEntry* except, PDCryptAuthCache* cache) {
    const CosObj encryptDict = PDDocEncryptDict(doc);
    for (_t_PDCryptHandlerEntry* entry = PDCryptHandlerNext(nullptr); entry; entry = PDCryptHandlerNext(entry)) {
        if (entry == except) continue;
        auto canOpen = PD_CRYPT_PROC(entry->record, CanOpen);
        // A handler without a CanOpen procedure is passed over, like one that declines.
        if (!canOpen || !canOpen(doc, encryptDict)) continue;
        PDDocSwitchSecurityHandler(doc, entry, cache);
        if (OpenAndFiltersPass(doc, encryptDict)) return true;
        Uninstall(doc, cache);
    }
    return false;
}

void PDDocAuthorizeOpenWithHandlers(PDDoc doc, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData) {
    PDDocValidate(doc);
    const CosObj encryptDict = PDDocEncryptDict(doc);
    // Without an encryption dictionary there is nothing to authorise, and control goes straight to
    // binding the permission handlers.
    if (IsDict(encryptDict)) {
        const CosObj vObj = CosDictGet(encryptDict, kAtomV);
        // A missing or non-integer value counts as 0.
        const int32_t v = CosObjGetType(vObj) == kCosInteger ? CosIntegerValue(vObj) : 0;
        if (v > CosCryptGetMaxVersion()) KERaiseFatal(PD_ERR_CRYPT_VERSION);
        if (v == 2 || v == 3) {
            const CosObj lengthObj = CosDictGet(encryptDict, kAtomLength);
            const int32_t length = CosObjGetType(lengthObj) == kCosInteger ? CosIntegerValue(lengthObj) : 0;
            // The length is in bits and the limit in bytes: 128 gives 16. A missing length gives 0
            // and passes.
            if ((length >> 3) > CosCryptGetKeyLength(v)) KERaiseFatal(PD_ERR_CRYPT_KEY_LENGTH);
        }
        const CosObj filter = CosDictGet(encryptDict, kAtomFilter);
        _t_PDCryptHandlerEntry* handler =
            CosObjGetType(filter) == kCosName ? PDGetCryptHandlerByName(CosNameAtomIfKnown(filter)) : nullptr;
        PDCryptAuthCache* cache = PDCryptAuthCacheNew(doc);
        // Set when a handler is installed but has not granted the open, so that the client's
        // procedure must be asked. The returns below leave just the lambda.
        bool needAuth = false;
        const KEErrorCode code = KECatchRaise([&] {
            if (handler) {
                PDDocSwitchSecurityHandler(doc, handler, cache);
                if (OpenAndFiltersPass(doc, encryptDict)) return;
                Uninstall(doc, cache);
                if (PDDocTryOtherCryptHandlers(doc, handler, cache)) return;
                // Nobody granted the open, so the named handler comes back with the data it built
                // in its first attempt, ready for the client's procedure.
                PDDocSwitchSecurityHandler(doc, handler, cache);
                needAuth = true;
                return;
            }
            if (PDDocTryOtherCryptHandlers(doc, nullptr, cache)) return;
            // The first handler that claims the document is installed without another open test;
            // the round above has already failed for it.
            for (_t_PDCryptHandlerEntry* entry = PDCryptHandlerNext(nullptr); entry;
                 entry = PDCryptHandlerNext(entry)) {
                auto canOpen = PD_CRYPT_PROC(entry->record, CanOpen);
                if (canOpen && canOpen(doc, encryptDict)) {
                    PDDocSwitchSecurityHandler(doc, entry, cache);
                    needAuth = true;
                    return;
                }
            }
            KERaiseFatal(PD_ERR_NO_CRYPT_HANDLER);
        });
        // Freed before a raise is passed on. The installed handler's data has left the cache by
        // now, so this drops only the data of the others.
        PDCryptAuthCacheFree(cache);
        if (code != 0) KERaiseFatal(code);

        const PDCryptHandlerRec* record = PDCryptHandlerEntryRecord(PDDocSec(doc).currentHandler);
        if (const PDCryptFilterProcsRec* filterProcs = PD_CRYPT_PROC(record, CryptFilterProcs))
            if (filterProcs->size < kPDCryptFilterProcsMinSize) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (needAuth) {
            if (!authProc && !authProcEx) KERaiseFatal(PD_ERR_AUTH_REFUSED);
            // With both procedures given, authProc is the one called, and it does not receive
            // clientData.
            if (authProc)
                authProc(doc);
            else
                authProcEx(doc, clientData);
            // Whatever the procedure answered, the handler must now grant
            // the open.
            if (!OpenGranted(doc)) KERaiseFatal(PD_ERR_AUTH_REFUSED);
            // Filters are checked again here, since the earlier check did not pass or was not
            // reached.
            if (v > 3 && !PDDocCheckCryptFilters(doc, encryptDict, true, 1)) KERaiseFatal(PD_ERR_AUTH_REFUSED);
        }
        // Comes after the grant, so a refused open raises before a key is requested.
        LoadFileKey(doc, v);
    }
    PDDocBindPermHandlers(doc);
}
