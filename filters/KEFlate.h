// FlateDecode and FlateEncode: zlib's inflate and deflate over the filter
// record, with the row predictors on the decoded (or to-be-encoded) bytes.
//
// A compressed stream whose source runs dry before the end mark is an
// ordinary end of data (damaged files need that), but the filter then also
// carries kKEFilterFlag2Truncated, which KEFilterIsTruncated reports, so a
// caller can tell a truncated stream from a complete one.
#pragma once

#include "filters/KEFilter.h"

// Bytes a Flate filter decodes or buffers at a time.
inline constexpr int32_t kKEFlateChunk = 4096;

// Opens a decoder reading source; null params mean no predictor. Null for
// bad parameters or when memory is short.
KEStm KEFilterOpenFlateDecode(KEStm source, const KEFlateParams* params);
// Opens an encoder writing destination at the params' Effort (zlib's
// level, -1 for its default; null params give -1). Null for an Effort
// outside -1..9, bad predictor parameters or when memory is short.
KEStm KEFilterOpenFlateEncode(KEStm destination, const KEFlateParams* params);

// Presets: no predictor, Effort 6.
KEStm KEFilterOpenFlateDecodeDefault(KEStm source, uint16_t options);
KEStm KEFilterOpenFlateEncodeDefault(KEStm destination, uint16_t options);
