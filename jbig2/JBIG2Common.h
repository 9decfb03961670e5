// Status values, raise codes and size limits shared by the JBIG2 decoder.
#pragma once

#include <cstdint>

#include "include/KEErrors.h"

// Result of a decoding procedure: 0 success, otherwise why it stopped.
using JBIG2DecodeStatus = int32_t;

constexpr JBIG2DecodeStatus kJBIG2Ok = 0;
constexpr JBIG2DecodeStatus kJBIG2NoMemory = 3;    // out of memory, or a size above the limits
constexpr JBIG2DecodeStatus kJBIG2BadParams = 13;  // impossible parameters
constexpr JBIG2DecodeStatus kJBIG2BadData = 15;    // malformed data

// Raised by the byte reader when the data ends, and by the arithmetic
// decoder when it has been fed past the end for too long.
constexpr KEErrorCode kJBIG2OutOfData = KEErrorCode(0xFFFFFFFF);
// Raised for bad data met deep inside a procedure.
constexpr KEErrorCode kJBIG2Malformed = KE_ERR_BAD_PARAMETER;

// Largest bitmap the decoder makes, in pixels: a few header bytes must not
// be able to ask for gigabytes. 2^28 pixels is 32 MB of storage, twice an
// A4 page scanned at 1200 dpi.
constexpr uint64_t kJBIG2MaxBitmapPixels = uint64_t(1) << 28;
// Most pixels a region procedure decodes after its data has run out (more
// than the arithmetic decoder's kMaxFills fills taken). Other decoders go on
// to the region's last row from 1-bits, and so does this one up to here (a
// 4096 x 4096 area); past it the data is taken as cut short, so that a few
// damaged header bytes cannot make a tiny segment cost 2^28 decisions.
constexpr uint64_t kJBIG2MaxPixelsPastEnd = uint64_t(1) << 24;
// Longest symbol ID the arithmetic integer decoders accept (2^24 contexts).
constexpr uint32_t kJBIG2MaxSymbolCodeLength = 24;
