/* Client checks of the read-fault fixtures of tests/cosfile/regress, in C
   against the public headers only. Each returns 0 on success or writes why
   it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_READ_FAULTS_CHECKS_H
#define SORVIK_TESTS_READ_FAULTS_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of fixtures, and the name and page count of fixture i. */
int read_faults_fixture_count(void);
const char* read_faults_fixture_name(int i);
int read_faults_fixture_pages(int i);
/* Opens fixture i through PDModel (with repair, as other readers always
   repair), checks its pages, their sizes and the first page's contents,
   saves it in full twice (classic table; object streams) and checks what
   each saved file gives when opened again without repair. Saved files
   are written as <prefix>-classic.pdf and <prefix>-objstm.pdf and left for
   the caller, who removes them. */
int read_faults_open_and_save(int i, const char* prefix, char* why, size_t size);
/* A trailer's /Encrypt that is neither a dictionary nor null makes the
   open raise 0x20020035, with or without repair. */
int read_faults_bad_encrypt(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
