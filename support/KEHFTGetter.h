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
