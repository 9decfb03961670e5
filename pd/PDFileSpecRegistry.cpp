// The per-thread registry of file-specification handlers: a list headed in
// the document layer's per-thread record, newest entry first, each entry
// found by the pair (file system, file-system name).
#include "files/KEFileStatics.h"
#include "pd/PDFileSpec.h"
#include "pd/PDGlobals.h"
#include "support/KEDList.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace pd_filespec {

// Entries come zeroed from KEMemCallocOrRaise and are cast, not constructed, so members must need
// no constructor or destructor. Find casts a list node straight back to an Entry, which works only
// while links sits at offset zero.
struct Entry {
    KEDList links;  // first: the list frees entries as KEDList nodes
    KEAtom fsName;
    KEFileSys fs;
    PDFileSpecHandlerRec* record;
    void* clientData;
};

}  // namespace pd_filespec

namespace {

using pd_filespec::Entry;

// Both bounds are inclusive: a record->size of 8 or 65535 is accepted, while 7 or 65536 raises
// KE_ERR_BAD_PARAMETER.
constexpr uint64_t kMinRecordSize = 8;
constexpr uint64_t kMaxRecordSize = 65535;

KEDList* Head() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->fileSpecHandlerList : nullptr;
}

}  // namespace

void PDFileSpecHandlersInit() {
    _t_pdglobal& global = PDGlobalRequire();
    // A repeated start-up on the thread keeps the existing list and its entries.
    if (global.fileSpecHandlerList) return;
    auto* head = static_cast<KEDList*>(KEMemCallocOrRaise(1, sizeof(KEDList)));
    KEDListInit(head);
    global.fileSpecHandlerList = head;
}

void PDFileSpecHandlersTerm() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    if (!global || !global->fileSpecHandlerList) return;
    KEDList* head = global->fileSpecHandlerList;
    // The record lets go of the list before the nodes are freed, so Head() gives null from here on
    // and never a freed list.
    global->fileSpecHandlerList = nullptr;
    // Entries and head only; records and client data are the client's.
    KEDListDestroy(head);
}

void PDRegisterFileSpecHandler(KEAtom fsName, KEFileSys fs, PDFileSpecHandlerRec* record, void* clientData) {
    if (!record || record->size < kMinRecordSize || record->size > kMaxRecordSize) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEDList* head = Head();
    if (!head) KERaiseFatal(KE_ERR_GENERAL);
    // The resolved value is both searched for and stored. Find compares by plain equality and does
    // not resolve, so its callers must pass a resolved file system to match.
    fs = pd_filespec::Resolve(fs);
    // Registering a known pair again overwrites its entry in place, so the list holds no
    // duplicates and the entry keeps its position.
    if (Entry* entry = pd_filespec::Find(fs, fsName)) {
        entry->fsName = fsName;
        entry->fs = fs;
        entry->record = record;
        entry->clientData = clientData;
        return;
    }
    auto* entry = static_cast<Entry*>(KEMemCallocOrRaise(1, sizeof(Entry)));
    entry->fsName = fsName;
    entry->fs = fs;
    entry->record = record;
    entry->clientData = clientData;
    KEDListInsertAfter(head, &entry->links);
}

void PDRegisterFileSpecHandlerForFileSys(KEFileSys fs, PDFileSpecHandlerRec* record, void* clientData) {
    // The name is read from fs as the caller gave it; resolving happens only inside the call.
    PDRegisterFileSpecHandler(KEFileSysGetName(fs), fs, record, clientData);
}

namespace pd_filespec {

// Returns null both when the thread has no list and when nothing matches, so callers cannot tell
// the two apart.
Entry* Find(KEFileSys fs, KEAtom name) noexcept {
    KEDList* head = Head();
    if (!head) return nullptr;
    for (KEDList* node = KEDListGetNext(head, nullptr); node; node = KEDListGetNext(head, node)) {
        auto* entry = reinterpret_cast<Entry*>(node);
        if (entry->fs == fs && entry->fsName == name) return entry;
    }
    return nullptr;
}

// These readers accept a null entry, so a result of Find can be passed on unchecked.
PDFileSpecHandlerRec* RecordOf(const Entry* entry) noexcept { return entry ? entry->record : nullptr; }
void* ClientDataOf(const Entry* entry) noexcept { return entry ? entry->clientData : nullptr; }
KEFileSys FileSysOf(const Entry* entry) noexcept { return entry ? entry->fs : nullptr; }

}  // namespace pd_filespec
