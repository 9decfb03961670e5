// The calling thread's trust manager: client trust handlers and event
// handlers registered by name, the client's load record and procedures,
// and a per-document cache of texts. The document layer creates it at
// start-up, tells it when a document goes and destroys it at teardown.
// Client records are used only where their size covers the procedure.
#pragma once

#include <cstdint>

#include "include/KEText.h"
#include "include/PDModel.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "support/KEDList.h"

// A trust handler's record (48 to 65535 bytes; the fields beyond size are
// used only where size covers them).
struct TrustHandlerRec {
    uint64_t size;
    int32_t (*Ask)(void* value1, void* value2, void* clientData);
    void* reserved1;
    int32_t (*AskItem)(void* item, void* clientData);
    void* reserved2[3];
    int32_t (*Prompt)(void* value, void* clientData);
    void (*Terminate)(void* clientData);
    void (*Loaded)(void* clientData);
};

// An event handler's record (32 to 65535 bytes).
struct TrustEventHandlerRec {
    uint64_t size;
    int32_t (*Event)(int32_t kind, void* value, void* clientData);
    void* reserved[2];
    void (*Terminate)(void* clientData);
};

// What the clean-up procedure of the load record gets.
struct TrustManagerCaches {
    int32_t slotCount;
    void* firstCache;
    void** cacheArray;
};

// The client's load record; the manager owns it (KEMemAlloc'ed) once set.
struct TrustManagerLoadRec {
    void (*CleanUp)(TrustManagerCaches* caches, void* clientValue);
    // Supplies the first cache and the cache array.
    void (*Load)(void** firstCache, void*** cacheArray, void* clientValue);
};

// Texts are held by pointer (each from KEMemAlloc) and destroyed with
// the entry.
struct TrustManagerDocCacheEntry : public KEAllocNoVD {
    PDDoc doc = nullptr;
    KE_vector<KEText*> texts;
};

struct TrustManager : public KEAllocNoVD {
    KEDList* trustHandlers = nullptr;
    KEDList* eventHandlers = nullptr;
    int32_t trustHandlerCount = 0;
    int32_t eventHandlerCount = 0;
    int32_t slotCount = 1;
    void* firstCache = nullptr;
    void** cacheArray = nullptr;
    void* unused[2] = {nullptr, nullptr};
    void* clientValue = nullptr;
    int32_t (*chooser)(const KEAtom* names, int32_t count, KEAtom* chosen, void* clientValue) = nullptr;
    void (*refresh)(void* cache, void* clientValue) = nullptr;
    TrustManagerLoadRec* loadRecord = nullptr;
    int16_t loaded = 0;
    KE_vector<TrustManagerDocCacheEntry*> docCache;
};

// The thread's manager; null before start-up or after teardown.
TrustManager* PDGlobalGetTrustManager() noexcept;
// Start-up: a new empty manager for the thread (kept when there is one).
void TrustManagerCreate();
// Teardown: the load record's clean-up, each handler's Terminate, then
// everything the manager holds. Never raises.
void TrustManagerDestroy() noexcept;
// A document goes: its first cache entry, when the manager is loaded, is
// freed with its texts. Never raises.
void TrustManagerForgetDoc(PDDoc doc) noexcept;

// Registration by name; a null record does nothing. Raises 0x40000003 for
// a size out of range, 0x40050003 for a name already in that list,
// 0x40000001 without a manager.
void TrustManagerRegisterHandler(TrustHandlerRec* record, const char* name, void* clientData);
void TrustManagerRegisterEventHandler(TrustEventHandlerRec* record, const char* name, void* clientData);
// Takes the first handler of that name out of its list and frees the node.
bool TrustManagerRemoveHandler(const char* name) noexcept;
bool TrustManagerRemoveEventHandler(const char* name) noexcept;

void TrustManagerSetClientValue(void* value);
void TrustManagerSetChooser(int32_t (*chooser)(const KEAtom*, int32_t, KEAtom*, void*));
void TrustManagerSetRefresh(void (*refresh)(void*, void*));
// Takes a copy of the record (replacing any earlier one).
void TrustManagerSetLoadRecord(const TrustManagerLoadRec* record);
// Runs the load procedure once per manager, then each trust handler's
// Loaded procedure.
void TrustManagerLoad();

// Whether the document's file looks temporary: its name ends in ".tmp" or
// it lies in the folder the file system makes temporary files in. Names
// and folders are chosen by whoever writes the file, so this is a hint
// for presentation only, never a basis for trusting a document.
bool TrustManagerIsTempFile(PDDoc doc);
