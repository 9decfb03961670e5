// Whole JPEG images through the DCTDecode filter: the first byte picks the
// reader (buffered or byte at a time), the chroma stitch mode and the
// colour transform; the rest is the JPEG data. Header parsing, sequential
// and progressive scans, restart recovery, upsampling and every pixel
// writer are reached.
#include <vector>

#include "filters/KEDCT.h"
#include "fuzz/FuzzDecoder.h"
#include "jpeg/include/VXJPEG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureLibrary();
    // A few header bytes may declare 65535 x 65535 pixels: the codec's cap
    // refuses what would not fit in 64 MiB.
    static const bool capped = (VXJPEGSetMemoryLimit(uint64_t(64) << 20), true);
    (void)capped;
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t choice = data[0];
    std::vector<uint8_t> jpeg(data + 1, data + size);
    KEStm source = KEStmNewCharVec(jpeg.data(), int32_t(jpeg.size()), true);
    if (!source) return 0;
    static const int16_t kStitch[4] = {1, 2, 3, -2};
    static const uint16_t kTransform[4] = {0, 1, 2, 0x3FFF};
    KEDCTDecodeParams params{};
    params.StitchMode = kStitch[(choice >> 1) & 3];
    params.ColorTransform = kTransform[(choice >> 3) & 3];
    KEStm decoder = KEFilterOpenDCTDecode(source, &params, nullptr, choice & 1);
    if (decoder) {
        uint8_t buffer[65536];
        while (KEStmRead(buffer, 1, sizeof buffer, decoder) > 0) {
        }
        KEStmClose(decoder);
    }
    KEStmClose(source);
    return 0;
}
