/* Client checks of writing a content back through the "PDFEditWrite"
   table, in C against the public headers only. Each returns 0 on success or
   writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_EMIT_CHECKS_H
#define SORVIK_TESTS_PDE_EMIT_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_emit_empty(char* why, size_t size);
int pde_emit_refused(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
