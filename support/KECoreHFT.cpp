#include "support/KECoreHFT.h"

#include "support/KEAtom.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEThreadContext.h"

namespace {

KEHFTServer* g_coreServer = nullptr;
KEHFT g_coreTable = nullptr;

KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

// Core 1 to 4 manage the client's frames themselves: they go into the table
// as they are, never inside a library frame of their own.
// Clients read a 16-bit boolean.
KEBool16 CoreAtomExistsForString(const char* name, KEAtom* atom) { return KEAtomExistsForString(name, atom) ? 1 : 0; }

void FillCore(KEHFT table) {
    const KEHFTProc procs[] = {
        KE_RAW_ENTRY(KEExceptionRaise),
        KE_RAW_ENTRY(KEExceptionPushHandler),
        KE_RAW_ENTRY(KEExceptionPopHandler),
        KE_RAW_ENTRY(KEExceptionGetErrorCode),
        KE_ENTRY(KEAtomFromString),
        KE_ENTRY(CoreAtomExistsForString),
        KE_ENTRY(KEAtomGetString),
        KE_ENTRY(KEExtensionWrapProc),
        KE_ENTRY(KEExtensionReleaseProc),
        KE_ENTRY(KEHFTFindByName),
        KE_ENTRY(KEHostConfigGet),
        KE_ENTRY(KEExtensionEnum),
        KE_ENTRY(KEExtensionGetName),
        KE_ENTRY(KEExtensionGetId),
    };
    static_assert(sizeof(procs) / sizeof(procs[0]) == CoreSel_Count);
    for (int32_t selector = 1; selector <= CoreSel_Count; ++selector)
        KEHFTSetEntry(table, selector, KEExtensionWrapProc(KEExtensionGetHost(), procs[selector - 1]), 0);
}

const KEHFTTableSpec kCoreSpec = {CORE_HFT_VERSION, CoreSel_Count, FillCore};

}  // namespace

void KECoreHFTServerCreate() {
    KEHFTSlice* slice = Slice();
    if (VornInitCountIsZero()) g_coreServer = KEHFTServerNew("Core", KECoreHFTGet, KECoreHFTDestroy, nullptr);
    if (slice) slice->coreServer = g_coreServer;
}

void KECoreHFTServerDestroy() {
    KEHFTServerDestroy(g_coreServer);
    g_coreServer = nullptr;
    KECoreHFTServerForget();
}

void KECoreHFTServerForget() noexcept {
    if (KEHFTSlice* slice = Slice()) {
        slice->coreServer = nullptr;
        slice->coreTable = nullptr;
    }
}

KEHFT KECoreHFTGet(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, kCoreSpec, &g_coreTable, slice ? &slice->coreTable : nullptr);
}

void KECoreHFTDestroy(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&g_coreTable, slice ? &slice->coreTable : nullptr);
}
