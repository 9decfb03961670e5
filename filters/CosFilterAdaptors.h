// The openers through which the Cos layer's filter chains reach the
// filters: each reads its stage's decode parameters and calls the filter's
// opener. They ignore the document and the length hint.
#pragma once

#include <cstdint>

#include "filters/CosFilterRegistry.h"

// Raised for a decode parameter outside the values its filter accepts.
inline constexpr KEErrorCode kCosErrBadDecodeParams = 0x4001001F;

KEStm CosOpenASCIIHexDecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenASCIIHexEncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenASCII85DecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenASCII85EncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenRunLengthDecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
// An integer parameter is the record length; a null one means none; any
// other kind of object opens nothing (null).
KEStm CosOpenRunLengthEncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
// "Predictor", "Columns", "Colors", "BitsPerComponent" and "EarlyChange"
// (defaults 1, 1, 1, 8, 1), each narrowed to 16 bits (0x4000000C when a
// value does not fit).
KEStm CosOpenLZWDecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenLZWEncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
// "Predictor" (1, 2 or 10 to 15), "Columns" and "Colors" (above 0),
// "BitsPerComponent" (1, 2, 4, 8 or 16) and "Effort" (defaults 1, 1, 1, 8,
// 6); a value that breaks its rule raises 0x4001001F.
KEStm CosOpenFlateDecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenFlateEncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
// The Identity crypt filter, with value as the options word.
KEStm CosOpenIdentityDecodeFilter(KEStm stream, uint16_t value);
KEStm CosOpenIdentityEncodeFilter(KEStm stream, uint16_t value);
