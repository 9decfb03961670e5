/* Client checks of path elements through the "PDFEditRead" and
   "PDFEditWrite" tables, in C against the public headers only. Each returns
   0 on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_PATHS_CHECKS_H
#define SORVIK_TESTS_PDE_PATHS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_paths_boxes(char* why, size_t size);
int pde_paths_box_changes(char* why, size_t size);
int pde_paths_data(char* why, size_t size);
int pde_paths_refusals(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
