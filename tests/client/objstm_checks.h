/* Client checks of files whose objects live in object streams, read
   through the "Cos" table in C against the public headers only. Each
   returns 0 on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_OBJSTM_CHECKS_H
#define SORVIK_TESTS_OBJSTM_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int objstm_open_and_read_members(char* why, size_t size);
int objstm_bad_header_refused(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
