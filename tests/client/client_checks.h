/* Client checks written in C against the public headers only. Each returns
   0 on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_CLIENT_CHECKS_H
#define SORVIK_TESTS_CLIENT_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the client checks with C linkage, so definitions compiled as C link with callers
   written in C++. They share one signature, so a runner can hold them in a table of function
   pointers and treat them alike: pass a buffer and its capacity in bytes, then read the buffer
   when the result is 1. A result of 0 promises nothing about the buffer's contents, so a caller
   should not print it then. */
int client_init_null(char* why, size_t size);
int client_counting_allocator(char* why, size_t size);
int client_incomplete_allocator_is_ignored(char* why, size_t size);
int client_nesting(char* why, size_t size);
int client_two_threads_first_leaves_first(char* why, size_t size);
int client_restart_with_other_procs(char* why, size_t size);
int client_thread_local_data(char* why, size_t size);
int client_record_layouts(char* why, size_t size);
int client_tables_by_name_and_version(char* why, size_t size);
int client_frames_and_error_codes(char* why, size_t size);
int client_raise_inside_locked_allocation(char* why, size_t size);
int client_atoms(char* why, size_t size);
int client_threads_make_the_same_atoms(char* why, size_t size);
int client_extensions_and_configuration(char* why, size_t size);
int client_host_extension_name(char* why, size_t size);
int client_own_server_and_tables(char* why, size_t size);
int client_every_tamssupport_entry_is_served(char* why, size_t size);
int client_warning_handlers(char* why, size_t size);
int client_clock_and_matrices(char* why, size_t size);
int client_raise_without_frame_reports_and_exits(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
