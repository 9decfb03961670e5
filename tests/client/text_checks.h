/* Client checks of the KEExtra text entries and registered messages. */
#ifndef SORVIK_TESTS_TEXT_CHECKS_H
#define SORVIK_TESTS_TEXT_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_extra_table(char* why, size_t size);
int client_text_round_trips(char* why, size_t size);
int client_text_operations(char* why, size_t size);
int client_registered_messages(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
