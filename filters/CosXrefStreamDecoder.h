// The decoder of cross-reference and object stream data: FlateDecode with
// a row predictor, reading a stream object from its current position.
#pragma once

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
