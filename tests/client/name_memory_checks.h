/* Client checks that what a document reads from its file goes with the
   document: the library heap returns to its baseline once every document is
   closed, and names read from files add no atoms. In C against the public
   headers only; each returns 0 or writes why it failed into `why`. */
#ifndef SORVIK_TESTS_NAME_MEMORY_CHECKS_H
#define SORVIK_TESTS_NAME_MEMORY_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int cos_file_names_leave_with_documents(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
