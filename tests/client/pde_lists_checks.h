/* Client checks of element lists through the "PDFEditRead" and
   "PDFEditWrite" tables, in C against the public headers only. Each returns
   0 on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_LISTS_CHECKS_H
#define SORVIK_TESTS_PDE_LISTS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_lists_insert_remove(char* why, size_t size);
int pde_lists_wrong_objects(char* why, size_t size);
int pde_lists_self_containment(char* why, size_t size);
int pde_lists_box_and_attrs(char* why, size_t size);
int pde_lists_permission(char* why, size_t size);
int pde_lists_read_from_cos(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
