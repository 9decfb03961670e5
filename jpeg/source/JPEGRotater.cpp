// Reading the source of a turn: a decoder made for the call reads the
// header and then hands every block of the image to the rotating handler
// without making a single pixel.
#include <memory>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGRotater.h"
#include "jpeg/include/JPEGThreadPool.h"

namespace VXJPEG::Impl {

JPEGError JPEGRotater::DecodeInto(VXJPEGReader source, RotateContentHandler* handler, JPEGHeaderInfo* header,
                                  int32_t* transform) {
    using Decoder = JPEGDecoder<JPEGStreamReaderCache>;
    // Full-size options, strict, no warning handler, one lane.
    std::unique_ptr<Decoder> decoder(new Decoder(257, 1, nullptr, 1, source, kVXJPEGInlineWorkOps));
    decoder->SetContentHandler(handler);
    JPEGHeaderInfo info{};
    int64_t result = decoder->ReadHeader(&info, nullptr, nullptr);
    if (header) *header = info;
    if (transform) {
        // The colour transform the blocks were coded with, for the output's
        // APP14 segment: the source's own, else what decoders assume
        // without one (YCbCr for three components, none for four).
        const uint8_t n = decoder->NumComponents();
        if (n == 3 || n == 4)
            *transform = decoder->App14Seen() ? (decoder->ColorTransform() == 1 ? 0 : n == 4 ? 2 : 1) : n == 3 ? 1 : 0;
        else
            *transform = -1;
    }
    // A frame the handler refused ends the header read before any scan; the
    // refusal is the answer, not the missing scan.
    if (handler->Status() != 0) return handler->Status();
    if (result != 0) return result;
    // The whole image in block-delivery mode: no colour conversion, no
    // callbacks, no pixels.
    result = decoder->SetOutputColorSpace(kSpaceAuto);
    if (result != 0) return result;
    result = decoder->ParseMarkers(kModeFull | kModeBlocks, 0);
    if (handler->Status() != 0) return handler->Status();
    if (result != 0) return result;
    handler->Finish();
    return handler->Status();
}

}  // namespace VXJPEG::Impl
