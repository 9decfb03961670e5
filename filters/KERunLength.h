// RunLengthDecode and RunLengthEncode: a length byte L, then L + 1 literal
// bytes (L 0 to 127) or one byte repeated 257 - L times (L 129 to 255);
// 128 ends the data.
#pragma once

#include "filters/KEFilter.h"

// params may be null.
KEStm KEFilterOpenRunLengthDecode(KEStm source, const KEFilterParams* params);
// With a positive recordLength in params, no literal or run spans the
// boundary between records of that many input bytes. params may be null.
KEStm KEFilterOpenRunLengthEncode(KEStm destination, const KERunLengthEncodeParams* params);
