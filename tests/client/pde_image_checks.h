/* Client checks of images and their interned attributes through the
   "PDFEditRead" and "PDFEditWrite" tables, in C against the public headers
   only. Each returns 0 on success or writes why it failed into `why` and
   returns 1. */
#ifndef SORVIK_TESTS_PDE_IMAGE_CHECKS_H
#define SORVIK_TESTS_PDE_IMAGE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_image_sizes_and_decode(char* why, size_t size);
int pde_image_color_spaces(char* why, size_t size);
int pde_image_in_memory(char* why, size_t size);
int pde_image_xobjects_saved(char* why, size_t size);
int pde_image_ramp_renders(char* why, size_t size);
int pde_image_masks_matte_and_data(char* why, size_t size);
int pde_image_refusals(char* why, size_t size);
int pde_image_refused_allocations(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
