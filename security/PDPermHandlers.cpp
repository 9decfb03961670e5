/*
 * Keeps two lists: the registry of permission handlers, reached through the global, and each
 * document's fixed array of the handlers that apply to it. A document's entry holds only a
 * handler's name and value, and the registry is searched by name whenever the handler is needed,
 * so one that has since been unregistered is passed over when permissions are asked.
 * PDGlobalNewPermHandlerList must run before any handler can be registered, and a handler must be
 * registered before PDDocRegisterPermHandler accepts it for a document. Entries that do not apply
 * to all documents are also kept in step with the document through PDDocSyncPermsDict.
 */
#include "security/PDPermHandlers.h"

#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "security/PDPermCache.h"
#include "security/PDSecurityInternal.h"
#include "security/UPPermHandler.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

// The client layouts are part of the interface.
static_assert(offsetof(PDPermHandlerRec, size) == 0);
static_assert(offsetof(PDPermHandlerRec, PermRequest) == 8);
static_assert(offsetof(PDPermHandlerRec, FillPermTable) == 24);
static_assert(offsetof(PDPermHandlerRec, AllowsAll) == 32);
static_assert(offsetof(PDPermHandlerRec, NewPermsValue) == 56);
static_assert(offsetof(PDPermHandlerRec, appliesToAll) == 64);
static_assert(offsetof(PDPermHandlerRec, AcceptsDocument) == 72);
static_assert(sizeof(PDPermHandlerRec) == 80);

namespace {

// Null until the global and its list exist. Searches treat that as an empty registry, while
// registering raises.
KEDList* Head() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->permHandlerList : nullptr;
}

// Looks an atom up without making one. Callers must allow for kKEAtomNone, which would otherwise
// compare equal to an entry without a name.
KEAtom AtomOf(const char* text) {
    KEAtom atom = kKEAtomNone;
    return KEAtomExistsForString(text, &atom) ? atom : kKEAtomNone;
}

bool IsNull(CosObj obj) { return CosObjGetType(obj) == kCosNull; }

// Index of the first entry of that name in the document's list, or -1.
int32_t FindEntry(const PDDocSecurityState& state, KEAtom name) noexcept {
    for (int32_t i = 0; i < state.permHandlerCount; ++i)
        if (state.permHandlers[i].name == name) return i;
    return -1;
}

// The index must be a valid one. The later entries move down and keep their order: removing index
// 1 from A, B, C leaves A, C, and the freed last slot is cleared.
void RemoveAt(PDDocSecurityState& state, int32_t index) noexcept {
    for (int32_t i = index; i + 1 < state.permHandlerCount; ++i) state.permHandlers[i] = state.permHandlers[i + 1];
    --state.permHandlerCount;
    state.permHandlers[state.permHandlerCount] = PDPermHandlerListEntry{};
}

}  // namespace

// ---- the thread's registry

PDPermHandlerEntry* PDPermHandlerNext(PDPermHandlerEntry* entry) noexcept {
    KEDList* head = Head();
    if (!head) return nullptr;
    // A null entry starts the walk at the first handler. The cast holds only while links is the
    // first member of PDPermHandlerEntry.
    return reinterpret_cast<PDPermHandlerEntry*>(KEDListGetNext(head, entry ? &entry->links : nullptr));
}

PDPermHandlerEntry* PDGetPermHandlerByName(KEAtom name) noexcept {
    if (name == kKEAtomNone) return nullptr;
    for (PDPermHandlerEntry* entry = PDPermHandlerNext(nullptr); entry; entry = PDPermHandlerNext(entry))
        if (entry->name == name) return entry;
    return nullptr;
}

