/*
 * Keeps one manager in the thread's PD globals and runs client procedures from it. Two lists hold
 * handler nodes in registration order; registration checks the size a record claims, and
 * TRUST_PROC compares that size with a procedure's position before the procedure is fetched.
 * Loading runs the load procedure and then the Loaded procedures, and teardown runs the clean-up
 * and Terminate procedures before it frees anything. Registration, the setters and loading raise
 * when there is no manager, while removal, forgetting a document and teardown return quietly.
 */
#include "security/PDTrustManager.h"

#include <cstddef>
#include <cstring>

#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KEText.h"

namespace {

struct HandlerNode {
    // Must stay the first member: the list walks cast a KEDList pointer straight to HandlerNode.
    KEDList links;
    // Kept by pointer, not copied, so the client's record must stay alive until the handler is
    // removed or the manager is destroyed.
    void* record;  // its first field is the record's u64 size
    KEAtom name;
    void* clientData;
};

// With 8-byte pointers 48 bytes end inside reserved2, so an accepted record may lack Prompt,
// Terminate and Loaded.
constexpr uint64_t kTrustHandlerMinSize = 48;
// 32 bytes end just before Terminate, which is therefore optional.
constexpr uint64_t kEventHandlerMinSize = 32;
constexpr uint64_t kHandlerMaxSize = 65535;

// A procedure of a client record, or null when the record's size does not
// cover it.
#define TRUST_PROC(Rec, record, field)                                                                        \
    (((record) && static_cast<const Rec*>(record)->size >= offsetof(Rec, field) + sizeof(Rec::field))      \
         ? static_cast<const Rec*>(record)->field                                                            \
         : nullptr)

TrustManager* Require() {
    TrustManager* manager = PDGlobalGetTrustManager();
    if (!manager) KERaiseFatal(KE_ERR_GENERAL);
    return manager;
}

KEDList* NewHead() {
    auto* head = static_cast<KEDList*>(KEMemCallocOrRaise(1, sizeof(KEDList)));
    KEDListInit(head);
    return head;
}

HandlerNode* Find(KEDList* head, KEAtom name) noexcept {
    if (!head || name == kKEAtomNone) return nullptr;
    for (KEDList* node = KEDListGetNext(head, nullptr); node; node = KEDListGetNext(head, node))
        if (reinterpret_cast<HandlerNode*>(node)->name == name) return reinterpret_cast<HandlerNode*>(node);
    return nullptr;
}

// The checks and the allocation all come before the insertion, so a raise from any of them leaves
// the list and its count unchanged.
void Register(KEDList* head, int32_t* count, void* record, uint64_t minSize, const char* name, void* clientData) {
    if (!record) return;
    const uint64_t size = *static_cast<const uint64_t*>(record);
    if (size < minSize || size > kHandlerMaxSize) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const KEAtom atom = name ? KEAtomFromString(name) : kKEAtomNone;
    if (atom == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (Find(head, atom)) KERaiseFatal(0x40050003);
    auto* node = static_cast<HandlerNode*>(KEMemCallocOrRaise(1, sizeof(HandlerNode)));
    node->record = record;
    node->name = atom;
    node->clientData = clientData;
    // The node before the head is the tail, so this appends and the Loaded and Terminate walks
    // follow registration order.
    KEDListInsertAfter(head->prev, &node->links);
    ++*count;
}

bool Remove(KEDList* head, int32_t* count, const char* name) noexcept {
    KEAtom atom = kKEAtomNone;
    // Looks the atom up without creating one; a name that has no atom cannot have been registered.
    if (!name || !KEAtomExistsForString(name, &atom)) return false;
    HandlerNode* node = Find(head, atom);
    if (!node) return false;
    KEDListRemove(&node->links);
    // Only the node goes: the client's record is left alone and its Terminate is not called.
    KEMemFree(node);
    --*count;
    return true;
}

void FreeDocEntry(TrustManagerDocCacheEntry* entry) noexcept {
    for (KEText* text : entry->texts) {
        if (!text) continue;
        // What the text holds is released first, then the memory of the KEText itself.
        KETextDestroy(*text);
        KEMemFree(text);
    }
    delete entry;
}

}  // namespace

TrustManager* PDGlobalGetTrustManager() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? static_cast<TrustManager*>(global->trustManager) : nullptr;
}

