// The decoders of cross-reference stream data: a chain of the filters the
// format allows there (FlateDecode and LZWDecode with their row
// predictors, ASCIIHexDecode, ASCII85Decode, RunLengthDecode), reading a
// stream object from its current position. Files in the wild encode these
// rows in every such filter and in arrays of them, not only in Flate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/KEIOStm.h"
#include "filters/KEFilter.h"

// Opens the decoder over source into out. The source stays open when the
// decoder is closed. Parameters the decoder refuses raise 0x4001001F.
KEIOStmPtr& CosOpenXrefStreamDecoder(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params);
// The same decoder for a reader that takes all the rows at once: the first
// read takes up to length bytes of source (the stream's /Length) and
// inflates them whole (KEFlateWhole.h); data that does not end within them
// goes on decoding incrementally from there. Same bytes and errors; the
// source may stand further on afterwards.
KEIOStmPtr& CosOpenXrefStreamDecoderWhole(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params,
                                          uint64_t length);

// One stage of a chain, in the order the data passes them (the first reads
// the source).
enum class CosXrefFilterKind : uint8_t { kFlate, kLZW, kASCIIHex, kASCII85, kRunLength };
struct CosXrefFilterStage {
    CosXrefFilterKind kind;
    // Flate and LZW: the row predictor (Predictor 1 for none).
    KEPredictorParams predictor;
    // LZW: 0 or 1.
    int16_t earlyChange;
};

// Opens the stages over source into out; the source stays open when the
// chain is closed. With length above 0 and a first stage of Flate, that
// stage decodes as CosOpenXrefStreamDecoderWhole does. No stages give
// source itself. Parameters a stage refuses raise 0x4001001F.
KEIOStmPtr& CosOpenXrefStreamChain(KEIOStmPtr& out, const KEIOStmPtr& source, const CosXrefFilterStage* stages,
                                   size_t count, uint64_t length);
