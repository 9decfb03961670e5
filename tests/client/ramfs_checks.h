/* Client checks of the RAM file system and of encrypted temporary files,
   written in C against the public headers only. Each returns 0 on success
   or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_RAMFS_CHECKS_H
#define SORVIK_TESTS_RAMFS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_ramfs_spills_under_a_small_limit(char* why, size_t size);
int client_ramfs_memory_limit_survives_lookups(char* why, size_t size);
int client_ramfs_temporary_files(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