void TrustManagerCreate() {
    _t_pdglobal& global = PDGlobalRequire();
    if (global.trustManager) return;
    auto* manager = new TrustManager;
    // The raise is caught so that the manager, which nothing else points to yet, can be deleted
    // before the error goes on.
    const KEErrorCode code = KECatchRaise([&] {
        manager->trustHandlers = NewHead();
        manager->eventHandlers = NewHead();
    });
    if (code != 0) {
        // Holds the first list head when the second allocation failed, and null when the first one
        // did. The event list's head is the last allocation, so there is never one to free here.
        KEMemFree(manager->trustHandlers);
        delete manager;
        KERaiseFatal(code);
    }
    global.trustManager = manager;
}

void TrustManagerDestroy() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    TrustManager* manager = global ? static_cast<TrustManager*>(global->trustManager) : nullptr;
    if (!manager) return;
    // Client procedures run while the manager is still reachable; they
    // cannot stop the teardown.
    if (manager->loadRecord && manager->loadRecord->CleanUp) {
        // These are copies of the fields: what the client writes into the structure does not reach
        // the manager, and the structure is gone once the call returns.
        TrustManagerCaches caches{manager->slotCount, manager->firstCache, manager->cacheArray};
        KECatchRaise([&] { manager->loadRecord->CleanUp(&caches, manager->clientValue); });
    }
    // The next node is found from the current one, which must therefore still be in the list when
    // its Terminate returns.
    for (KEDList* node = KEDListGetNext(manager->trustHandlers, nullptr); node;
         node = KEDListGetNext(manager->trustHandlers, node)) {
        auto* handler = reinterpret_cast<HandlerNode*>(node);
        // Terminate sits at offset 64 and needs a size of at least 72, so a 64-byte record yields
        // null and is passed over.
        if (auto terminate = TRUST_PROC(TrustHandlerRec, handler->record, Terminate))
            KECatchRaise([&] { terminate(handler->clientData); });
    }
    for (KEDList* node = KEDListGetNext(manager->eventHandlers, nullptr); node;
         node = KEDListGetNext(manager->eventHandlers, node)) {
        auto* handler = reinterpret_cast<HandlerNode*>(node);
        if (auto terminate = TRUST_PROC(TrustEventHandlerRec, handler->record, Terminate))
            KECatchRaise([&] { terminate(handler->clientData); });
    }
    // Cleared before the freeing starts, so a lookup from here on finds no manager rather than one
    // being taken apart.
    global->trustManager = nullptr;
    KEDListDestroy(manager->trustHandlers);
    KEDListDestroy(manager->eventHandlers);
    KEMemFree(manager->loadRecord);
    for (TrustManagerDocCacheEntry* entry : manager->docCache) FreeDocEntry(entry);
    delete manager;
}

void TrustManagerForgetDoc(PDDoc doc) noexcept {
    TrustManager* manager = PDGlobalGetTrustManager();
    if (!manager || !manager->loaded) return;
    auto& cache = manager->docCache;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (!*it || (*it)->doc != doc) continue;
        // The erase invalidates the iterator, so the pointer is saved first and the function
        // returns instead of continuing the loop.
        TrustManagerDocCacheEntry* entry = *it;
        cache.erase(it);
        FreeDocEntry(entry);
        return;
    }
}

void TrustManagerRegisterHandler(TrustHandlerRec* record, const char* name, void* clientData) {
    if (!record) return;
    TrustManager* manager = Require();
    Register(manager->trustHandlers, &manager->trustHandlerCount, record, kTrustHandlerMinSize, name, clientData);
}

void TrustManagerRegisterEventHandler(TrustEventHandlerRec* record, const char* name, void* clientData) {
    if (!record) return;
    TrustManager* manager = Require();
    Register(manager->eventHandlers, &manager->eventHandlerCount, record, kEventHandlerMinSize, name, clientData);
}

bool TrustManagerRemoveHandler(const char* name) noexcept {
    TrustManager* manager = PDGlobalGetTrustManager();
    return manager && Remove(manager->trustHandlers, &manager->trustHandlerCount, name);
}

