/* Client checks of text elements, text runs and fonts through the
   "PDFEditRead" and "PDFEditWrite" tables, in C against the public headers
   only. Each returns 0 on success or writes why it failed into `why` and
   returns 1. */
#ifndef SORVIK_TESTS_PDE_TEXT_CHECKS_H
#define SORVIK_TESTS_PDE_TEXT_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_text_addressing(char* why, size_t size);
int pde_text_edits(char* why, size_t size);
int pde_text_geometry(char* why, size_t size);
int pde_text_run_states(char* why, size_t size);
int pde_text_run_bytes(char* why, size_t size);
int pde_text_fonts(char* why, size_t size);
int pde_text_refusals(char* why, size_t size);
int pde_text_refused_allocations(char* why, size_t size);
int pde_text_refused_set_text_keeps_bytes(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
