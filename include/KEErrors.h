/* Error codes and their layout. */
#ifndef SORVIK_KEERRORS_H
#define SORVIK_KEERRORS_H

#include "KETypes.h"

/* Packs an error into 32 bits and takes it apart again: severity in bits 28 to 31, system in bits
   16 to 23, number in bits 0 to 15. Bits 24 to 27 are ignored when reading and left zero when
   building. The codes listed below are literals in this same layout, so their system bits have to
   agree with the KE_SYS values. */
#define KE_ERROR_SEVERITY(code) ((int32_t)(((uint32_t)(code) >> 28) & 0xFu))
#define KE_ERROR_SYSTEM(code) ((int32_t)(((uint32_t)(code) >> 16) & 0xFFu))
#define KE_ERROR_NUMBER(code) ((int32_t)((uint32_t)(code) & 0xFFFFu))
/* KE_MAKE_ERROR(4, 11, 6) gives 0x400B0006, the value of KE_ERR_HFT_NOT_REPLACEABLE. Parts are
   masked before shifting, so a number of 0x10001 is cut to 1 instead of spilling into the system
   bits. */
#define KE_MAKE_ERROR(severity, system, number)                                  \
    ((KEErrorCode)((((uint32_t)(severity) & 0xFu) << 28) |                       \
                   (((uint32_t)(system) & 0xFFu) << 16) | ((uint32_t)(number) & 0xFFFFu)))

#define KE_SEVERITY_ERROR 4

/* Error systems. */
#define KE_SYS_GENERAL 0
#define KE_SYS_COS 1
#define KE_SYS_PDMODEL 3
#define KE_SYS_TRUST 5
#define KE_SYS_FILES 10
#define KE_SYS_HFT 11
#define KE_SYS_REGISTERED 12
#define KE_SYS_ERRNO 13
#define KE_SYS_SIGNAL 14

/* General codes. */
#define KE_ERR_STARTUP_FAILED ((KEErrorCode)1)
/* The severity bits are 0 here, so a comparison with KE_SEVERITY_ERROR misses this code, as it
   does 1 and 514. */
#define KE_ERR_BLOCK_POOL_EXHAUSTED ((KEErrorCode)515)
#define KE_ERR_REPORTED ((KEErrorCode)514)
#define KE_ERR_GENERAL ((KEErrorCode)0x40000001)
#define KE_ERR_NO_MEMORY ((KEErrorCode)0x40000002)
#define KE_ERR_BAD_PARAMETER ((KEErrorCode)0x40000003)
#define KE_ERR_ARRAY_OVERFLOW ((KEErrorCode)0x40000004)
#define KE_ERR_DUPLICATE_LOADER ((KEErrorCode)0x40000008)
#define KE_ERR_MISSING_FS_PROC ((KEErrorCode)0x40000009)
#define KE_ERR_NUMERIC_OVERFLOW ((KEErrorCode)0x4000000C)

/* HFT and extension codes. */
#define KE_ERR_EXT_HANDSHAKE ((KEErrorCode)0x400B0003)
#define KE_ERR_EXT_PHASE ((KEErrorCode)0x400B0004)
#define KE_ERR_EXT_NAME_TAKEN ((KEErrorCode)0x400B0005)
#define KE_ERR_HFT_NOT_REPLACEABLE ((KEErrorCode)0x400B0006)
#define KE_ERR_HFT_NOT_IMPLEMENTED ((KEErrorCode)0x400B0007)
#define KE_ERR_EXT_NOT_FOUND ((KEErrorCode)0x400B0008)

/* Detail value of a raise of KE_ERR_REPORTED whose failure was already
   reported to the client. */
#define KE_REPORTED_ERROR_MARK 0x9170

#endif