// The registry stores the client's record pointer, not a copy, so the record must live as long as
// its registration.
PDPermHandlerEntry* PDRegisterPermHandler(PDPermHandlerRec* record, const char* name, void* clientData) {
    if (!record || record->size < kPDPermHandlerMinSize || record->size > kPDPermHandlerMaxSize)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEDList* head = Head();
    if (!head) KERaiseFatal(KE_ERR_GENERAL);
    auto* entry = static_cast<PDPermHandlerEntry*>(KEMemCallocOrRaise(1, sizeof(PDPermHandlerEntry)));
    // A missing name or one already registered raises inside the catch, so the entry can be freed.
    // It is not linked until the checks have passed, and a failure leaves the list as it was.
    const KEErrorCode code = KECatchRaise([&] {
        entry->name = name ? KEAtomFromString(name) : kKEAtomNone;
        entry->clientData = clientData;
        if (entry->name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (PDGetPermHandlerByName(entry->name)) KERaiseFatal(PD_ERR_PERM_HANDLER_REGISTERED);
    });
    if (code != 0) {
        KEMemFree(entry);
        KERaiseFatal(code);
    }
    entry->record = record;
    // The list is circular, so the place after head->prev is its end and handlers are walked in
    // the order they were registered.
    KEDListInsertAfter(head->prev, &entry->links);
    return entry;
}

bool PDUnregisterPermHandler(const char* name) {
    // A null or unknown name becomes kKEAtomNone, which finds no entry, and the result is false.
    PDPermHandlerEntry* entry = PDGetPermHandlerByName(name ? AtomOf(name) : kKEAtomNone);
    if (!entry) return false;
    KEDListRemove(&entry->links);
    // Only the registry's entry is freed; the record is the client's. Documents may still list the
    // name.
    KEMemFree(entry);
    return true;
}

PDPermHandlerRec* PDGetPermHandlerRec(KEAtom name) {
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDPermHandlerEntry* entry = PDGetPermHandlerByName(name);
    if (!entry) KERaiseFatal(PD_ERR_NO_PERM_HANDLER);
    return entry->record;
}

void PDGlobalNewPermHandlerList() {
    _t_pdglobal& global = PDGlobalRequire();
    // A second call keeps the existing list and its handlers.
    if (global.permHandlerList) return;
    auto* head = static_cast<KEDList*>(KEMemCallocOrRaise(1, sizeof(KEDList)));
    KEDListInit(head);
    // The head has to be in the global before the built-in handler is registered, because
    // registration finds the list there.
    global.permHandlerList = head;
    const KEErrorCode code = KECatchRaise([] { PDRegisterUPPermHandler(); });
    if (code != 0) {
        // Takes the head out of the global again, so a later call can start afresh.
        PDGlobalFreePermHandlerList();
        KERaiseFatal(code);
    }
}

void PDGlobalFreePermHandlerList() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    if (!global || !global->permHandlerList) return;
    KEDList* head = global->permHandlerList;
    // Cleared first, so that no search can reach the list while it is being destroyed.
    global->permHandlerList = nullptr;
    // Frees every entry and then the head; client records are not touched.
    KEDListDestroy(head);
}

// ---- a document's list

void PDDocAddPermHandlerEntry(PDDoc doc, KEAtom name, CosObj value, uint16_t appliesToAll) {
    PDDocSecurityState& state = PDDocSec(doc);
    // Unless keepRights is set, UR3 displaces UR. Adding UR to a list that has UR3 changes
    // nothing, and adding UR3 to a list with UR removes the UR entry first.
    if (!doc->keepRights) {
        const KEAtom ur = AtomOf("UR");
        const KEAtom ur3 = AtomOf("UR3");
        if (name != kKEAtomNone && name == ur && FindEntry(state, ur3) >= 0) return;
        if (name != kKEAtomNone && name == ur3) {
            const int32_t old = ur == kKEAtomNone ? -1 : FindEntry(state, ur);
            if (old >= 0) RemoveAt(state, old);
        }
    }
    // Tested after the removal above, which may have made room.
    if (state.permHandlerCount >= kPDPermHandlerListMax) KERaiseFatal(PD_ERR_PERM_HANDLERS_FULL);
    state.permHandlers[state.permHandlerCount++] = PDPermHandlerListEntry{name, value, 0, appliesToAll};
    // Cached answers were worked out without this handler.
    PDDocResetPermCaches(doc, 1);
}

bool PDDocRegisterPermHandler(PDDoc doc, KEAtom name, CosObj value) {
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDPermHandlerEntry* handler = PDGetPermHandlerByName(name);
    if (!handler) KERaiseFatal(PD_ERR_NO_PERM_HANDLER);
    const uint16_t appliesToAll = PD_PERM_FIELD(handler->record, appliesToAll) != 0 ? 1 : 0;
    // Only a handler that applies to all documents can do without a value.
    if (IsNull(value) && !appliesToAll) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDDocSecurityState& state = PDDocSec(doc);
    const int32_t found = FindEntry(state, name);
    if (found >= 0) {
        const PDPermHandlerListEntry& entry = state.permHandlers[found];
        // Registering the same name with an equal value again is harmless and returns false; a
        // different value under that name is a conflict and raises.
        if (entry.appliesToAll == appliesToAll && CosObjEqual(entry.value, value)) return false;
        KERaiseFatal(PD_ERR_PERM_HANDLER_CONFLICT);
    }
    if (state.permHandlerCount >= kPDPermHandlerListMax) KERaiseFatal(PD_ERR_PERM_HANDLERS_FULL);
    PDDocAddPermHandlerEntry(doc, name, value, appliesToAll);
    // True tells the caller that the permissions dictionary needs a sync. A handler that applies
    // to all documents returns false although it was added.
    return appliesToAll == 0;
}

