// The servers of the library's own tables. Each keeps one process-wide
// server and table, recorded in every asking thread's slice; the table is
// filled from a list of rows in selector order.
#pragma once

#include <cstddef>

#include "support/KEHFTGetter.h"
#include "support/KEThreadContext.h"

struct KEHFTRow {
    int32_t selector;
    KEHFTProc proc;
};

// The procedure of rows whose operation is not built.
extern const KEHFTProc kKEHFTNotBuilt;

// Sets every row with flags 0 (not replaceable); with wrapForHost the
// procedures pass through the host extension's wrapping first.
void KEHFTSetRows(KEHFT table, const KEHFTRow* rows, size_t count, bool wrapForHost);

struct KELibraryServer {
    const char* name;
    KEHFTTableSpec spec;
    KEHFTServer* KEHFTSlice::*threadServer;
    KEHFT KEHFTSlice::*threadTable;
    KEHFTServer* server;
    KEHFT table;
};

// Makes the server at the process's first initialisation, and records it
// in the calling thread's slice on every thread's first initialisation.
void KELibraryServerCreate(KELibraryServer& library, KEHFTGetterProc getter, KEHFTDestroyerProc destroyer);
// The getter's work and the destroyer's work.
KEHFT KELibraryServerGet(KELibraryServer& library, KEHFTServer* server, uint32_t version);
void KELibraryServerDestroyTable(KELibraryServer& library);
// Destroys the server at the process's last termination; the calling
// thread forgets it in any case.
void KELibraryServerTerm(KELibraryServer& library);
