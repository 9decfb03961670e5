// LZWDecode with EarlyChange, literal width, bit order and a predictor
// chosen by the first input byte.
#include "filters/KELZW.h"
#include "fuzz/FuzzDecoder.h"

namespace {

KEStm Open(KEStm source, const uint8_t* selector) {
    static const KEPredictorParams kPredictors[] = {
        {1, 1, 1, 8, nullptr}, {2, 7, 3, 16, nullptr}, {2, 5, 1, 4, nullptr}, {12, 31, 3, 8, nullptr},
    };
    const uint8_t s = *selector;
    KELZWParams params{};
    params.options = 1;
    params.predictor = kPredictors[s & 3];
    params.EarlyChange = int16_t((s >> 2) & 1);
    params.lsbFirst = uint16_t((s >> 3) & 1);
    params.literalBits = (s & 0x70) ? 2 + ((s >> 4) & 7) % 7 : 8;
    return KEFilterOpenLZWDecode(source, &params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunDecoder(data, size, Open); }
