/* Client checks of the pages of a document through the "PDModel" table,
   in C against the public headers only. Each returns 0 on success or
   writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PAGES_CHECKS_H
#define SORVIK_TESTS_PAGES_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pages_count_and_lookup(char* why, size_t size);
int pages_boxes_and_rotation(char* why, size_t size);
int pages_release_counts(char* why, size_t size);
int pages_records_are_reused(char* why, size_t size);
int pages_broken_trees(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
