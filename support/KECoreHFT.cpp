/*
 * Provides the Core function table, through which clients reach exceptions, atoms, extensions,
 * table lookup and host settings by number. g_core ties the table's name, version and size to
 * FillCore, and the entry points hand that one record to the shared library-server functions.
 * Creation passes on the Get and Destroy callbacks, which work on the same record.
 */
#include "support/KECoreHFT.h"

#include "support/KEAtom.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KELibraryServer.h"
#include "support/KELifecycle.h"

namespace {

// Clients read a 16-bit boolean.
KEBool16 CoreAtomExistsForString(const char* name, KEAtom* atom) { return KEAtomExistsForString(name, atom) ? 1 : 0; }

// Core 1 to 4 manage the client's frames themselves: they go into the table
// as they are, never inside a library frame of their own.
void FillCore(KEHFT table) {
    static const KEHFTRow kRows[] = {
        {1, KE_RAW_ENTRY(KEExceptionRaise)},
        {2, KE_RAW_ENTRY(KEExceptionPushHandler)},
        {3, KE_RAW_ENTRY(KEExceptionPopHandler)},
        {4, KE_RAW_ENTRY(KEExceptionGetErrorCode)},
        {5, KE_ENTRY(KEAtomFromString)},
        {6, KE_ENTRY(CoreAtomExistsForString)},
        {7, KE_ENTRY(KEAtomGetString)},
        {8, KE_ENTRY(KEExtensionWrapProc)},
        {9, KE_ENTRY(KEExtensionReleaseProc)},
        {10, KE_ENTRY(KEHFTFindByName)},
        {11, KE_ENTRY(KEHostConfigGet)},
        {12, KE_ENTRY(KEExtensionEnum)},
        {13, KE_ENTRY(KEExtensionGetName)},
        {14, KE_ENTRY(KEExtensionGetId)},
    };
    // A row added without raising CoreSel_Count, or the reverse, stops the build here; g_core
    // declares the same count.
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == CoreSel_Count);
    KEHFTSetRows(table, kRows, CoreSel_Count, true);
}

KELibraryServer g_core = {"Core", {CORE_HFT_VERSION, CoreSel_Count, FillCore}, &KEHFTSlice::coreServer,
                          &KEHFTSlice::coreTable, nullptr, nullptr};

}  // namespace

void KECoreHFTServerCreate() { KELibraryServerCreate(g_core, KECoreHFTGet, KECoreHFTDestroy); }

void KECoreHFTServerTerm() { KELibraryServerTerm(g_core); }

// The client data is ignored, since g_core is reached directly.
KEHFT KECoreHFTGet(KEHFTServer* server, uint32_t version, void*) { return KELibraryServerGet(g_core, server, version); }

void KECoreHFTDestroy(KEHFTServer*, void*) { KELibraryServerDestroyTable(g_core); }
