// VornInit and VornTerm: per-thread start-up and shut-down, and the
// process-wide state that the first start-up builds and the last shut-down
// destroys.
#include "support/KELifecycle.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "cosfile/read/CosCMap.h"
#include "crypto/CryptoGlobals.h"
#include "filters/CosFilterRegistry.h"
#include "files/KEFileStatics.h"
#include "files/KERamFileSysLink.h"
#include "include/VornInit.h"
#include "jpeg/VXJPEGLayer.h"
#include "pd/PDLayer.h"
#include "pde/PDELayer.h"
#include "security/PDSecurityLayer.h"
#include "support/KEAtom.h"
#include "support/KEHFT.h"
#include "support/KEErrorMessages.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEReentrantLock.h"
#include "support/KEStringUtils.h"
#include "text/KECMapHooks.h"

namespace {

// Both VornInit and VornTerm take it twice on one thread, so it has to be reentrant.
KEStaticLock g_libraryLock(1);
// Counts the open VornInit calls of all threads together, beside each thread's own
// globals->initCount: two calls on one thread and one on another give 3 here, and 2 and 1 there.
std::atomic<int32_t> g_initCount{0};

// Raises instead of returning, because operator new would try the allocation again after a return.
void VornNewHandler() { KERaiseFatal(KE_ERR_NO_MEMORY); }

void FreeStrings(char** strings, int32_t count) {
    if (!strings) return;
    for (int32_t i = 0; i < count; ++i) KEMemFree(strings[i]);
    KEMemFree(strings);
}

void FreeInitBlock(KEThreadGlobals* globals) {
    VornInitBlock* block = globals->initBlock;
    if (!block) return;
    KEMemFree(block->buffers[0]);
    KEMemFree(block->buffers[1]);
    FreeStrings(block->folders, block->folderCount);
    FreeStrings(block->folderExtras, block->folderCount);
    FreeStrings(block->extras, block->extraCount);
    KEMemFree(block);
    globals->initBlock = nullptr;
}

// The client's CMap folders as owned copies: null entries are skipped, and
// nothing is kept without an array.
void CopyCMapFolders(VornInitBlock* block, const VornInitData& data) {
    // A count of 0xFFFFFFFF becomes -1 and is treated as no folders.
    const auto count = int32_t(uint32_t(data.cmapFolderCount));
    block->folderCount = 0;
    if (!data.cmapFolders || count <= 0) return;
    block->folders = static_cast<char**>(KEMemCallocOrRaise(uint32_t(count), sizeof(char*)));
    for (int32_t i = 0; i < count; ++i) {
        const char* folder = data.cmapFolders[i];
        if (!folder) continue;
        // folderCount covers only finished copies, so a, null, b leaves 2, and a raise here leaves
        // a count that FreeInitBlock can use.
        block->folders[block->folderCount] = KEstrdupOrFatal(folder);
        ++block->folderCount;
    }
}

// The steps of a thread's first start-up. A raise skips the remaining steps.
void ThreadStartup(const VornInitData& data) {
    // Bit 4 of the flags, so 0x10 gives 1 and 0x0F gives 0.
    KESupportInit(uint16_t((data.flags >> 4) & 1));
    KEThreadGlobals* globals = KEThreadGetGlobals();
    auto* block = static_cast<VornInitBlock*>(KEMemCallocOrRaise(1, sizeof(VornInitBlock)));
    // Attached before it is filled, so that shut-down can free it even if a later step raises.
    globals->initBlock = block;
    block->word0 = data.word0;
    block->flags = uint32_t(data.flags);
    if (data.word5) block->word5 = data.word5;
    CopyCMapFolders(block, data);
    CosCMapLayerInit();
    // The RAM file system takes temporary files while the three layers below start; the default
    // one takes over afterwards.
    KEFileSysSetTempFileSys(KERamFileSysGet());
    PDLayerInit(nullptr);
    PDSecurityLayerInit();
    PDELayerInit();
    KEFileSysSetTempFileSys(KEFileSysGetDefault());
    if (!VXJPEGLayerInit()) KERaiseFatal(KE_ERR_STARTUP_FAILED);
}

// The steps of a thread's last shut-down.
void ThreadShutdown(KEThreadGlobals* globals) {
    globals->initCount = 0;
    KEMemFree(globals->clientThreadData);
    globals->clientThreadData = nullptr;
    VornClientThreadDataSet(nullptr);
    CosCMapLayerTerm();
    if (VornInitCountIsZero()) KEHostEncodingNamesFree();
    FreeInitBlock(globals);
    VXJPEGLayerTerm();
    // Each guarded step has its own catch, so a raise ends only that step and the shut-down goes
    // on; within the group below, a raise skips the layers that follow.
    KECatchRaise([] { KEFileSysSetTempFolder(KEFileSysGetDefault(), nullptr); });
    int32_t result = 0;
    KEMemProcsUninstall(&result);
    KECatchRaise([] {
        PDLayerCloseAllDocs();
        PDELayerTerm();
        PDSecurityLayerTerm();
        PDLayerTerm();
    });
    CosFilterRegistryTerm();
    KEErrorMessagesFree();
    if (VornInitCountIsZero()) KERamFileSysTerminate();
    KECatchRaise([] { KESupportTerm(); });
    // After this the thread has no globals, so whatever needs them has to run above.
    KEThreadGlobalsDestroy();
    if (VornInitCountIsZero()) KEThreadKeysDelete();
    if (VornInitCountIsZero()) KEAllocatorChainReset();
}

}  // namespace

