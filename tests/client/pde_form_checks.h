/* Client checks of form XObjects, PostScript elements and generic XObject
   wrappers through the "PDFEditRead" and "PDFEditWrite" tables, in C
   against the public headers only. Each returns 0 on success or writes why
   it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_FORM_CHECKS_H
#define SORVIK_TESTS_PDE_FORM_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_form_box_and_flags(char* why, size_t size);
int pde_form_resources(char* why, size_t size);
int pde_form_content(char* why, size_t size);
int pde_form_groups(char* why, size_t size);
int pde_form_duplicate(char* why, size_t size);
int pde_form_soft_masks(char* why, size_t size);
int pde_form_other_xobjects(char* why, size_t size);
int pde_form_refused_allocations(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
