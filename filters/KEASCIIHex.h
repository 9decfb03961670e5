// ASCIIHexDecode and ASCIIHexEncode: every byte as two hexadecimal digits,
// ">" at the end. The decoder is a stream object (ASCIIHexDecodeIStm); the
// encoder is a filter record.
#pragma once

#include "files/KEIOStm.h"
#include "filters/KEFilter.h"

// Returns the handle of a decoder object over source, which the caller ends
// with KEStmClose. With options non-zero the decoder closes source when it
// ends; with 0 the source stays open for the caller. Null for a null source
// or when memory is short.
KEStm KEFilterOpenASCIIHexDecode(KEStm source, uint16_t options);
// The same object over a counted source, which it holds while it lives.
KEIOStmPtr& KEIOStmNewASCIIHexDecode(KEIOStmPtr& out, const KEIOStmPtr& source);
// params is required.
KEStm KEFilterOpenASCIIHexEncode(KEStm destination, const KEFilterEndMarkerParams* params);
