/* Client checks of opening PDF files through the "Cos" table, in C
   against the public headers only. Each returns 0 on success or writes why
   it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_OPEN_CHECKS_H
#define SORVIK_TESTS_OPEN_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int cos_open_by_path_and_by_file(char* why, size_t size);
int cos_open_refusals(char* why, size_t size);
int cos_open_stream_data(char* why, size_t size);
int cos_open_object_numbers(char* why, size_t size);
int cos_new_streams(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
