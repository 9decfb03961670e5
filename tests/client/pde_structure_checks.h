/* Client checks of structural elements (groups, containers, places,
   markers, clips) through the "PDFEditRead" and "PDFEditWrite" tables, in C
   against the public headers only. Each returns 0 on success or writes why
   it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_STRUCTURE_CHECKS_H
#define SORVIK_TESTS_PDE_STRUCTURE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_structure_elements(char* why, size_t size);
int pde_structure_clips(char* why, size_t size);
int pde_structure_copy_markers(char* why, size_t size);
int pde_structure_dictionaries(char* why, size_t size);
int pde_structure_walk_changes(char* why, size_t size);
/* Must run where no thread of the process is initialised. */
int pde_structure_refused_allocations(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
