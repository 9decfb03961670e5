/*
 * Keeps a linked list of security handlers for each thread, reached through the thread's global
 * state. Start-up creates the list and registers the Standard handler through the same path as
 * client handlers; lookups then walk it by name or display name. Each entry points to the caller's
 * record and holds a digest taken at registration, so later changes to the record can be noticed.
 * Registration needs start-up to have run on the thread, while lookups without a list just find
 * nothing.
 */
#include "security/PDCryptHandlerRegistry.h"

#include <cstring>

#include "pd/PDGlobals.h"
#include "security/std/PDStdHandler.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// The registry's head, with the thread's Standard record that teardown
// frees.
struct PDCryptHandlerRegistry {
    // Must stay the first member: the global state stores only the address of the head, and
    // teardown casts it back to the whole registry.
    KEDList head;
    PDCryptHandlerRec* standard;
};

KEDList* Head() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->cryptHandlerList : nullptr;
}

_t_PDCryptHandlerEntry* FindBy(KEAtom atom, bool display) noexcept {
    for (_t_PDCryptHandlerEntry* entry = PDCryptHandlerNext(nullptr); entry; entry = PDCryptHandlerNext(entry))
        if ((display ? entry->displayName : entry->name) == atom) return entry;
    return nullptr;
}

}  // namespace

// An FNV-1a hash over the record's bytes, up to its stated size but never past the known
// structure: a size of 80 hashes 80 bytes, a size of 1000 only 208.
uint64_t PDCryptHandlerDigest(const PDCryptHandlerRec* record) noexcept {
    if (!record) return 0;
    const uint64_t covered = record->size < sizeof(PDCryptHandlerRec) ? record->size : sizeof(PDCryptHandlerRec);
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    for (uint64_t i = 0; i < covered; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The record is shared by pointer, so a client that changes a covered procedure after registering
// makes this return false.
bool PDCryptHandlerEntryIntact(const _t_PDCryptHandlerEntry* entry) noexcept {
    return entry && entry->record && PDCryptHandlerDigest(entry->record) == entry->integrity;
}

_t_PDCryptHandlerEntry* PDCryptHandlerNext(_t_PDCryptHandlerEntry* entry) noexcept {
    KEDList* head = Head();
    if (!head) return nullptr;
    // The cast relies on links being the first member of an entry.
    return reinterpret_cast<_t_PDCryptHandlerEntry*>(
        KEDListGetNext(head, entry ? &entry->links : nullptr));
}

_t_PDCryptHandlerEntry* PDGetCryptHandlerByName(KEAtom name) noexcept { return FindBy(name, false); }

_t_PDCryptHandlerEntry* PDGetCryptHandlerByDisplayName(KEAtom displayName) noexcept {
    return FindBy(displayName, true);
}

_t_PDCryptHandlerEntry* PDRegisterCryptHandlerEntry(PDCryptHandlerRec* record, const char* name,
                                                    const char* displayName, void* clientData) {
    if (!record || record->size < kPDCryptHandlerMinSize || record->size > kPDCryptHandlerMaxSize)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEDList* head = Head();
    if (!head) KERaiseFatal(KE_ERR_GENERAL);
    auto* entry = static_cast<_t_PDCryptHandlerEntry*>(KEMemCallocOrRaise(1, sizeof(_t_PDCryptHandlerEntry)));
    // A raise in here would lose the new entry, so it is caught, the entry is freed and the same
    // code is raised again.
    const KEErrorCode code = KECatchRaise([&] {
        entry->name = name ? KEAtomFromString(name) : kKEAtomNone;
        entry->displayName = displayName ? KEAtomFromString(displayName) : kKEAtomNone;
        entry->clientData = clientData;
        // The entry is not linked yet, so it cannot find itself. A null name becomes kKEAtomNone,
        // so a second handler without a name clashes with the first.
        if (FindBy(entry->name, false) || FindBy(entry->displayName, true)) KERaiseFatal(PD_ERR_HANDLER_REGISTERED);
    });
    if (code != 0) {
        KEMemFree(entry);
        KERaiseFatal(code);
    }
    entry->record = record;
    entry->integrity = PDCryptHandlerDigest(record);
    // The list is circular, so inserting after the head's predecessor appends and keeps
    // registration order.
    KEDListInsertAfter(head->prev, &entry->links);
    return entry;
}

void PDGlobalNewCryptHandlerList() {
    _t_pdglobal& global = PDGlobalRequire();
    if (global.cryptHandlerList) return;
    auto* registry = static_cast<PDCryptHandlerRegistry*>(KEMemCallocOrRaise(1, sizeof(PDCryptHandlerRegistry)));
    KEDListInit(&registry->head);
    // Published before the Standard handler is registered, because registration finds the list
    // through the global state.
    global.cryptHandlerList = &registry->head;
    const KEErrorCode code = KECatchRaise([&] {
        // Stored in the registry before registration, so that teardown frees the record if
        // registering it raises.
        registry->standard = PDStdNewCryptHandlerRec();
        if (registry->standard) PDRegisterCryptHandlerEntry(registry->standard, "Standard", "Standard", nullptr);
    });
    if (code != 0) {
        PDGlobalFreeCryptHandlerList();
        KERaiseFatal(code);
    }
}

void PDGlobalFreeCryptHandlerList() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    if (!global || !global->cryptHandlerList) return;
    auto* registry = reinterpret_cast<PDCryptHandlerRegistry*>(global->cryptHandlerList);
    // Cleared before anything is freed, so a lookup from here on finds no registry instead of a
    // dying list.
    global->cryptHandlerList = nullptr;
    // Read out now, because destroying the list also frees the head, and with it the registry that
    // holds this pointer.
    PDCryptHandlerRec* standard = registry->standard;
    // Frees every entry and then the head; client records are not touched.
    KEDListDestroy(&registry->head);
    PDStdFreeCryptHandlerRec(standard);
}
