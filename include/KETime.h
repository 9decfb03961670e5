/* The date and time record of the library's clock and PDF dates. */
#ifndef SORVIK_KETIME_H
#define SORVIK_KETIME_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KETimeRec {
    int16_t year;        /* full year */
    int16_t month;       /* 1-12 */
    int16_t day;         /* 1-31 */
    int16_t hour;
    int16_t minute;
    int16_t second;
    int16_t millisecond;
    int16_t weekday;     /* 0 = Sunday */
    int16_t zone;        /* offset from UTC in half hours, positive east of
                            Greenwich; in PDF dates -48 means no zone given */
} KETimeRec;

#ifdef __cplusplus
}
#endif

#endif
