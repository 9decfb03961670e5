/*
 * Runs three RamFs checks, two of them about the limit on memory use.
 */
#include "ClientCheck.h"
#include "ramfs_checks.h"

CLIENT_CHECK(ClientRamFs, SpillsUnderASmallLimit, client_ramfs_spills_under_a_small_limit)
CLIENT_CHECK(ClientRamFs, MemoryLimitSurvivesLookups, client_ramfs_memory_limit_survives_lookups)
CLIENT_CHECK(ClientRamFs, TemporaryFiles, client_ramfs_temporary_files)
