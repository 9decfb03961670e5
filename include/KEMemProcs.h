/* Memory procedures a client may hand to VornInit. */
#ifndef SORVIK_KEMEMPROCS_H
#define SORVIK_KEMEMPROCS_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library uses the client's procedures only when mallocProc, reallocProc
   and freeProc are all given; otherwise it uses the system allocator. The
   procedures are called without any lock of the library's and must be
   thread-safe. memAvailableProc is optional. */
typedef struct KEMemProcs {
    void* (*mallocProc)(void* clientData, size_t size);
    void* (*reallocProc)(void* clientData, void* block, size_t size);
    void (*freeProc)(void* clientData, void* block);
    size_t (*memAvailableProc)(void* clientData);
    void* clientData;
} KEMemProcs;

#ifdef __cplusplus
}
#endif

#endif
