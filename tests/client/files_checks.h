/* Client checks of the file and file-system entries, written in C against
   the public headers only. Each returns 0 on success or writes why it
   failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_FILES_CHECKS_H
#define SORVIK_TESTS_FILES_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On the default file system. */
int client_files_record_layout(char* why, size_t size);
int client_files_open_modes_and_transfers(char* why, size_t size);
int client_files_positions_beyond_4gib(char* why, size_t size);
int client_files_views_and_bad_handles(char* why, size_t size);
int client_files_folders_and_item_props(char* why, size_t size);
int client_files_path_errors(char* why, size_t size);
int client_files_device_independent_paths(char* why, size_t size);
int client_files_path_forms(char* why, size_t size);
int client_files_temporary_names(char* why, size_t size);
int client_files_registry(char* why, size_t size);
int client_files_host_services(char* why, size_t size);

/* On a client file system that keeps its files in memory. */
int client_memfs_open_read_write(char* why, size_t size);
int client_memfs_positions_beyond_4gib(char* why, size_t size);
int client_memfs_32bit_procedures_refuse_large_values(char* why, size_t size);
int client_memfs_failing_procedures(char* why, size_t size);
int client_memfs_incomplete_records(char* why, size_t size);
int client_memfs_copy_between_file_systems(char* why, size_t size);
int client_memfs_byte_ranges(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
