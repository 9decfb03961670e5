// CCITTFaxDecode with the coding, end-of-line, alignment, end-of-block,
// damaged-row and uncompressed settings and the row width chosen by the
// first input byte.
#include "filters/KECCITT.h"
#include "fuzz/FuzzDecoder.h"

namespace {

KEStm Open(KEStm source, const uint8_t* selector) {
    static const int32_t kColumns[] = {1, 8, 13, 64, 255, 1728, 2560, 4001};
    const uint8_t s = *selector;
    KECCITTParams params = KECCITTDefaultParams(true);
    params.options = 1;
    params.Columns = kColumns[s & 7];
    params.K = (s & 0x18) == 0 ? -1 : ((s & 0x18) == 0x08 ? 0 : 3);
    params.EndOfLine = int16_t((s >> 5) & 1);
    params.EncodedByteAlign = int16_t((s >> 6) & 1);
    params.EndOfBlock = int16_t((s >> 7) & 1);
    params.DamagedRowsBeforeError = (s & 0x20) ? 4 : 0;
    params.Rows = (s & 0x10) ? 0 : 64;
    params.BlackIs1 = int16_t(s & 1);
    params.Uncompressed = int16_t((s >> 1) & 1);
    return KEFilterOpenCCITTFaxDecode(source, &params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunDecoder(data, size, Open); }
