/* Client checks of the content layer's per-document state as the
   "PDFEditRead" and "PDFEditWrite" tables reach it, in C against the
   public headers only. Each returns 0 on success or writes why it failed
   into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_DOCS_CHECKS_H
#define SORVIK_TESTS_PDE_DOCS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_docs_lifecycle(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
