/* Client checks of object collections through the "Cos" table, in C
   against the public headers only. Each returns 0 on success or writes why
   it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_COLLECTION_CHECKS_H
#define SORVIK_TESTS_COLLECTION_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int collection_handles(char* why, size_t size);
int collection_membership(char* why, size_t size);
int collection_refusals(char* why, size_t size);
int collection_enumeration(char* why, size_t size);
int collection_closed_document(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
