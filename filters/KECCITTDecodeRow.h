// Decoding one fax row into a change list (filters/KECCITTRows.h), one- or
// two-dimensionally. Every code is checked against the row: a run that
// would pass Columns, or a change before the current position, makes the
// row bad, so that a change list never holds more than Columns entries.
#pragma once

#include <cstdint>

#include "filters/KECCITTBitReader.h"
#include "filters/KECCITTTables.h"

enum KECCITTRowResult : int32_t {
    kKECCITTRowGood = 0,          // the row reached Columns exactly
    kKECCITTRowEndOfLine = 1,     // an end-of-line code came first (not consumed)
    kKECCITTRowBad = 2,           // an invalid code, a run past Columns, or data missing
    kKECCITTRowUncompressed = 3,  // the uncompressed-mode extension while it is not allowed
};

struct KECCITTRowCoding {
    const KECCITTDecodeTables* tables;
    int32_t columns;
    bool uncompressed;  // uncompressed mode may appear
};

// Both write the changes and their sentinels into changes (room for
// KECCITTChangeCapacity entries) and the count into count.
KECCITTRowResult KECCITTDecodeRow1D(KECCITTBitReader& in, const KECCITTRowCoding& coding, int32_t* changes,
                                    int32_t& count);
// reference is the previous row's change list with its sentinels.
KECCITTRowResult KECCITTDecodeRow2D(KECCITTBitReader& in, const KECCITTRowCoding& coding, const int32_t* reference,
                                    int32_t* changes, int32_t& count);
