// The encoder's preview of each strip. No preview generator is built yet:
// the strip preview does nothing and asking for preview output is refused.
#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

void JPEGEncoder::PreviewStrip(uint32_t, uint32_t, JPEGInt16**, JPEGInt16* const*, JPEGInt16* const*,
                               JPEGInt16* const*, uint32_t, uint32_t, uint32_t) {}

int64_t JPEGEncoder::SetPreviewOutput(const JPEGStripeDestination&) {
    if (!(fOutputMode & kOutputPreview)) return kVXJPEGErrPreviewOff;
    return kVXJPEGErrBadArgument;
}

}  // namespace VXJPEG::Impl
