/* The four exported functions of libSorvik and the initialisation record. */
#ifndef SORVIK_VORNINIT_H
#define SORVIK_VORNINIT_H

#include "KEErrors.h"
#include "KEMemProcs.h"
#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag of VornInitData.flags: time-based UUIDs come out fixed. */
#define VORN_INIT_FIXED_UUIDS 0x10u

/* Initialisation record: sixteen 64-bit words; a null pointer stands for
   sixteen zero words. */
typedef struct VornInitData {
    uint64_t word0;                 /* kept in the thread's init block */
    uint64_t flags;                 /* low 32 bits: VORN_INIT_ flags */
    const char* const* cmapFolders; /* CMap folders: cmapFolderCount paths, copied; null entries skipped */
    uint64_t cmapFolderCount;       /* low 32 bits: entries of cmapFolders (none without an array) */
    KEMemProcs* memProcs;           /* read only by the process's first initialisation */
    uint64_t word5;                 /* kept in the thread's init block when not zero */
    uint64_t reserved[10];          /* not read */
} VornInitData;

/* Initialises the calling thread (once more, when nested). Returns 0, or
   KE_ERR_GENERAL / KE_ERR_NO_MEMORY when the thread context cannot be made. */
SORVIK_API int32_t VornInit(const VornInitData* data);

/* Ends one level of initialisation of the calling thread. */
SORVIK_API void VornTerm(void);

/* The Core table, or null when the calling thread is not initialised. */
SORVIK_API KEHFT VornGetCoreHFT(void);

/* The calling thread's client data block of `size` zero bytes, made by the
   first call; later calls return the same block whatever size they pass.
   Writes the number of the thread key holding it to *keyOut. */
SORVIK_API void* VornInitThreadLocalData(uint32_t* keyOut, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
