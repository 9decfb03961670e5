/* Progress monitors: the procedures through which long operations report
   their progress to a client and learn that the client cancelled them. */
#ifndef SORVIK_KEPROGRESS_H
#define SORVIK_KEPROGRESS_H

#include "KEText.h"
#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A client's progress procedures (64 bytes). Set size to the size of the
   record the client fills in: a procedure is used only when size reaches
   past its field and it is not null. The value procedures (setDuration to
   setText) are used only when all five are given and size is above 56. */
typedef struct KEProgressMonitorProcs {
    uint64_t size;
    void (*beginOperation)(void* clientData);
    void (*endOperation)(void* clientData);
    void (*setDuration)(int32_t duration, void* clientData);
    void (*setCurrValue)(int32_t value, void* clientData);
    int32_t (*getDuration)(void* clientData);
    int32_t (*getCurrValue)(void* clientData);
    void (*setText)(KEText text, void* clientData);
} KEProgressMonitorProcs;

/* Polled while an operation runs: non-zero cancels the operation, which
   then fails with the error code its caller chose. */
typedef int16_t (*KECancelProc)(void* cancelData);

#ifdef __cplusplus
}
#endif

#endif
