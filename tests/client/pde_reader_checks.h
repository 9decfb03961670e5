/* Client checks of page content read through the "PDFEditRead" table, in C
   against the public headers only. Each returns 0 on success or writes why
   it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_READER_CHECKS_H
#define SORVIK_TESTS_PDE_READER_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_reader_contents_array(char* why, size_t size);
int pde_reader_unknown_and_marked(char* why, size_t size);
int pde_reader_malformed(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
