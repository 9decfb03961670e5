/*
 * Runs two JBIG2 checks, one reading an image and one saving it first.
 */
#include "ClientCheck.h"
#include "jbig2_checks.h"

CLIENT_CHECK(ClientJBIG2, CorpusImageReadsAsItsBitmap, client_jbig2_corpus_image_reads_as_its_bitmap)
CLIENT_CHECK(ClientJBIG2, EncodedImageSavesAndReadsBack, client_jbig2_encoded_image_saves_and_reads_back)
