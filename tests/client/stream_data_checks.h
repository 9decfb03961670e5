/* Client checks of stream data set through the "Cos" table. Each returns 0
   on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_STREAM_DATA_CHECKS_H
#define SORVIK_TESTS_STREAM_DATA_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_stream_data_sources_and_sizes(char* why, size_t size);
int client_stream_data_shared_client_stream(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
