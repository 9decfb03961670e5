/* Client checks of what the library's scratch files leave on disk, written
   in C against the public headers only. Each returns 0 on success or writes
   why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_SCRATCH_CHECKS_H
#define SORVIK_TESTS_SCRATCH_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_scratch_nothing_left_after_kill(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
