/* Basic types shared by every libSorvik public header. */
#ifndef SORVIK_KETYPES_H
#define SORVIK_KETYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SORVIK_API __attribute__((visibility("default")))
#else
#define SORVIK_API
#endif

/* 32-bit error code: severity in bits 28-31 (4 = error), system in bits
   16-23, code within the system in bits 0-15. */
typedef int32_t KEErrorCode;

/* Interned-name identifier: 0 is the empty name. */
typedef uint32_t KEAtom;

/* A 16-bit boolean as used across the library's interfaces. */
typedef uint16_t KEBool16;

/* A host function table: slot 0 points to the table's header, slots 1 to
   count hold the procedures of selectors 1 to count. Cast a slot to the
   entry's prototype before calling it. */
typedef void (*KEHFTProc)(void);
typedef KEHFTProc* KEHFT;

#ifdef __cplusplus
}
#endif

#endif
