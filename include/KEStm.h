/* Procedure-table streams as a client sees them: the stream record, its
   table of procedures, the flag bits and the procedures a client supplies
   to the stream openers of the TamsSupport table. */
#ifndef SORVIK_KESTM_H
#define SORVIK_KESTM_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of a stream record. */
#define KE_STM_FLAG_READ 0x01u
#define KE_STM_FLAG_WRITE 0x02u
#define KE_STM_FLAG_READ_WRITE 0x04u
#define KE_STM_FLAG_EOF 0x08u
#define KE_STM_FLAG_ERROR 0x10u
#define KE_STM_FLAG_KEEP_OPEN 0x20u
#define KE_STM_FLAG_SEEKABLE 0x40u

typedef struct _t_KEStmRec _t_KEStmRec;
typedef _t_KEStmRec* KEStm;

/* The thirteen procedures of a kind of stream, then its name. A procedure
   reports failure by -1 (0 items for bulk reads and writes) and by the
   end-of-data and error flags; none of them raises. */
typedef struct KEStmProcs {
    int32_t (*fill)(KEStm stm);
    int32_t (*flushByte)(int32_t byte, KEStm stm);
    int32_t (*readItems)(void* destination, int32_t itemSize, int32_t itemCount, KEStm stm);
    int32_t (*writeItems)(const void* source, int32_t itemSize, int32_t itemCount, KEStm stm);
    int32_t (*unget)(int32_t byte, KEStm stm);
    int32_t (*flush)(KEStm stm);
    int32_t (*close)(KEStm stm);
    int32_t (*available)(KEStm stm);
    int32_t (*reset)(KEStm stm);
    int32_t (*finish)(KEStm stm);
    int32_t (*seek)(KEStm stm, int64_t offset, int32_t whence);
    int32_t (*tell)(KEStm stm);
    uint8_t* (*window)(KEStm stm, int32_t offset, int32_t length);
    const char* name;
} KEStmProcs;

/* The stream record. A reader takes the byte at cur while count stays
   non-negative after decrementing it, and calls fill otherwise; a writer
   stores at cur likewise and calls flushByte when there is no room. */
struct _t_KEStmRec {
    int32_t count;
    uint8_t* cur;
    uint8_t* base;
    uint8_t flags;
    uint8_t flags2;
    const KEStmProcs* procs;
    void* reserved;
};

/* Reads the next byte (0-255), or -1 at the end of the data or on error. */
static inline int32_t KEStmGetc(KEStm stm) {
    if (--stm->count < 0) return stm->procs->fill(stm);
    return *stm->cur++;
}

/* Writes one byte; returns it (0-255), or -1 when the stream refuses it. */
static inline int32_t KEStmPutc(int32_t byte, KEStm stm) {
    if (--stm->count < 0) return stm->procs->flushByte(byte & 0xFF, stm);
    *stm->cur++ = (uint8_t)byte;
    return byte & 0xFF;
}

/* Client procedures of the stream openers. */

/* Reader of TamsSupport 34 and 74: stores up to capacity bytes at buffer and
   returns their number, 0 at the end of the data, or a negative value on
   error. */
typedef int32_t (*KEStmReadProc)(void* buffer, int32_t capacity, void* clientData);
/* Called once when a reader stream ends. */
typedef void (*KEStmReleaseProc)(void* clientData);
/* Moves the client's source to an absolute position. */
typedef void (*KEStmSeekProc)(int64_t position, void* clientData);
/* The total length of the client's source. */
typedef int64_t (*KEStmLengthProc)(void* clientData);

/* Writer of TamsSupport 47: takes length bytes and returns the number
   accepted (above 0), or 0 or less on failure. */
typedef int32_t (*KEStmWriteProc)(const void* data, int32_t length, void* clientData);
/* Called once when a writer stream ends (or its write procedure failed). */
typedef void (*KEStmDoneProc)(void* clientData);

/* Record of TamsSupport 74. size is the number of bytes the client filled:
   a field is used only when size covers it (release from 17, seek from 25,
   length from 33, bufferSize from 41 bytes). A bufferSize of 0 means 65536. */
typedef struct KEStmProcReaderRec {
    uint32_t size;
    KEStmReadProc readProc;
    KEStmReleaseProc releaseProc;
    KEStmSeekProc seekProc;
    KEStmLengthProc lengthProc;
    int32_t bufferSize;
} KEStmProcReaderRec;

#ifdef __cplusplus
}
#endif

#endif
