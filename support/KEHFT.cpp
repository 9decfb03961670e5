/*
 * Builds procedure tables and lets their entries be replaced, with each entry keeping a chain of
 * older procedures, newest first, so that replacements can be undone in any order. A server can
 * supply a second table, the twin, for the same version, and public replacements and removals are
 * applied to both. Chain nodes come from one shared pool, which allocating a table creates, and
 * g_entryLock guards the pool and the edits to entries. A table ends in two steps: invalidating it
 * frees the chains and points its slots at a raising stub, and freeing it releases the memory.
 */
#include "support/KEHFT.h"

#include <cstring>

#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEList.h"
#include "support/KEMem.h"
#include "support/KEReentrantLock.h"

namespace {

KEStaticLock g_entryLock;
KEBlockPool* g_chainPool = nullptr;

// Selectors run from 1 to count, because slot 0 holds the header; the record of selector n is
// entries[n - 1]. An invalidated table has no entries, so it fails here for every selector.
bool InRange(const KEHFTHeader* header, int32_t selector) {
    return header && selector >= 1 && selector <= header->count && header->entries;
}

// The entry's current procedure: in the slot, or in the record when detached.
KEHFTProc& Current(KEHFT table, KEHFTEntryRec& entry, int32_t selector) {
    // Returned by reference, so callers assign through it. For a detached entry that changes the
    // record and leaves the table slot as it was.
    return (entry.flags & kKEHFTDetached) ? entry.proc : table[selector];
}

// Reads next before the node goes back to the pool. Callers hold g_entryLock.
void FreeChain(KEHFTChainNode* node) {
    while (node) {
        KEHFTChainNode* next = node->next;
        KEBlockPoolFree(g_chainPool, node);
        node = next;
    }
}

// Asks the server for its second table of the same version; null when the server has none.
KEHFT TwinOf(KEHFT table) {
    KEHFTServer* server = KEHFTGetHeader(table)->server;
    if (!server || !server->getter2) return nullptr;
    return server->getter2(server, KEHFTGetHeader(table)->version, server->clientData);
}

// The main table of the pair that `table` belongs to, given its twin.
KEHFT MainOf(KEHFT table, KEHFT twin) {
    // A table that is not the twin is itself the main one. Otherwise the server's first getter
    // finds it, and null is returned if that gives the same table again, so an edit is not applied
    // twice.
    if (table != twin) return table;
    KEHFTServer* server = KEHFTGetHeader(table)->server;
    if (!server || !server->getter) return nullptr;
    KEHFT main = server->getter(server, KEHFTGetHeader(table)->version, server->clientData);
    return main == table ? nullptr : main;
}

// Copes with a half-built table that has no header yet. Chains are not freed here: KEHFTInvalidate
// must have done that if the table had replacements.
void FreeParts(KEHFT table) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (header) {
        KEMemFree(header->entries);
        KEMemFree(header);
    }
    KEMemFree(table);
}

}  // namespace

// Uses KERaise, not KERaiseFatal, so it can return to the caller when a client's restore procedure
// returned.
void KEHFTEntryNotImplemented() { KERaise(KE_ERR_HFT_NOT_IMPLEMENTED, nullptr); }

void KEHFTChainPoolEnsure() {
    KELockHolder hold(g_entryLock);
    if (!g_chainPool) g_chainPool = KEBlockPoolNewShared(sizeof(KEHFTChainNode), 0, 0, 0, 0);
}

void KEHFTChainPoolDestroy() noexcept {
    KELockHolder hold(g_entryLock);
    KEBlockPoolDestroy(g_chainPool);
    // Cleared so that a later KEHFTChainPoolEnsure builds a new pool. Chains have to be freed
    // before this, since their nodes live in the pool.
    g_chainPool = nullptr;
}

KEHFTHeader* KEHFTGetHeader(KEHFT table) noexcept {
    return table ? reinterpret_cast<KEHFTHeader*>(table[0]) : nullptr;
}

