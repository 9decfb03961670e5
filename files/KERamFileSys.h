// The RAM file system, "Ram": files kept in memory in 8192-byte blocks and
// found by name in one process-wide table. When more blocks are in memory
// than the limit allows, the least recently used ones move, encrypted, to a
// spill file on disk and come back when they are needed.
//
// Paths are paths of the default file system; a RAM file is named by the
// last component of its path.
#pragma once

#include <cstdint>

#include "files/KERamFileSysLink.h"
#include "include/KEFileSys.h"

constexpr uint32_t kKERamBlockSize = 8192;

// The spill file cannot be made, read or written.
constexpr KEErrorCode kKERamErrSpillFile = 0x400A0012;
// A 32-bit position or size query for a larger value.
constexpr KEErrorCode kKERamErrTooLarge = 0x400A0019;

// The memory budget in KiB (8 KiB per block); 0 to 7 remove the limit. A
// negative budget raises KE_ERR_BAD_PARAMETER.
void KERamFileSysSetMemoryLimit(int32_t kibibytes);
// Shrinks the spill file: blocks in high slots move to free low ones, and
// the file is cut behind the last used slot, or closed (which takes it
// away: it has no name) when no block is left in it. Failures are ignored.
void KERamFileSysTrimSpillFile();

// A new empty RAM file open for reading and writing that has no name (the
// value the record's procedures take): it goes with its close.
KEErrorCode KERamOpenAnonymous(KEFileSysFile* out);

// A view of the block store, for diagnostics and tests.
struct KERamFileSysStats {
    int32_t inMemoryCount;
    int32_t limit;
    uint64_t spillSlots;     // slots of the spill file, used or free
    uint64_t spilledBlocks;  // blocks with a slot
    uint64_t freeSlots;
    bool spillFileOpen;
    // The spill file's descriptor (it has no name), -1 while there is none;
    // valid only until the store next changes.
    int spillDescriptor;
};
void KERamFileSysGetStats(KERamFileSysStats* stats);
