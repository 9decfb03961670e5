/* Client checks of the revision walk of the "Cos" table (selectors 46 and
   96), in C against the public headers only. Each returns 0 on success or
   writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_XREF_WALK_CHECKS_H
#define SORVIK_TESTS_XREF_WALK_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int cos_xref_walk_revisions(char* why, size_t size);
int cos_xref_walk_refusals(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
