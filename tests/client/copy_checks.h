/* Client checks of object copy (Cos#50). Each returns 0 on success or
   writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_COPY_CHECKS_H
#define SORVIK_TESTS_COPY_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int copy_scalars(char* why, size_t size);
int copy_references_by_flag_and_target(char* why, size_t size);
int copy_sharing_and_self_references(char* why, size_t size);
int copy_arrays_dictionaries_streams(char* why, size_t size);
int copy_bad_arguments(char* why, size_t size);
int copy_failure_leaves_target(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
