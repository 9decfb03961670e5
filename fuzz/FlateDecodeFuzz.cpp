// FlateDecode with a predictor chosen by the first input byte.
#include "filters/KEFlate.h"
#include "fuzz/FlateParams.h"
#include "fuzz/FuzzDecoder.h"

namespace {

KEStm Open(KEStm source, const uint8_t* selector) {
    const KEFlateParams params = fuzz::FlateParamsFor(*selector);
    return KEFilterOpenFlateDecode(source, &params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunDecoder(data, size, Open); }
