/*
 * Runs two image checks, one sound and one damaged, as the ClientDCT suite.
 */
#include "ClientCheck.h"
#include "dct_checks.h"

CLIENT_CHECK(ClientDCT, CorpusImageReadsAsItsSamples, client_dct_corpus_image_reads_as_its_samples)
CLIENT_CHECK(ClientDCT, DamagedImageRaisesInTheRead, client_dct_damaged_image_raises_in_the_read)
