/* Client checks of the resources a content uses, read through the
   "PDFEditRead" table in C against the public headers only. Each returns 0
   on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_RESOURCES_CHECKS_H
#define SORVIK_TESTS_PDE_RESOURCES_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_resources_counts(char* why, size_t size);
int pde_resources_refused(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
