/*
 * Ties each library server description to the shared table getter: creation makes the server once
 * per process, requests build or reuse its table, and shut-down destroys both and clears the
 * thread's slots. On a thread without globals the slice is null and only process-wide state is
 * touched. Creation and destruction act on that state only at an init count of zero, so they must
 * run before it is raised or after it has dropped.
 */
#include "support/KELibraryServer.h"

#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KELifecycle.h"

namespace {

KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

}  // namespace

const KEHFTProc kKEHFTNotBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

void KEHFTSetRows(KEHFT table, const KEHFTRow* rows, size_t count, bool wrapForHost) {
    for (size_t i = 0; i < count; ++i) {
        const KEHFTProc proc = wrapForHost ? KEExtensionWrapProc(KEExtensionGetHost(), rows[i].proc) : rows[i].proc;
        KEHFTSetEntry(table, rows[i].selector, proc, 0);
    }
}

void KELibraryServerCreate(KELibraryServer& library, KEHFTGetterProc getter, KEHFTDestroyerProc destroyer) {
    if (VornInitCountIsZero()) library.server = KEHFTServerNew(library.name, getter, destroyer, nullptr);
    if (KEHFTSlice* slice = Slice()) slice->*library.threadServer = library.server;
}

KEHFT KELibraryServerGet(KELibraryServer& library, KEHFTServer* server, uint32_t version) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, library.spec, &library.table,
                           slice ? &(slice->*library.threadTable) : nullptr);
}

void KELibraryServerDestroyTable(KELibraryServer& library) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&library.table, slice ? &(slice->*library.threadTable) : nullptr);
    if (VornInitCountIsZero()) library.server = nullptr;
}

void KELibraryServerTerm(KELibraryServer& library) {
    if (VornInitCountIsZero()) {
        // The destroyer may reach KELibraryServerDestroyTable, which clears library.server itself,
        // hence the local copy.
        KEHFTServer* server = library.server;
        KEHFTServerDestroy(server);
        library.server = nullptr;
    }
    if (KEHFTSlice* slice = Slice()) {
        slice->*library.threadServer = nullptr;
        slice->*library.threadTable = nullptr;
    }
}
