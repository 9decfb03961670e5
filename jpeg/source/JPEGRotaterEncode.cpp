// A turn from end to end: the source's blocks are decoded into the
// rotating handler, then an encoder made for the call codes them again
// from the handler's buffers. The codec's exceptions end here.
#include <memory>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGFrontEndSupport.h"
#include "jpeg/include/JPEGRotater.h"
#include "jpeg/include/JPEGThreadPool.h"
#include "jpeg/include/VXJPEG.h"

namespace VXJPEG::Impl {

namespace {

// The APP14 segment that tells decoders which colour transform the
// blocks were coded with.
constexpr uint8_t kApp14Size = 12;

void MakeApp14(uint8_t* payload, uint8_t transform) {
    const uint8_t segment[kApp14Size] = {0x41, 0x64, 0x6F, 0x62, 0x65, 0, 100, 0, 0, 0, 0, transform};
    for (int i = 0; i < kApp14Size; ++i) payload[i] = segment[i];
}

}  // namespace

JPEGError JPEGRotater::Rotate(VXJPEGReader source, JPEGWriter writer, JPEGRotateOptions options) noexcept {
    if (options.rotation < 0 || options.rotation > 3) return kVXJPEGErrBadArgument;
    // Blocks that come already quantised are coded by the sequential
    // drivers only; a progressive frame would transform them once more.
    if (options.params.mode >= 3) return kVXJPEGErrBadArgument;
    return Guard([&]() -> int64_t {
        std::unique_ptr<RotateContentHandler> handler(MakeRotateContentHandler(options.rotation));
        JPEGHeaderInfo header{};
        int32_t transform = -1;
        const JPEGError decoded = DecodeInto(source, handler.get(), &header, &transform);
        if (decoded != 0) return decoded;
        std::unique_ptr<JPEGEncoder> encoder(new JPEGEncoder(writer, options.params, kVXJPEGInlineWorkOps));
        // The source's transform travels with its blocks; the encoder's own
        // APP14 would name the transform of its pixel converters.
        if (transform >= 0) {
            uint8_t app14[kApp14Size];
            MakeApp14(app14, uint8_t(transform));
            const int64_t written = encoder->WriteAPPSegment(app14, (14u << 16) | kApp14Size);
            if (written != 0) return written;
        }
        const JPEGImageDimensions dimensions =
            JPEGMakeDimensions(handler->OutputWidth(), handler->OutputHeight(), header.components);
        return encoder->EncodeFromDCTReader(dimensions, int32_t(header.colorSpace), handler.get(),
                                            handler->FrameParams());
    });
}

}  // namespace VXJPEG::Impl

int64_t VXJPEGRotateDefaultOptions(VXJPEG::Impl::JPEGRotateOptions* options) noexcept {
    if (!options) return kVXJPEGErrBadArgument;
    options->rotation = 1;
    return VXJPEGEncoderDefaultParams(&options->params);
}

int64_t VXJPEGRotate(VXJPEGReader source, VXJPEG::Impl::JPEGWriter writer,
                     VXJPEG::Impl::JPEGRotateOptions options) noexcept {
    VXJPEG::Impl::JPEGRotater rotater;
    return rotater.Rotate(source, writer, options);
}
