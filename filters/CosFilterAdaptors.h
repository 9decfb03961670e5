// The openers through which the Cos layer's filter chains reach the
// filters: each reads its stage's parameters (a dictionary; any other
// object leaves the defaults) and calls the filter's opener. Those of this
// file ignore the document and the length hint.
#pragma once

#include <cstdint>

#include "filters/CosFilterRegistry.h"

// Raised for a decode parameter outside the values its filter accepts.
inline constexpr KEErrorCode kCosErrBadDecodeParams = 0x4001001F;
// Raised for more than four DCT sampling factors.
inline constexpr KEErrorCode kCosErrTooManySamples = 0x4001001C;
// Raised by the openers of filters whose codec this build does not carry.
inline constexpr KEErrorCode kCosErrFilterNotAvailable = KE_ERR_HFT_NOT_IMPLEMENTED;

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
// The same parameters for the whole-stream decoder (KEFlateWhole.h), which
// chains open in place of the registered FlateDecode opener when it is
// this library's and the chain is read to the end in one go.
KEStm CosOpenFlateDecodeWholeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params,
                                    uint32_t lengthHint);
KEStm CosOpenFlateEncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
// The Identity crypt filter, with value as the options word.
KEStm CosOpenIdentityDecodeFilter(KEStm stream, uint16_t value);
KEStm CosOpenIdentityEncodeFilter(KEStm stream, uint16_t value);

// The image filters: CCITTFaxDecode, DCTDecode and JBIG2Encode (JBIG2Decode
// opens in the Cos layer, cos/CosJBIG2DecodeAdaptor.h). Each reads
// and checks its parameters; a 16-bit or 8-bit value out of range raises
// 0x4000000C, more than four DCT sampling factors 0x4001001C, CCITT
// Columns or Rows out of range 0x4001001F. The openers open the library's
// filters.
KEStm CosOpenCCITTFaxDecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenCCITTFaxEncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenDCTDecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenDCTEncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
KEStm CosOpenJBIG2EncodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
