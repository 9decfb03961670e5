/* Client checks that refuse the library's allocations one at a time, through
   the client's memory procedures, while small documents are opened, read
   and saved: each refused run raises the out-of-memory code (or succeeds
   with the right output), frees everything it took, and the next run
   gives what a run without refusal gives. In C against the public headers
   only; each returns 0 or writes why it failed into `why`. Each must be
   called while no thread of the process is initialised, so that its
   VornInit installs its memory procedures (it fails otherwise). */
#ifndef SORVIK_TESTS_ALLOC_FAILURE_CHECKS_H
#define SORVIK_TESTS_ALLOC_FAILURE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The fixtures: one small one-page file in its plain form, with object
   streams, and encrypted with an empty user password (AES-128, AES-256 and
   RC4 of 128 bits); outDir is a folder for the saved files. The damaged
   forms open only with repair: the plain file with a "startxref" that
   leads nowhere, stray tokens in its trailer and in a dictionary, and a
   page count that is wrong; the plain file without any trailer; the object-stream form with
   a "startxref" that leads nowhere. */
typedef struct AllocFailureFiles {
    const char* plain;
    const char* objstm;
    const char* aes128;
    const char* aes256;
    const char* rc4;
    const char* outDir;
    const char* damaged;
    const char* noTrailer;
    const char* damagedObjstm;
} AllocFailureFiles;

/* The operations, each a test case of its own. */
typedef enum AllocFailureOp {
    ALLOC_OP_OPEN = 0,         /* open, count and acquire the pages, close */
    ALLOC_OP_LOAD = 1,         /* open, read every object and stream, close */
    ALLOC_OP_FULL_SAVE = 2,    /* open, save in full to another file, close */
    ALLOC_OP_INCREMENTAL = 3,  /* open, change Info, append an update, close */
    ALLOC_OP_NEW_SECURITY = 4, /* open a plain file, save it in full with new security */
    ALLOC_OP_ENCRYPTED = 5,    /* open an encrypted file and save it in full */
    ALLOC_OP_REPAIR = 6,       /* open a damaged file with repair, read every object, close */
    ALLOC_OP_UPDATE_FILE = 7,  /* open an encrypted file, change Info, write an update file */
    ALLOC_OP_PAGE_CONTENT = 8, /* open, empty a page's content, acquire it through "PagePDEContent", add a
                                  container with a point, write it back, save in full, close */
    ALLOC_OP_FLATE_STREAM = 9  /* open, make Flate-encoded streams (one kept in memory, one in a temporary
                                  file, one through a predictor) from the catalog, save in full, close */
} AllocFailureOp;

int alloc_failure_check(AllocFailureOp op, const AllocFailureFiles* files, char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
