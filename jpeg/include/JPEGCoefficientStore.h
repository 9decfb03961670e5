// Layout of the whole-image coefficient stores that multi-scan images are
// decoded into before any pixel is made.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGDecoderTypes.h"

namespace VXJPEG::Impl {

// One store per frame component: blocks of 64 quantised coefficients in
// natural order, in MCU order over the frame's MCU grid (MCU rows top to
// bottom, MCUs left to right); inside an MCU the component's H x V blocks
// row by row. Interleaved scans fill it MCU after MCU; a scan of one
// component walks that component's own block grid and maps each block here.
struct JPEGCoefficientStoreLayout {
    uint32_t mcuColumns = 0;  // ceil(width / (8 x Hmax))
    uint32_t mcuRows = 0;     // ceil(height / (8 x Vmax))
    uint8_t h[4] = {1, 1, 1, 1};
    uint8_t v[4] = {1, 1, 1, 1};

    // Blocks of component c: H x V x MCU columns x MCU rows.
    uint64_t Blocks(int c) const noexcept { return uint64_t(h[c]) * v[c] * mcuColumns * mcuRows; }
    // Index of the block at component block row row and column col.
    uint64_t BlockIndex(int c, uint32_t row, uint32_t col) const noexcept {
        const uint32_t hc = h[c], vc = v[c];
        return (col % hc) + uint64_t(hc) * (row % vc) + uint64_t(hc) * vc * (col / hc + uint64_t(mcuColumns) * (row / vc));
    }
    // Block columns and rows of component c's own grid (blocks that hold
    // image samples), given the image size and the largest factors.
    static uint32_t GridColumns(uint32_t width, uint32_t hmax, uint32_t hc) noexcept {
        const uint32_t step = 8u * (hmax / hc);
        return (width + step - 1) / step;
    }
    static uint32_t GridRows(uint32_t height, uint32_t vmax, uint32_t vc) noexcept {
        const uint32_t step = 8u * (vmax / vc);
        return (height + step - 1) / step;
    }
};

}  // namespace VXJPEG::Impl
