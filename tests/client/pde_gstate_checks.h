/* Client checks of graphics states, graphic elements and extended graphics
   states through the "PDFEditRead" and "PDFEditWrite" tables, in C against
   the public headers only. Each returns 0 on success or writes why it
   failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_GSTATE_CHECKS_H
#define SORVIK_TESTS_PDE_GSTATE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_gstate_records(char* why, size_t size);
int pde_gstate_sharing(char* why, size_t size);
int pde_gstate_copies_and_clips(char* why, size_t size);
int pde_extgstate_parameters(char* why, size_t size);
int pde_extgstate_soft_masks(char* why, size_t size);
/* Must run where no thread of the process is initialised. */
int pde_gstate_refused_allocations(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
