// RunLengthDecode.
#include "filters/KERunLength.h"
#include "fuzz/FuzzDecoder.h"

namespace {

// The selector goes unused, as nothing here varies; the parameter matches the callback shape
// passed to fuzz::RunDecoder.
KEStm Open(KEStm source, const uint8_t*) {
    const KEFilterParams params{1};
    return KEFilterOpenRunLengthDecode(source, &params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunDecoder(data, size, Open); }
