/* Client checks of opening damaged PDF files through the "Cos" table, in
   C against the public headers only. Each returns 0 on success or writes
   why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_REPAIR_CHECKS_H
#define SORVIK_TESTS_REPAIR_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int cos_repair_only_when_asked(char* why, size_t size);
int cos_repair_moved_section_and_objects(char* why, size_t size);
int cos_repair_refusals(char* why, size_t size);
int cos_repair_stream_length(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
