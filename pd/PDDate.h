// Conversion between PDF date strings ("D:YYYYMMDDHHmmSS" and an optional
// zone) and date records. In a record the zone counts half hours east of
// UTC; -48 stands for a date without zone.
#pragma once

#include <cstdint>

#include "include/KETime.h"
#include "include/KETypes.h"

constexpr int16_t kPDDateNoZone = -48;

// Parses a date string into the record: every digit and range is checked,
// and a string that ends after any complete field parses (the fields not
// given keep their defaults: month and day 1, the rest 0). Returns 1 when
// the string parsed, 0 when it is malformed (the record then holds what was
// read) or the record is null. A null string is a programming error: it
// ends in the bounded-string failure report.
KEBool16 PDDateStringToTimeRec(const char* string, KETimeRec* rec);

// Formats the record as a PDF date with its zone ("Z" for zone 0, none for a
// zone below -47) into the buffer, cut to size - 1 characters and always
// terminated. A null buffer or a size below 1 receives nothing; a null
// record gives the empty string.
void PDTimeRecToDateString(const KETimeRec* rec, char* buffer, int32_t size);
