/* Client checks of page content read through the "PDFEditRead" table:
   the graphics state that q, cm, colour, line, dash and ExtGState
   operators leave on the paths painted after them, and the codes of
   malformed graphics-state and colour operators. Each returns 0 on success
   or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_READ_GSTATE_CHECKS_H
#define SORVIK_TESTS_PDE_READ_GSTATE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_read_gstate_painted(char* why, size_t size);
int pde_read_gstate_malformed(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