bool PDDocRegisterPermHandlerAndSync(PDDoc doc, KEAtom name, CosObj value) {
    const bool added = PDDocRegisterPermHandler(doc, name, value);
    if (added) PDDocSyncPermsDict(doc);
    return added;
}

int16_t PDDocMarkPermHandler(PDDoc doc, KEAtom name) {
    PDDocSecurityState& state = PDDocSec(doc);
    const int32_t found = FindEntry(state, name);
    if (found < 0) return 0;
    state.permHandlers[found].mark = 1;
    return 1;
}

int32_t PDDocGetPermHandlerCount(PDDoc doc) { return PDDocSec(doc).permHandlerCount; }

CosObj PDDocGetPermHandlerObj(PDDoc doc, KEAtom name) {
    const PDDocSecurityState& state = PDDocSec(doc);
    // An empty list gives a null object, but a name missing from a list with entries raises, so
    // callers must be ready for both.
    if (state.permHandlerCount == 0) return CosNullObj();
    const int32_t found = FindEntry(state, name);
    if (found < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return state.permHandlers[found].value;
}

bool PDDocRemovePermHandler(PDDoc doc, KEAtom name) {
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDDocSecurityState& state = PDDocSec(doc);
    const int32_t found = FindEntry(state, name);
    if (found < 0) return false;
    // Read before RemoveAt, which moves another entry into this slot or clears it.
    const bool fromPerms = state.permHandlers[found].appliesToAll == 0;
    RemoveAt(state, found);
    if (fromPerms) PDDocSyncPermsDict(doc);
    return true;
}

bool PDDocPermHandlersAllow(PDDoc doc) {
    const PDDocSecurityState& state = PDDocSec(doc);
    for (int32_t i = 0; i < state.permHandlerCount; ++i) {
        PDPermHandlerEntry* handler = PDGetPermHandlerByName(state.permHandlers[i].name);
        // A handler that is no longer registered, or has no AllowsAll, raises no objection. The
        // first one to say no settles the answer, and an empty list allows.
        auto allowsAll = handler ? PD_PERM_PROC(handler->record, AllowsAll) : nullptr;
        if (allowsAll && !allowsAll(doc, 0)) return false;
    }
    return true;
}

PDPermAnswer PDDocPermHandlersRequest(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, int16_t all) {
    const PDDocSecurityState& state = PDDocSec(doc);
    if (state.permHandlerCount == 0) return PD_PERM_GRANTED;
    const KEAtom ur = AtomOf("UR");
    const KEAtom ur3 = AtomOf("UR3");
    PDPermAnswer r = PD_PERM_GRANTED;
    // A handler's answer may change the list (it is client code): walk a
    // copy.
    PDPermHandlerListEntry entries[kPDPermHandlerListMax];
    const int32_t count = state.permHandlerCount;
    for (int32_t i = 0; i < count; ++i) entries[i] = state.permHandlers[i];
    for (int32_t i = 0; i < count; ++i) {
        const PDPermHandlerListEntry& entry = entries[i];
        // UR and UR3 are asked only when all is set. The kKEAtomNone test keeps an unnamed entry
        // from matching when those atoms do not exist.
        if (!all && entry.name != kKEAtomNone && (entry.name == ur || entry.name == ur3)) continue;
        PDPermHandlerEntry* handler = PDGetPermHandlerByName(entry.name);
        auto permRequest = handler ? PD_PERM_PROC(handler->record, PermRequest) : nullptr;
        if (!permRequest) continue;
        const PDPermAnswer a = permRequest(doc, t, op, entry.value, handler->clientData);
        // A grant is 0 and leaves r as it is. Answers of 0, 3 and 4 in turn give r the values 0, 0
        // and 4.
        if (a != 0) r = PDPermCombine(r, a);
        // Nothing outranks a plain refusal, so the remaining handlers are not asked.
        if (r == PD_PERM_REFUSED) break;
    }
    return r;
}