// Makes a table with a header and zeroed records but with null slots and no server; KEHFTNew fills
// those in. The size test admits descriptors of 12 bytes and more.
KEHFT KEHFTAlloc(const KEHFTDescriptor* descriptor) {
    if (!descriptor || descriptor->size <= 11 || descriptor->count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEHFTChainPoolEnsure();
    const int32_t count = descriptor->count;
    KEHFT table = static_cast<KEHFT>(KEMemCallocOrRaise(uint32_t(count) + 1, sizeof(KEHFTProc)));
    const KEErrorCode code = KECatchRaise([&] {
        auto* header = static_cast<KEHFTHeader*>(KEMemCallocOrRaise(1, sizeof(KEHFTHeader)));
        // Stored before the records are allocated, so that FreeParts finds the header if that
        // allocation raises.
        table[0] = reinterpret_cast<KEHFTProc>(header);
        // A table of no entries still gets one record, so entries is null only after invalidation.
        header->entries = static_cast<KEHFTEntryRec*>(KEMemCallocOrRaise(uint32_t(count ? count : 1), sizeof(KEHFTEntryRec)));
        header->valid = 1;
        header->count = count;
        header->version = descriptor->version;
    });
    if (code) {
        FreeParts(table);
        KERaiseFatal(code);
    }
    return table;
}

KEHFT KEHFTNew(KEHFTServer* server, const KEHFTDescriptor* descriptor) {
    if (!server) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEHFT table = KEHFTAlloc(descriptor);
    KEHFTHeader* header = KEHFTGetHeader(table);
    header->server = server;
    for (int32_t i = 0; i < header->count; ++i) header->entries[i] = {KE_HFT_ENTRY_REPLACEABLE, nullptr, nullptr, nullptr};
    // A descriptor of 12 to 16 bytes is too short to hold the initial table, so the field is not
    // read and the slots get the raising stub.
    const bool initial = descriptor->size > 16 && descriptor->initialTable;
    // The initial table has no header slot: its element 0 goes to selector 1.
    for (int32_t i = 1; i <= header->count; ++i)
        table[i] = initial ? descriptor->initialTable[i - 1] : reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);
    const KEErrorCode code = KECatchRaise([&] { KEHFTServerAddHFT(server, table); });
    if (code) {
        FreeParts(table);
        KERaiseFatal(code);
    }
    return table;
}

// The version given, 0xFFFFFFFF, is also what KEHFTGetVersion returns for an invalid table, so the
// version alone does not tell the two apart.
KEHFT KEHFTNewWithCount(KEHFTServer* server, int32_t count) {
    const KEHFTDescriptor descriptor{24, count, 0xFFFFFFFFu, 0, nullptr};
    return KEHFTNew(server, &descriptor);
}

KEBool16 KEHFTIsValid(KEHFT table) noexcept {
    const KEHFTHeader* header = KEHFTGetHeader(table);
    return header && header->valid ? 1 : 0;
}

uint32_t KEHFTGetVersion(KEHFT table) noexcept {
    const KEHFTHeader* header = KEHFTGetHeader(table);
    return header && header->valid ? header->version : 0xFFFFFFFFu;
}

// Tests the slot for null and nothing more: an entry still holding the raising stub counts as
// present.
bool KEHFTHasEntry(KEHFT table, int32_t selector) noexcept {
    const KEHFTHeader* header = KEHFTGetHeader(table);
    return header && selector >= 1 && selector <= header->count && table[selector] != nullptr;
}

int32_t KEHFTEntryIsReplaceable(KEHFT table, int32_t selector) noexcept {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return 0;
    return header->entries[selector - 1].flags & KE_HFT_ENTRY_REPLACEABLE;
}

