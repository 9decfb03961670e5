/* Client checks of DCT images through the "Cos" table. Each returns 0
   on success or writes why it failed into `why` and returns 1. */
#ifndef SORVIK_TESTS_DCT_CHECKS_H
#define SORVIK_TESTS_DCT_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int client_dct_corpus_images_read_as_libjpeg_0(char* why, size_t size);
int client_dct_corpus_images_read_as_libjpeg_1(char* why, size_t size);
int client_dct_corpus_images_read_as_libjpeg_2(char* why, size_t size);
int client_dct_corpus_images_read_as_libjpeg_3(char* why, size_t size);
int client_dct_damaged_image_raises_in_the_read(char* why, size_t size);
int client_dct_encoded_image_saves_and_reads_back(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
