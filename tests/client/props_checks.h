/* Client checks of the document properties of the "PDModel" table, in C
   against the public headers only. Each returns 0 on success or writes why
   it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_PROPS_CHECKS_H
#define SORVIK_TESTS_PROPS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pd_props_flags_and_version(char* why, size_t size);
int pd_props_page_mode_reads(char* why, size_t size);
int pd_props_page_mode_writes(char* why, size_t size);
int pd_props_file_identifiers(char* why, size_t size);
int pd_props_info_strings(char* why, size_t size);
int pd_props_creation_date_repair(char* why, size_t size);
int pd_props_refusals(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
