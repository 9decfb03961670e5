/*
 * Declares the security checks with C linkage, so that C and C++ sources link to the same
 * unmangled names; each takes a caller's character buffer and a size.
 */
#ifndef SORVIK_TESTS_SECURITY_CHECKS_H
#define SORVIK_TESTS_SECURITY_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int security_register(char* why, size_t size);
int security_granted_open(char* why, size_t size);
int security_client_authorisation(char* why, size_t size);
int security_other_handlers(char* why, size_t size);
int security_dictionary_checks(char* why, size_t size);
int security_handler_errors(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
