/* Client checks of shadings, patterns, soft masks and transparency groups
   through the "PDFEditRead" and "PDFEditWrite" tables, in C against the
   public headers only. Each returns 0 on success or writes why it failed
   into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_SHADING_CHECKS_H
#define SORVIK_TESTS_PDE_SHADING_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_shading_boxes(char* why, size_t size);
int pde_shading_clips_and_copies(char* why, size_t size);
int pde_shading_refusals(char* why, size_t size);
int pde_shading_patterns(char* why, size_t size);
int pde_shading_soft_masks(char* why, size_t size);
int pde_shading_groups(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