// Makes proc current and pushes the one it displaces, with its flags and owner, on the chain.
// After A is set, then B, then C, the current one is C and the chain is B, A. The replaceable flag
// is not checked here, and a bad selector is ignored.
void KEHFTEntrySet(KEHFT table, int32_t selector, KEHFTProc proc, KEExtension* owner, int32_t flags) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return;
    KELockHolder hold(g_entryLock);
    KEHFTEntryRec& entry = header->entries[selector - 1];
    KEHFTProc& current = Current(table, entry, selector);
    if (current) {
        auto* node = static_cast<KEHFTChainNode*>(KEBlockPoolAlloc(g_chainPool));
        *node = {entry.flags & ~kKEHFTDetached, current, entry.owner, entry.chain};
        entry.chain = node;
    } else {
        // With no current procedure there is nothing to go back to, so the older chain is dropped.
        FreeChain(entry.chain);
        entry.chain = nullptr;
    }
    current = proc;
    // The detached bit belongs to the entry, not to a procedure: it is stripped from the incoming
    // flags and from chain nodes and carried over from the entry's present state.
    entry.flags = (flags & ~kKEHFTDetached) | (entry.flags & kKEHFTDetached);
    entry.owner = owner;
}

void KEHFTSetEntry(KEHFT table, int32_t selector, KEHFTProc proc, int32_t flags) {
    KEHFTEntrySet(table, selector, proc, nullptr, flags);
}

// Unlike KEHFTEntrySet, raises for a bad selector or an entry not marked replaceable. The flag is
// read from the table passed in, then both tables of the pair are changed.
void KEHFTReplaceEntryForExtension(KEHFT table, int32_t selector, KEHFTProc proc, KEExtension* owner, int32_t flags) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!header) return;
    if (!InRange(header, selector) || !(header->entries[selector - 1].flags & KE_HFT_ENTRY_REPLACEABLE))
        KERaiseFatal(KE_ERR_HFT_NOT_REPLACEABLE);
    KEHFT twin = TwinOf(table);
    if (twin && KEHFTGetHeader(twin)) KEHFTEntrySet(twin, selector, proc, owner, flags);
    if (KEHFT main = MainOf(table, twin)) KEHFTEntrySet(main, selector, proc, owner, flags);
}

void KEHFTReplaceEntry(KEHFT table, int32_t selector, KEHFTProc proc, int32_t flags) {
    KEHFTReplaceEntryForExtension(table, selector, proc, nullptr, flags);
}

// Takes no lock; KEHFTRemoveEntryReplacement holds it around the call. With C current and the
// chain B, A, removing C makes B current, while removing B leaves C with the chain A.
void KEHFTEntryRemoveProc(KEHFT table, int32_t selector, KEHFTProc proc) noexcept {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return;
    KEHFTEntryRec& entry = header->entries[selector - 1];
    KEHFTProc& current = Current(table, entry, selector);
    if (current == proc) {
        // An entry that replaced nothing has no older procedure to return to.
        KEHFTChainNode* head = entry.chain;
        if (!head) return;
        current = head->proc;
        // Flags and owner return together with the older procedure, while the entry stays detached
        // if it was.
        entry.flags = head->flags | (entry.flags & kKEHFTDetached);
        entry.owner = head->owner;
        entry.chain = head->next;
        KEBlockPoolFree(g_chainPool, head);
        return;
    }
    // Walking the links instead of the nodes lets the first node be unlinked like the others.
    for (KEHFTChainNode** link = &entry.chain; *link; link = &(*link)->next) {
        if ((*link)->proc == proc) {
            KEHFTChainNode* node = *link;
            *link = node->next;
            KEBlockPoolFree(g_chainPool, node);
            return;
        }
    }
}

void KEHFTRemoveEntryReplacement(KEHFT table, int32_t selector, KEHFTProc proc, KEExtension*) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return;
    KEHFT twin = TwinOf(table);
    KEHFT main = MainOf(table, twin);
    // Taken after the server's getters have run and held over both removals, so other holders of
    // the lock do not see the pair half changed.
    KELockHolder hold(g_entryLock);
    if (twin) KEHFTEntryRemoveProc(twin, selector, proc);
    if (main) KEHFTEntryRemoveProc(main, selector, proc);
}

