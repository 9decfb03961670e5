/* Client checks of the "Cos" table, written in C against the public
   headers only. Each returns 0 on success or writes why it failed into
   `why` and returns 1. */
#ifndef SORVIK_TESTS_COS_CHECKS_H
#define SORVIK_TESTS_COS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int cos_table_by_name_and_version(char* why, size_t size);
int cos_threads_share_one_table(char* why, size_t size);
int cos_golden_handles(char* why, size_t size);
int cos_number_values(char* why, size_t size);
int cos_names(char* why, size_t size);
int cos_slot_reuse_and_stamp_retirement(char* why, size_t size);
int cos_document_limit_and_round_robin(char* why, size_t size);
int cos_budget_setter(char* why, size_t size);
int cos_documents(char* why, size_t size);
int cos_extension_levels(char* why, size_t size);
int cos_arrays(char* why, size_t size);
int cos_dictionaries(char* why, size_t size);
int cos_weak_marks(char* why, size_t size);
int cos_acquire_blocks_destroy(char* why, size_t size);
int cos_destroy_frees_direct_children(char* why, size_t size);
int cos_enumeration_over_snapshot(char* why, size_t size);
int cos_close_during_enumeration_refused(char* why, size_t size);
int cos_container_cannot_hold_itself(char* why, size_t size);
int cos_refused_replacement_keeps_old_element(char* why, size_t size);
int cos_strings_and_places(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
