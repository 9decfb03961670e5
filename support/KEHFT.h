// Host function tables: an array of count + 1 procedure pointers whose
// slot 0 points to the table's header. Entries may be replaced by other
// providers when their replaceable flag is set; every replaced procedure
// stays on a chain so that a replacement can be removed again.
#pragma once

#include <cstdint>

#include "include/KEHFT.h"

struct KEList;

struct KEHFTChainNode {
    int32_t flags;
    KEHFTProc proc;
    KEExtension* owner;
    KEHFTChainNode* next;
};
static_assert(sizeof(KEHFTChainNode) == 32);

struct KEHFTEntryRec {
    int32_t flags;
    KEHFTProc proc;  // the current procedure while the entry is detached
    KEExtension* owner;
    KEHFTChainNode* chain;
};

struct KEHFTHeader {
    KEHFTServer* server;
    int32_t count;
    int16_t valid;
    KEHFTEntryRec* entries;
    uint32_t version;
};

constexpr int32_t kKEHFTDetached = 0x10000000;

// Tables.
KEHFT KEHFTAlloc(const KEHFTDescriptor* descriptor);
KEHFT KEHFTNew(KEHFTServer* server, const KEHFTDescriptor* descriptor);
KEHFT KEHFTNewWithCount(KEHFTServer* server, int32_t count);
void KEHFTDestroy(KEHFT table);
void KEHFTInvalidate(KEHFT table) noexcept;
void KEHFTFree(KEHFT table) noexcept;
KEBool16 KEHFTIsValid(KEHFT table) noexcept;
uint32_t KEHFTGetVersion(KEHFT table) noexcept;
bool KEHFTHasEntry(KEHFT table, int32_t selector) noexcept;
int32_t KEHFTEntryIsReplaceable(KEHFT table, int32_t selector) noexcept;
KEHFTHeader* KEHFTGetHeader(KEHFT table) noexcept;

// Entries.
void KEHFTEntrySet(KEHFT table, int32_t selector, KEHFTProc proc, KEExtension* owner, int32_t flags);
void KEHFTSetEntry(KEHFT table, int32_t selector, KEHFTProc proc, int32_t flags);
void KEHFTReplaceEntryForExtension(KEHFT table, int32_t selector, KEHFTProc proc, KEExtension* owner, int32_t flags);
void KEHFTReplaceEntry(KEHFT table, int32_t selector, KEHFTProc proc, int32_t flags);
void KEHFTRemoveEntryReplacement(KEHFT table, int32_t selector, KEHFTProc proc, KEExtension* owner);
void KEHFTEntryRemoveProc(KEHFT table, int32_t selector, KEHFTProc proc) noexcept;
KEHFTProc KEHFTGetReplacedEntry(KEHFT table, int32_t selector, KEHFTProc proc);
void KEHFTRemoveExtensionReplacements(KEHFT table, KEExtension* owner);
void KEHFTRemoveExtensionReplacementsAll(KEExtension* owner);
void KEHFTEntryDetach(KEHFT table, int32_t selector);
KEHFTProc KEHFTEntryGetDetachedProc(KEHFT table, int32_t selector) noexcept;
bool KEHFTEntryHasOlderReplacements(KEHFT table, int32_t selector) noexcept;
// The procedure in every unset slot: raises 0x400B0007.
void KEHFTEntryNotImplemented();

// Servers.
KEHFTServer* KEHFTServerNewEx(const char* name, KEHFTGetterProc getter, KEHFTDestroyerProc destroyer,
                              KEHFTGetterProc getter2, KEHFTDestroyerProc destroyer2, void* clientData);
KEHFTServer* KEHFTServerNew(const char* name, KEHFTGetterProc getter, KEHFTDestroyerProc destroyer, void* clientData);
void KEHFTServerDestroy(KEHFTServer* server);
void KEHFTServerClear(KEHFTServer* server);
KEHFT KEHFTFindByName(KEAtom name, uint32_t version);
KEHFT KEHFTFindByNameSecond(KEAtom name, uint32_t version);
KEHFTServer* KEHFTServerFindHost(KEAtom name);
void KEHFTServerAddHFT(KEHFTServer* server, KEHFT table);
void KEHFTServerRetireHFT(KEHFTServer* server, KEHFT table);
void KEHFTServerInvalidateHFTs(KEHFTServer* server);
// During an extension's export phase new servers join that list instead
// of the host's.
void KEHFTSetExportList(KEList* list) noexcept;
void KEHFTTerm();

// Shared by the table machinery and the servers.
void KEHFTChainPoolEnsure();
void KEHFTChainPoolDestroy() noexcept;