// Gives the procedure that proc displaced, for calling through to it. With C current and the chain
// B, A, asking for C gives B, B gives A, and A gives null.
KEHFTProc KEHFTGetReplacedEntry(KEHFT table, int32_t selector, KEHFTProc proc) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return nullptr;
    KELockHolder hold(g_entryLock);
    KEHFTEntryRec& entry = header->entries[selector - 1];
    if (Current(table, entry, selector) == proc) return entry.chain ? entry.chain->proc : nullptr;
    for (KEHFTChainNode* node = entry.chain; node; node = node->next)
        if (node->proc == proc) return node->next ? node->next->proc : nullptr;
    return nullptr;
}

void KEHFTRemoveExtensionReplacements(KEHFT table, KEExtension* owner) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!header || !header->valid) return;
    for (int32_t selector = 1; selector <= header->count; ++selector) {
        KEHFTEntryRec& entry = header->entries[selector - 1];
        // Peels off current procedures of this owner while an older one exists. Each removal
        // exposes the next, which may be the owner's too; the loop stops if a removal changed
        // nothing.
        while (entry.owner == owner && entry.chain) {
            const KEHFTProc before = Current(table, entry, selector);
            KEHFTRemoveEntryReplacement(table, selector, before, owner);
            if (Current(table, entry, selector) == before) break;
        }
        // Then removes the owner's procedures buried under another's. The scan restarts from the
        // head after each removal, because the node it stood on has been freed.
        for (bool removed = true; removed;) {
            removed = false;
            for (KEHFTChainNode* node = entry.chain; node; node = node->next) {
                if (node->owner == owner) {
                    KEHFTRemoveEntryReplacement(table, selector, node->proc, owner);
                    removed = true;
                    break;
                }
            }
        }
    }
}

// From here on, replacements go to the record, starting from a stub that returns 0, while the
// table slot keeps the procedure it had.
void KEHFTEntryDetach(KEHFT table, int32_t selector) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return;
    KELockHolder hold(g_entryLock);
    KEHFTEntryRec& entry = header->entries[selector - 1];
    entry.flags |= kKEHFTDetached;
    entry.proc = reinterpret_cast<KEHFTProc>(+[]() -> int64_t { return 0; });
}

KEHFTProc KEHFTEntryGetDetachedProc(KEHFT table, int32_t selector) noexcept {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return nullptr;
    const KEHFTEntryRec& entry = header->entries[selector - 1];
    return (entry.flags & kKEHFTDetached) ? entry.proc : nullptr;
}

// True from two chained procedures on: with the original alone on the chain, the current
// replacement is the first and the answer is false.
bool KEHFTEntryHasOlderReplacements(KEHFT table, int32_t selector) noexcept {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!InRange(header, selector)) return false;
    const KEHFTChainNode* chain = header->entries[selector - 1].chain;
    return chain && chain->next;
}

// Leaves the slots and header allocated, so a caller still holding the table gets a raise from its
// entries instead of a jump to a procedure that may be gone.
void KEHFTInvalidate(KEHFT table) noexcept {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!header) return;
    KELockHolder hold(g_entryLock);
    for (int32_t i = 1; i <= header->count; ++i) table[i] = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);
    if (header->entries) {
        for (int32_t i = 0; i < header->count; ++i) FreeChain(header->entries[i].chain);
        KEMemFree(header->entries);
        header->entries = nullptr;
    }
    header->valid = 0;
}

// Does not free the memory itself; the invalidated table is handed to its server.
void KEHFTDestroy(KEHFT table) {
    KEHFTHeader* header = KEHFTGetHeader(table);
    if (!header) return;
    KEHFTInvalidate(table);
    KEHFTServerRetireHFT(header->server, table);
}

void KEHFTFree(KEHFT table) noexcept {
    if (table) FreeParts(table);
}
