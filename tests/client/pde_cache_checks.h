/* Client checks of the page content cache through the "PagePDEContent"
   table, in C against the public headers only. Each returns 0 on success
   or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PDE_CACHE_CHECKS_H
#define SORVIK_TESTS_PDE_CACHE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_cache_acquire_shared(char* why, size_t size);
int pde_cache_capacity_and_replacement(char* why, size_t size);
int pde_cache_filters_and_flags(char* why, size_t size);
int pde_cache_write_back(char* why, size_t size);
int pde_cache_change_procs(char* why, size_t size);
int pde_cache_unsupported_content(char* why, size_t size);
int pde_cache_permission_refused(char* why, size_t size);
int pde_cache_purge_keeps_held(char* why, size_t size);
int pde_cache_property_lists(char* why, size_t size);
int pde_cache_cross_document(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
