/* Client checks of document creation and saving through the "PDModel"
   table, in C against the public headers only. Each returns 0 on success
   or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_DOCSAVE_CHECKS_H
#define SORVIK_TESTS_DOCSAVE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int docsave_create_and_info(char* why, size_t size);
int docsave_destinations(char* why, size_t size);
int docsave_cancel_keeps_file(char* why, size_t size);
int docsave_copies_and_update_file(char* why, size_t size);
int docsave_hooks_and_replaced_entry(char* why, size_t size);
int docsave_compressed(char* why, size_t size);
int docsave_failed_saves_keep_destination(char* why, size_t size);
int docsave_full_disk(char* why, size_t size);
int docsave_unwritable_destinations(char* why, size_t size);
int docsave_update_of_changed_file(char* why, size_t size);

/* Where docsave_destinations leaves a full save of its document, for an
   outside reader to check; written by that check. */
extern char docsave_full_output[128];
extern char docsave_created_output[128];

#ifdef __cplusplus
}
#endif

#endif