bool VornInitCountIsZero() noexcept { return g_initCount.load() == 0; }
int32_t VornInitCount() noexcept { return g_initCount.load(); }
uint32_t VornGetVersion() noexcept { return 0x000B0000; }
int32_t KEGetHostEncoding() noexcept { return 0; }

// Process-wide set-up runs while g_initCount is zero, then the thread's globals are made, then the
// layers start on the thread's first call. A nonzero result means nothing was counted and no
// VornTerm is due.
extern "C" SORVIK_API int32_t VornInit(const VornInitData* data) {
    KELockHolder outer(g_libraryLock);
    VornInitData copy;
    if (data)
        memcpy(&copy, data, sizeof(copy));
    else
        memset(&copy, 0, sizeof(copy));
    std::set_new_handler(VornNewHandler);
    KELockHolder inner(g_libraryLock);

    if (VornInitCountIsZero()) {
        const KEMemProcs* procs = copy.memProcs;
        int32_t installed = 0;
        if (procs)
            KEMemProcsInstall(procs->mallocProc, procs->reallocProc, procs->freeProc, procs->memAvailableProc,
                              procs->clientData, &installed);
        else
            KEMemProcsInstall(nullptr, nullptr, nullptr, nullptr, nullptr, &installed);
        if (const int32_t result = KEThreadKeysCreate(); result != 0) {
            KEAllocatorChainReset();
            return result;
        }
    }
    if (const int32_t result = KEThreadGlobalsCreate(); result != 0) {
        KEThreadGlobalsDestroy();
        // The count has not been raised yet, so zero means this call did the process-wide set-up
        // and has to undo it.
        if (VornInitCountIsZero()) {
            KERamFileSysTerminate();
            KEThreadKeysDelete();
            KEAllocatorChainReset();
        }
        return result;
    }
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (globals->initCount == 0) {
        KEErrorCode code = 0;
        try {
            code = KECatchRaise([&] { ThreadStartup(copy); });
        } catch (...) {
            // Reached by exceptions that KECatchRaise lets through, so that they do not leave this
            // C function.
            code = KE_ERR_GENERAL;
        }
        if (code != 0) puts("Error thrown");
    }
    // Raised only after ThreadStartup, where the process's first start-up must still see zero to
    // make the servers. A failed start-up is counted too, so it needs its VornTerm.
    ++g_initCount;
    ++globals->initCount;
    return 0;
}

extern "C" SORVIK_API void VornTerm(void) {
    KELockHolder outer(g_libraryLock);
    KELockHolder inner(g_libraryLock);
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals || globals->initCount <= 0) return;  // not initialised: nothing to end
    // Lowered before the shut-down, so that its steps see zero when this is the last one.
    --g_initCount;
    // The crypto state is process-wide: other threads may still use it.
    if (VornInitCountIsZero()) CryptoTermGlobals();
    // ThreadShutdown sets the thread's count to zero and destroys the globals, so nothing may
    // touch them after it.
    if (globals->initCount == 1)
        ThreadShutdown(globals);
    else
        --globals->initCount;
}

extern "C" SORVIK_API KEHFT VornGetCoreHFT(void) {
    return KEEntryBoundary<KEHFT>([]() -> KEHFT {
        if (!KEThreadGetGlobals()) return nullptr;
        return KEHFTFindByName(KEAtomFromString("Core"), CORE_HFT_VERSION);
    });
}

// Only the first call on a thread allocates, zeroed; later sizes are ignored, so 64 and then 128
// still gives the 64-byte block. ThreadShutdown frees it.
extern "C" SORVIK_API void* VornInitThreadLocalData(uint32_t* keyOut, uint32_t size) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return nullptr;
    if (!globals->clientThreadData) {
        void* data = KEMemCalloc(1, size);
        if (!data) return nullptr;
        globals->clientThreadData = data;
        VornClientThreadDataSet(data);
    }
    if (keyOut) *keyOut = KEThreadClientDataKey();
    return globals->clientThreadData;
}