bool TrustManagerRemoveEventHandler(const char* name) noexcept {
    TrustManager* manager = PDGlobalGetTrustManager();
    return manager && Remove(manager->eventHandlers, &manager->eventHandlerCount, name);
}

void TrustManagerSetClientValue(void* value) { Require()->clientValue = value; }

void TrustManagerSetChooser(int32_t (*chooser)(const KEAtom*, int32_t, KEAtom*, void*)) {
    Require()->chooser = chooser;
}

void TrustManagerSetRefresh(void (*refresh)(void*, void*)) { Require()->refresh = refresh; }

void TrustManagerSetLoadRecord(const TrustManagerLoadRec* record) {
    TrustManager* manager = Require();
    TrustManagerLoadRec* copy = nullptr;
    if (record) {
        copy = static_cast<TrustManagerLoadRec*>(KEMemCallocOrRaise(1, sizeof(TrustManagerLoadRec)));
        *copy = *record;
    }
    // The new copy already exists here, so a failed allocation keeps the old record in place. A
    // null argument leaves the manager without a load record.
    KEMemFree(manager->loadRecord);
    manager->loadRecord = copy;
}

void TrustManagerLoad() {
    TrustManager* manager = Require();
    // With no load record or no Load procedure, loaded stays 0, so a call made after the client
    // has set one can still load.
    if (manager->loaded || !manager->loadRecord || !manager->loadRecord->Load) return;
    manager->loadRecord->Load(&manager->firstCache, &manager->cacheArray, manager->clientValue);
    // Set after Load returns, so a raise from Load leaves the manager unloaded and a later call
    // tries again. It is set before the Loaded procedures run, so these already find a loaded
    // manager.
    manager->loaded = 1;
    for (KEDList* node = KEDListGetNext(manager->trustHandlers, nullptr); node;
         node = KEDListGetNext(manager->trustHandlers, node)) {
        auto* handler = reinterpret_cast<HandlerNode*>(node);
        // A handler registered after this walk does not get its Loaded call, since later calls
        // return at the top.
        if (auto loaded = TRUST_PROC(TrustHandlerRec, handler->record, Loaded)) loaded(handler->clientData);
    }
}

bool TrustManagerIsTempFile(PDDoc doc) {
    KEFile file = doc ? PDDocGetFile(doc) : nullptr;
    if (!file) return false;
    KEFileSys fs = KEFileGetFileSys(file);
    // All four start as null so that the release loop can tell which were obtained, wherever the
    // work below stopped.
    KEPathName path = nullptr;
    KEPathName folder = nullptr;
    KEPathName temp = nullptr;
    KEPathName tempFolder = nullptr;
    bool result = false;
    const KEErrorCode code = KECatchRaise([&] {
        path = KEFileGetPathName(file);
        if (!path) return;
        char name[512] = {};
        // Only the part after the last dot counts, and case matters: "a.old.tmp" matches,
        // "a.tmp.pdf" and "a.TMP" do not. When the name cannot be fetched, the folder comparison
        // decides.
        if (KEFileSysGetFileName(fs, path, name, int32_t(sizeof name)) == 0) {
            const char* dot = std::strrchr(name, '.');
            if (dot && std::strcmp(dot + 1, "tmp") == 0) {
                result = true;
                // Leaves only the lambda, so the path is still released below.
                return;
            }
        }
        // This path is asked for only to learn its parent folder; no file is opened under it here.
        temp = KEFileSysGetTempPathName(fs, nullptr);
        if (!temp) return;
        folder = KEFileSysGetParentPath(fs, path);
        tempFolder = KEFileSysGetParentPath(fs, temp);
        result = folder && tempFolder && KEFileSysIsSamePath(fs, folder, tempFolder);
    });
    // Each release is caught by itself, so a failing one does not keep the others from running,
    // and an error from the work above is raised again only after them.
    for (KEPathName held : {path, folder, temp, tempFolder})
        if (held) KECatchRaise([&] { KEFileSysReleasePathName(fs, held); });
    if (code != 0) KERaiseFatal(code);
    return result;
}
