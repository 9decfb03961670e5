// Source of already quantised blocks for an encoder that codes DCT data
// instead of pixels.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGDecoderTypes.h"

namespace VXJPEG::Impl {

class DCTReader {
public:
    virtual ~DCTReader() = default;
    // Copies count values of component index's blocks (zig-zag order, H x V
    // blocks per MCU, MCUs in coding order) into buffer; false on failure.
    virtual bool ReadBlocks(JPEGInt16* buffer, uint32_t count, int32_t index) {
        (void)buffer;
        (void)count;
        (void)index;
        return true;
    }
};

}  // namespace VXJPEG::Impl
