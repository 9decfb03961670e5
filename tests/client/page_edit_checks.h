/* Client checks of page deletion and insertion through the "PDModel"
   table, in C against the public headers only. Each returns 0 on success
   or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PAGE_EDIT_CHECKS_H
#define SORVIK_TESTS_PAGE_EDIT_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int page_edit_delete_ranges(char* why, size_t size);
int page_edit_delete_held_page(char* why, size_t size);
int page_edit_insert_order(char* why, size_t size);
int page_edit_insert_geometry(char* why, size_t size);
int page_edit_insert_shares_and_cuts(char* why, size_t size);
int page_edit_insert_cancel(char* why, size_t size);
int page_edit_insert_failure_undone(char* why, size_t size);
int page_edit_hostile_sources(char* why, size_t size);
int page_edit_source_state(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
