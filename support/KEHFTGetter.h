// The getter every library server uses: a table is built once per process
// by the first request for it, on whichever thread asks, and recorded in the
// asking thread's slice.
#pragma once

#include <cstdint>

#include "include/KEHFT.h"

struct KEHFTTableSpec {
    uint32_t version;
    int32_t count;
    // Sets every entry of a freshly made table.
    void (*fill)(KEHFT table);
};

// processTable: where the process-wide table is kept; threadTable: the
// calling thread's record of it, or null when the thread has none.
KEHFT KEHFTGetOrBuild(KEHFTServer* server, uint32_t version, const KEHFTTableSpec& spec, KEHFT* processTable,
                      KEHFT* threadTable);

// The destroyer's part: destroys the process-wide table at the process's
// last termination; the thread's record is cleared in any case.
void KEHFTDestroyShared(KEHFT* processTable, KEHFT* threadTable);

struct KEHFTSlice;

// A named server of two variant tables (the second reached only through
// KEHFTFindByNameSecond), each built once per process by its first request
// and then recorded in the asking thread's slot.
struct KEHFTVariantServer {
    const char* name;
    KEHFTTableSpec spec[2];
    KEHFTServer* KEHFTSlice::*serverSlot;
    KEHFT KEHFTSlice::*tableSlot[2];
    // Process-wide: made on the first initialisation, gone at the last.
    KEHFTServer* server = nullptr;
    KEHFT table[2] = {nullptr, nullptr};
};

// Start-up on a thread: the server is made on the process's first
// initialisation; every thread records it in its slot.
void KEHFTVariantServerCreate(KEHFTVariantServer& variants);
// Shut-down on a thread: the server and its tables go on the process's
// last termination; the thread's slots are cleared in any case.
void KEHFTVariantServerDestroy(KEHFTVariantServer& variants);
