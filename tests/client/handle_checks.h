/* Client checks of handles that name nothing any more, or never did:
   document handles after their document closed, forged ones and another
   thread's; object handles whose object is gone; and index arguments out
   of range. In C against the public headers only. Each returns 0 on
   success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_HANDLE_CHECKS_H
#define SORVIK_TESTS_HANDLE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int cos_closed_document_handles_after_slot_reuse(char* why, size_t size);
int cos_forged_document_handles(char* why, size_t size);
int cos_null_document_handle(char* why, size_t size);
int pd_closed_forged_and_foreign_document_handles(char* why, size_t size);
int cos_stale_object_handles(char* why, size_t size);
int cos_stale_values_in_live_containers(char* why, size_t size);
int cos_index_arguments(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
