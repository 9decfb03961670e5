/* Client checks of the example client that edits a page (examples/
   vorn_edit.c), run as a user runs it and its output read back in C
   against the public headers. Each returns 0 on success or writes why it
   failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_EXAMPLE_EDIT_CHECKS_H
#define SORVIK_TESTS_EXAMPLE_EDIT_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int example_edit_corpus_pages(char* why, size_t size);
int example_edit_refusals(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
