// The decoder of cross-reference and object stream data: FlateDecode with
// a row predictor, reading a stream object from its current position.
#pragma once

#include "files/KEIOStm.h"
#include "filters/KEFilter.h"

// Opens the decoder over source into out. The source stays open when the
// decoder is closed. Parameters the decoder refuses raise 0x4001001F.
KEIOStmPtr& CosOpenXrefStreamDecoder(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params);
