// JPEG header reading on arbitrary data: the first byte picks the reader
// (buffered over a chunked source, byte at a time, memory), the scale option
// and whether APPn segments are kept; the rest is the JPEG data. Every read
// must end in 0 or a codec code, within the codec's memory cap.
#include <cstring>
#include <vector>

#include "fuzz/FuzzDecoder.h"
#include "fuzz/FuzzJPEGSource.h"
#include "jpeg/include/VXJPEG.h"

namespace {

struct Keeper {
    std::vector<std::vector<uint8_t>> kept;
    static void Begin(void* user, uint8_t, uint16_t length, JPEGMarkerRequest* request) {
        auto* k = static_cast<Keeper*>(user);
        k->kept.emplace_back(size_t(length) + 1);
        request->buffer = k->kept.back().data();
    }
    static void End(void*, uint8_t, uint16_t, uint8_t*, bool) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureLibrary();
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t selector = data[0];
    fuzz::JPEGSource source{data + 1, size - 1, 0, (selector & 8) ? 7u : 1u << 30};
    const VXJPEGReader reader{&source, fuzz::JPEGSource::Skip, fuzz::JPEGSource::Read, nullptr};
    const int16_t options = (selector & 16) ? 0 : 257;
    VXJPEGDecoder* decoder = nullptr;
    int64_t result = 0;
    switch (selector & 3) {
        case 0: result = VXJPEGDecoderCreate(options, 0, nullptr, &decoder, reader); break;
        case 1: result = VXJPEGDecoderCreateUnbuffered(options, 1, nullptr, &decoder, reader); break;
        default:
            result = VXJPEGDecoderCreateFromMemory(data + 1, uint32_t(size - 1), options, 0, nullptr, &decoder);
    }
    if (result != 0) return 0;
    Keeper keeper;
    JPEGMarkerHandler handler{&keeper, Keeper::Begin, Keeper::End};
    JPEGHeaderInfo header{};
    JPEGTablesInfo tables{};
    if (VXJPEGDecoderReadHeader(decoder, (selector & 4) ? &handler : nullptr, &header, &tables, nullptr) == 0) {
        VXJPEGDecoderSetOutputColorSpace(decoder, 0);
        uint8_t more = 0;
        VXJPEGDecoderMoreLines(decoder, &more);
        JPEGStripeGeometry geometry = 0;
        VXJPEGDecoderGetStripeInfo(decoder, &geometry);
    }
    VXJPEGDecoderBytesLeft(decoder);
    VXJPEGDecoderDestroy(decoder);
    return 0;
}
