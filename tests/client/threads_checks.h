/* Client checks of threads that use the library side by side, in C against
   the public headers only. Each returns 0 on success or writes why it
   failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_THREADS_CHECKS_H
#define SORVIK_TESTS_THREADS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_threads_load_own_documents(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
