// ASCII85Decode.
#include "filters/KEASCII85.h"
#include "fuzz/FuzzDecoder.h"

namespace {

// Runs fuzz input through an ASCII85 decoding filter, which Open builds for the shared runner.
KEStm Open(KEStm source, const uint8_t*) { return KEFilterOpenASCII85DecodeSimple(source, 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunDecoder(data, size, Open); }
