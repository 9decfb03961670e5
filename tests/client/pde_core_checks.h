/*
 * Declares the checks of what content objects share, for C and C++ callers; each returns 0 on
 * success.
 */
#ifndef SORVIK_TESTS_PDE_CORE_CHECKS_H
#define SORVIK_TESTS_PDE_CORE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_core_tables_by_version(char* why, size_t size);
int pde_core_tags_and_references(char* why, size_t size);
int pde_core_dump_lines(char* why, size_t size);
int pde_core_record_layout(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
