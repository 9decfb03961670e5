// ASCIIHexDecode (the decoder object's handle).
#include "filters/KEASCIIHex.h"
#include "fuzz/FuzzDecoder.h"

namespace {

// Runs fuzz input through the ASCIIHexDecode filter, whose opener ignores the selector, so the
// first byte has no effect.
KEStm Open(KEStm source, const uint8_t*) { return KEFilterOpenASCIIHexDecode(source, 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunDecoder(data, size, Open); }
