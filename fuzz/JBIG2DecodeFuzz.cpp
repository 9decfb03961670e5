// Whole JBIG2 pages through the JBIG2Decode filter: the first two bytes
// give the length of a JBIG2Globals part that follows them (cut to what is
// there); the rest is the page's embedded stream. Every segment type, the
// reference walk and the composition of the page are reached.
#include <vector>

#include "fuzz/FuzzDecoder.h"
#include "jbig2/KEJBIG2Filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureLibrary();
    if (size < 2 || size > (1u << 20)) return 0;
    size_t globalsLength = size_t(data[0]) << 8 | data[1];
    if (globalsLength > size - 2) globalsLength = size - 2;
    const std::vector<uint8_t> globals(data + 2, data + 2 + globalsLength);
    std::vector<uint8_t> page(data + 2 + globalsLength, data + size);
    KEStm source = KEStmNewCharVec(page.data(), int32_t(page.size()), true);
    if (!source) return 0;
    KEJBIG2DecodeParams params;
    params.globalsBytes = globals.empty() ? nullptr : globals.data();
    params.globalsBytesLength = int32_t(globals.size());
    KEStm decoder = KEFilterOpenJBIG2Decode(source, &params);
    if (decoder) {
        uint8_t buffer[65536];
        while (KEStmRead(buffer, 1, sizeof buffer, decoder) > 0) {
        }
        KEStmClose(decoder);
    }
    KEStmClose(source);
    return 0;
}
