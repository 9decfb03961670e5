/* Client checks of saving documents through the "Cos" table (Cos#40 and
   Cos#45), in C against the public headers only. Each returns 0 on
   success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_SAVE_CHECKS_H
#define SORVIK_TESTS_SAVE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int cos_save_built_document(char* why, size_t size);
int cos_save_changed_file(char* why, size_t size);
int cos_save_failing_writes(char* why, size_t size);
int cos_save_update_failing_writes(char* why, size_t size);
int cos_save_rename_refused(char* why, size_t size);
int cos_save_update_to_other_file(char* why, size_t size);
int cos_save_full_over_existing_file(char* why, size_t size);
int cos_save_succeeds_once_renamed(char* why, size_t size);
int cos_save_update_of_changed_file(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
