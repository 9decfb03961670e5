/* Universally unique identifiers as the TamsSupport table reads and writes
   them. */
#ifndef SORVIK_KEUUID_H
#define SORVIK_KEUUID_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 16 bytes in the field order of RFC 4122; the integer fields are in host
   byte order. */
typedef struct KEUUID {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
} KEUUID;

/* Characters of the text form: 36, plus the terminator. */
#define KE_UUID_STRING_SIZE 37

#ifdef __cplusplus
}
#endif

#endif
