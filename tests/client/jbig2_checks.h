/* Client checks of JBIG2 images through the "Cos" table. Each returns 0 on
   success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_JBIG2_CHECKS_H
#define SORVIK_TESTS_JBIG2_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_jbig2_corpus_image_reads_as_its_bitmap(char* why, size_t size);
int client_jbig2_pages_read_as_jbig2dec_reads_them(char* why, size_t size);
int client_jbig2_encoded_image_saves_and_reads_back(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
