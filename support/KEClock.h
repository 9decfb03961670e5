// The support layer's clock: system time, a tick counter for measuring
// intervals, and the current local time as a date record.
#pragma once

#include <cstdint>

#include "include/KETime.h"

// The system time in seconds since 1970-01-01 00:00 UTC.
int64_t KEGetSecondsSinceEpoch() noexcept;

// Sixtieths of a second since the first call in the process; the first call
// returns a value from 0 to 59. Wraps modulo 2^32.
uint32_t KEGetTicks() noexcept;

// The current local time: month 1-12, millisecond 0, weekday 0 = Sunday,
// zone 2 while daylight saving time is in effect and 0 otherwise.
void KEGetLocalTimeRec(KETimeRec* out) noexcept;
