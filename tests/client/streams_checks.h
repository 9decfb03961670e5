/* Client checks of the stream, identifier and platform entries. Each
   returns 0 on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_STREAMS_CHECKS_H
#define SORVIK_TESTS_STREAMS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_streams_memory_reader(char* why, size_t size);
int client_streams_proc_readers(char* why, size_t size);
int client_streams_proc_writer(char* why, size_t size);
int client_streams_raising_client_procs(char* why, size_t size);
int client_streams_file_readers_and_writers(char* why, size_t size);
int client_streams_name_based_uuids(char* why, size_t size);
int client_streams_uuid_text(char* why, size_t size);
int client_streams_time_based_uuid(char* why, size_t size);
int client_streams_platform_entries(char* why, size_t size);
int client_streams_null_stream_refused(char* why, size_t size);
int client_streams_closed_handles_refused(char* why, size_t size);
int client_streams_foreign_records_refused(char* why, size_t size);
int client_streams_decode_failures(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
