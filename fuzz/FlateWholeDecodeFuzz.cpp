// The whole-stream FlateDecode against the incremental one: the same input
// and parameters must give the same bytes and the same failure, whichever
// decoder finishes it.
#include <cstdlib>
#include <vector>

#include "filters/KEFlate.h"
#include "filters/KEFlateWhole.h"
#include "fuzz/FlateParams.h"
#include "fuzz/FuzzDecoder.h"

namespace {

// Decodes each input twice through Decode, once per decoder, and aborts when the bytes, the
// truncation flag or the close result differ. The first input byte selects the parameters for both
// runs, and the rest is the Flate data. A failed open counts as failed with no bytes.
struct Decoded {
    std::vector<uint8_t> bytes;
    bool failed = false;  // truncated
    int32_t closed = 0;
};

Decoded Decode(const std::vector<uint8_t>& input, uint8_t selector, bool whole) {
    Decoded out;
    std::vector<uint8_t> own(input);
    KEStm source = KEStmNewCharVec(own.data(), int32_t(own.size()), true);
    if (!source) std::abort();
    const KEFlateParams params = fuzz::FlateParamsFor(selector);
    KEStm decoder = whole ? KEFilterOpenFlateDecodeWhole(source, &params) : KEFilterOpenFlateDecode(source, &params);
    if (!decoder) {
        // No decoder took over the source, so it is closed here; otherwise closing the decoder
        // closes it.
        KEStmClose(source);
        out.failed = true;
        return out;
    }
    uint8_t buffer[4096];
    // The cap is tested before each read, so output can pass 64 MiB by up to 4095 bytes.
    while (out.bytes.size() < (size_t(64) << 20)) {
        const int32_t got = KEStmRead(buffer, 1, int32_t(sizeof buffer), decoder);
        if (got <= 0) break;
        out.bytes.insert(out.bytes.end(), buffer, buffer + got);
    }
    // Must be read before KEStmClose ends the decoder.
    out.failed = KEFilterIsTruncated(decoder);
    out.closed = KEStmClose(decoder);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureLibrary();
    if (size > (1u << 20)) return 0;
    const uint8_t selector = size ? data[0] : 0;
    const std::vector<uint8_t> input(data + (size ? 1 : 0), data + size);
    const Decoded incremental = Decode(input, selector, false);
    const Decoded whole = Decode(input, selector, true);
    if (incremental.bytes != whole.bytes || incremental.failed != whole.failed ||
        incremental.closed != whole.closed)
        std::abort();
    return 0;
}
