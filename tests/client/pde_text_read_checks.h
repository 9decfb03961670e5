/* Client checks of text read from page content through the
   "PagePDEContent" and "PDFEditRead" tables, in C against the public
   headers only. Each returns 0 on success or writes why it failed into
   `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_TEXT_READ_CHECKS_H
#define SORVIK_TESTS_PDE_TEXT_READ_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_text_read_runs(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
