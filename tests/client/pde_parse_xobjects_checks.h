/* Client checks of page content with inline images, read through the
   "PagePDEContent" and "PDFEditRead" tables. Each returns 0 on success or
   writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_PARSE_XOBJECTS_CHECKS_H
#define SORVIK_TESTS_PDE_PARSE_XOBJECTS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_parse_xobjects_inline_images(char* why, size_t size);
int pde_parse_xobjects_inline_refusals(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
