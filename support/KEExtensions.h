// Extensions: providers of table procedures. The library itself is the
// built-in extension "Host"; table entries whose owner is null belong to it.
// No operation of the library loads further extensions.
#pragma once

#include <cstdint>

#include "include/KEHFT.h"

struct KEList;

// Callbacks for one kind of extension, each given the loader itself as first argument. Name, wrap
// and release may be null: their callers test them before the call.
struct KEExtensionLoader {
    uint64_t size;
    uint16_t (*locate)(KEExtensionLoader* loader, void* clientData, KEHFTProc* mainEntry, uint32_t* version);
    void (*unloadNotice)(KEExtensionLoader* loader, void* clientData, int32_t state);
    int32_t (*name)(KEExtensionLoader* loader, void* clientData, char* buffer, int32_t size);
    void (*fifth)(KEExtensionLoader* loader, void* clientData);
    KEHFTProc (*wrap)(KEExtensionLoader* loader, void* clientData, KEHFTProc proc, KEExtension* extension);
    void (*release)(KEExtensionLoader* loader, void* clientData, KEHFTProc proc);
};
// Eight bytes of size and six 8-byte pointers; the check stops the build if the layout changes.
static_assert(sizeof(KEExtensionLoader) == 56);

// Allocated zero-filled by KEExtensionNew, which then sets loader, clientData and id, so the other
// members start as zero or null.
struct KEExtension {
    KEExtensionLoader* loader;
    void* clientData;
    int32_t id;
    int32_t state;
    int16_t unloaded;
    // Owned list of KEHFTServer objects, each with its own list of tables; KEExtensionFree
    // releases all of them. May be null.
    KEList* servers;
    uint32_t handshakeVersion;
    KEHFTProc mainEntry;
    KEHFTProc exportTables;
    KEHFTProc importTables;
    KEHFTProc initialise;
    KEHFTProc unload;
};

// Keys of the loader registry, compared by value in KEExtensionLoaderFind.
constexpr KEAtom kKEAtomHost = 611;
constexpr KEAtom kKEAtomPlugInFile = 612;

// Core selectors 8, 9, 12, 13 and 14.
KEHFTProc KEExtensionWrapProc(KEExtension* extension, KEHFTProc proc);
void KEExtensionReleaseProc(KEHFTProc proc);
KEExtension* KEExtensionEnum(KEExtensionEnumProc proc, void* clientData, KEBool16 skipUnloaded);
// Without a name callback the result is 0 and an empty string; a null extension raises
// KE_ERR_BAD_PARAMETER.
int32_t KEExtensionGetName(KEExtension* extension, char* buffer, int32_t size);
int32_t KEExtensionGetId(KEExtension* extension) noexcept;

void KEHostExtensionInit();
KEExtension* KEExtensionGetHost() noexcept;
int32_t KEHostExtensionGetName(KEExtensionLoader* loader, void* clientData, char* buffer, int32_t size);
void KEExtensionLoaderRegister(KEAtom kind, KEExtensionLoader* loader);
KEExtensionLoader* KEExtensionLoaderFind(KEAtom kind) noexcept;
KEExtension* KEExtensionNew(KEAtom kind, void* clientData);
void KEExtensionFree(KEExtension* extension);
void KEExtensionsTerm();
