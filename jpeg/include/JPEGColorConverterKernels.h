// The per-pixel kernels behind the colour converters: each reads 8x8 tiles
// of caller rows (repeating the last valid row and column at the image's
// bottom and right edges) and writes 64-value blocks into the planes.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGColorConverter.h"

namespace VXJPEG::Impl {

// The arguments of one conversion call, as the converters receive them.
struct ColorConversionCall {
    uint32_t rows;
    uint32_t firstRow;
    uint32_t firstColumn;
    uint32_t step8;
    JPEGInt16** planes;
    JPEGStripeDestination description;
    uint32_t* offset;
    uint32_t endColumn;
};

enum class ColorKernel : uint8_t {
    kNative1,
    kNative2,
    kNative3,
    kNative4,
    kNative2Sub,  // second channel 2x2, rounding means
    kNative3Sub,  // channels 1 and 2 2x2, rounding means
    kNative4Sub,
    kRGB,
    kRGBSub,  // chroma 2x2, truncating means
    kCMYK,
    kCMYKSub,
};

// kPlane: the full plane layout; every block column, the offset is only
// read. kPacked: every step-th MCU column side by side; over the whole width
// the band's offset is computed and written back.
enum class ColorLayout : uint8_t { kPlane, kPacked };

// Converts one band (or strip) with the geometry of converter. Writes
// nothing when the call covers no valid row or column of the image.
void RunColorKernel(const ColorConverter& converter, ColorKernel kernel, ColorLayout layout,
                    const ColorConversionCall& call);

}  // namespace VXJPEG::Impl
