/*
 * Declares the client checks of PDModel documents, callable from C and C++; a check returns 0 when
 * it passes and otherwise leaves the reason in `why`, which holds `size` bytes.
 */
#ifndef SORVIK_TESTS_PD_DOCUMENTS_CHECKS_H
#define SORVIK_TESTS_PD_DOCUMENTS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pd_documents_open_and_share(char* why, size_t size);
int pd_documents_refusals(char* why, size_t size);
int pd_documents_versions(char* why, size_t size);
int pd_documents_cos_link(char* why, size_t size);
int pd_documents_from_file(char* why, size_t size);
int pd_documents_table(char* why, size_t size);
int pd_documents_threads(char* why, size_t size);
int pd_documents_zero_pages(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
