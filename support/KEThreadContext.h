// Per-thread context: the globals record (one slice per module), the thread
// registry, the thread keys and the exception context's life.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "include/KEHFT.h"
#include "include/KETypes.h"
#include "support/KEExceptions.h"

struct KEList;
struct KEBlockPool;
struct KEMemPurgeNode;

using KEIdleProc = void (*)(void* clientData);
using KEIdleScheduleProc = void (*)(KEIdleProc proc, void* clientData, uint32_t interval);
using KEIdleUnscheduleProc = void (*)(KEIdleProc proc, void* clientData);
using KEErrorStringProc = void* (*)(KEErrorCode code, char* buffer, int32_t size);
using KEErrorTextProc = void* (*)(KEErrorCode code, void* text);

// The support layer's slice.
struct KESupportSlice {
    KEList* hostConfig;  // KEHostConfigEntry*, in insertion order
    uint16_t initialized;
    KEIdleScheduleProc idleSchedule;
    KEIdleUnscheduleProc idleUnschedule;
    KEErrorStringProc errorString;
    KEErrorTextProc errorText;
    uint16_t fixedUUIDs;
};

// The support runtime's slice: container bookkeeping, purge procedures and
// the assertion hook.
struct KERuntimeSlice {
    KEBlockPool* listPool;  // records of KEListNew lists
    int32_t liveLists;
    KEBlockPool* poolList;  // this thread's block pools, newest first
    KEMemPurgeNode* purgeHead;
    KEBlockPool* purgePool;
    int32_t purgeCount;
    uint16_t purging;
    KEAssertHookProc assertHook;
    // Headers of the thread's dynamic arrays and of its small arrays, with
    // the number of live arrays of each kind.
    KEBlockPool* arrayPool;
    int32_t liveArrays;
    KEBlockPool* smallArrayPool;
    int32_t liveSmallArrays;
};

// The support runtime's table servers and the tables the thread has asked
// for (all process-wide objects, recorded per thread).
struct KEHFTSlice {
    KEHFTServer* tamsSupportServer;
    KEHFT tamsSupportTable;
    KEHFTServer* coreServer;
    KEHFT coreTable;
    KEHFTServer* warningServer;
    KEHFT warningTable;
    void* warningHandlers;  // the thread's registered warning handlers
    KEHFTServer* extraServer;
    KEHFT extraTable;
    KEHFTServer* cosServer;
    KEHFT cosTable;
    KEHFTServer* pdModelServer;
    KEHFT pdModelTable;
    KEHFT pdModelTable2;
    KEHFTServer* pdfEditReadServer;
    KEHFT pdfEditReadTable;
    KEHFT pdfEditReadTable2;
    KEHFTServer* pdfEditWriteServer;
    KEHFT pdfEditWriteTable;
    KEHFT pdfEditWriteTable2;
    KEHFTServer* pagePDEContentServer;
    KEHFT pagePDEContentTable;
    KEHFT pagePDEContentTable2;
};

// One per thread, made by the thread's first VornInit.
struct VornInitBlock {
    uint64_t word0;
    uint32_t flags;
    char** folders;
    int32_t folderCount;
    uint64_t word5;
    char** folderExtras;
    void* buffers[2];
    int32_t extraCount;
    char** extras;
};

// The text layer's slice: the texts the normalisations reuse, the map from
// raised message texts to their codes, and the registered error messages.
struct _t_KEText;
struct KETextMessageMap;
struct KERegisteredMessages;
struct KETextSlice {
    _t_KEText* crText;
    _t_KEText* lfText;
    _t_KEText* spaceText;
    KETextMessageMap* messageMap;
    KERegisteredMessages* messages;
};

// The file layer's slice: the thread's file registry (file systems, open
// files, temporary folder).
struct KEFileStatics;
struct KEFileSlice {
    KEFileStatics* statics;
};

// The Cos layer's slice: the thread's documents, budget and value stores.
class CosGlobals;
struct KECosSlice {
    CosGlobals* globals;
};

// The document layer's slice: its per-thread record, the counter whose
// next value becomes a document's serial, the serial counter it serves to
// other layers, and the open hook a client may install.
struct _t_pdglobal;
struct KEPdSlice {
    _t_pdglobal* global;
    int32_t docCounter;
    int32_t serialCounter;
    void* openHook;
};

// The page-content layer's slice: its per-thread record and the thread's
// page content cache.
struct PDEGlobals;
struct PagePDEContentCache;
struct KEPdeSlice {
    PDEGlobals* globals;
    PagePDEContentCache* pageContentCache;
};

// The filter layer's slice: the thread's filter registry by name atom.
struct KEHashTable;
struct KEFilterSlice {
    KEHashTable* registry;
    int32_t registeredCount;
};

// The CMap layer's slice: the thread's converter cache, failed and loading
// names, CMap file table and encoding-name pairs.
struct KECMapThreadState;
struct KECMapSlice {
    KECMapThreadState* state;
};

// The per-thread globals record. Zero-filled at creation; every member is a
// plain value so that the record can be copied and cleared as bytes.
struct KEThreadGlobals {
    // Registry links.
    int32_t registrationId;
    int32_t threadNumber;
    KEThreadGlobals* nextRegistered;
    pthread_t* identity;
    // Support layer.
    KESupportSlice support;
    KEHFTSlice hft;
    // Page content: remembered cache indices.
    int32_t pageContentCacheIndex[2];
    // Initialisation.
    VornInitBlock* initBlock;
    int32_t initCount;
    void* clientThreadData;
    // Support runtime.
    KERuntimeSlice runtime;
    // Text layer.
    KETextSlice text;
    // File layer.
    KEFileSlice files;
    // Cos layer.
    KECosSlice cos;
    // Filter layer.
    KEFilterSlice filters;
    // Document layer.
    KEPdSlice pd;
    // Page-content layer.
    KEPdeSlice pde;
    // CMap layer.
    KECMapSlice cmap;
};

// Reading the context of the calling thread: KEThreadGetGlobals
// (support/KEThreadKeys.h).
int32_t KEThreadSetGlobals(KEThreadGlobals* globals) noexcept;
bool KEThreadIsInitialized() noexcept;
uint32_t KEThreadClientDataKey() noexcept;

// Life of the keys and of a thread's context.
int32_t KEThreadKeysCreate() noexcept;
int32_t KEThreadKeysDelete() noexcept;
int32_t KEThreadGlobalsCreate() noexcept;
void KEThreadGlobalsDestroy() noexcept;
void KEThreadRegister(KEThreadGlobals* globals) noexcept;
void KEThreadUnregister(KEThreadGlobals* globals) noexcept;
int32_t KEExceptionContextCreate() noexcept;
int32_t KEExceptionContextDestroy() noexcept;
int32_t VornClientThreadDataSet(void* data) noexcept;

// Registry queries.
KEThreadGlobals* KEThreadFindById(int32_t id) noexcept;
int32_t KEThreadRegisteredCount() noexcept;
bool KEThreadIsFirst() noexcept;
int32_t KEThreadGetSerial() noexcept;

// Snapshots that let another thread continue with a copy of a context.
struct KEThreadContextSnapshot;
KEThreadContextSnapshot* KEThreadContextSave();
void KEThreadContextRestore(KEThreadContextSnapshot* snapshot);
void KEThreadContextFree(KEThreadContextSnapshot* snapshot) noexcept;
