// Where a turned block goes: by coordinates, and by stepping through the
// blocks of one component in the order of an interleaved scan.
#include "jpeg/include/JPEGRotater.h"

namespace VXJPEG::Impl {

void RotateHelper::Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) {
    fH = h;
    fV = v;
    fA = mcusPerRow;
    fB = mcuRows;
}

int64_t RotateHelper::BlockIndex(uint32_t row, uint32_t col) const noexcept {
    // The source grid is the output grid turned: as many rows as the output
    // has columns for a quarter turn, and so on; Turn answers a position
    // outside the grid for blocks beyond it.
    uint32_t outCol = 0, outRow = 0;
    Turn(row, col, &outCol, &outRow);
    const uint64_t columns = uint64_t(fA) * fH, rows = uint64_t(fB) * fV;
    if (outCol >= columns || outRow >= rows) return -1;
    return Index(int32_t(outCol / uint32_t(fH)), int32_t(outRow / uint32_t(fV)), int32_t(outCol % uint32_t(fH)),
                 int32_t(outRow % uint32_t(fV)));
}

namespace {

// c - 1 - x, or a position past every grid when x lies outside.
uint32_t Mirror(uint64_t count, uint32_t x) { return x < count ? uint32_t(count - 1 - x) : UINT32_MAX; }

}  // namespace

void DefaultRotateHelper::Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) {
    RotateHelper::Init(h, v, mcusPerRow, mcuRows);
    fCounter = 0;
}

void DefaultRotateHelper::Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept {
    *outCol = col;
    *outRow = row;
}

void ClockwiseRotateHelper::Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) {
    RotateHelper::Init(h, v, mcusPerRow, mcuRows);
    fX = h - 1;
    fY = 0;
    fMCUX = mcusPerRow - 1;
    fMCUY = 0;
}

int64_t ClockwiseRotateHelper::NextBlockIndex() {
    const int64_t index = Index(fMCUX, fMCUY, fX, fY);
    if (++fY == fV) {
        fY = 0;
        if (--fX < 0) {
            fX = fH - 1;
            if (++fMCUY == fB) {
                fMCUY = 0;
                --fMCUX;
            }
        }
    }
    return index;
}

void ClockwiseRotateHelper::Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept {
    *outCol = Mirror(uint64_t(fA) * fH, row);
    *outRow = col;
}

void AntiClockwiseRotateHelper::Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) {
    RotateHelper::Init(h, v, mcusPerRow, mcuRows);
    fX = 0;
    fY = v - 1;
    fMCUX = 0;
    fMCUY = mcuRows - 1;
}

int64_t AntiClockwiseRotateHelper::NextBlockIndex() {
    const int64_t index = Index(fMCUX, fMCUY, fX, fY);
    if (--fY < 0) {
        fY = fV - 1;
        if (++fX == fH) {
            fX = 0;
            if (--fMCUY < 0) {
                fMCUY = fB - 1;
                ++fMCUX;
            }
        }
    }
    return index;
}

void AntiClockwiseRotateHelper::Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept {
    *outCol = row;
    *outRow = Mirror(uint64_t(fB) * fV, col);
}

void FlipRotateHelper::Init(int32_t h, int32_t v, int32_t mcusPerRow, int32_t mcuRows) {
    RotateHelper::Init(h, v, mcusPerRow, mcuRows);
    fX = h - 1;
    fY = v - 1;
    fMCUX = mcusPerRow - 1;
    fMCUY = mcuRows - 1;
}

int64_t FlipRotateHelper::NextBlockIndex() {
    const int64_t index = Index(fMCUX, fMCUY, fX, fY);
    if (--fX < 0) {
        fX = fH - 1;
        if (--fY < 0) {
            fY = fV - 1;
            if (--fMCUX < 0) {
                fMCUX = fA - 1;
                --fMCUY;
            }
        }
    }
    return index;
}

void FlipRotateHelper::Turn(uint32_t row, uint32_t col, uint32_t* outCol, uint32_t* outRow) const noexcept {
    *outCol = Mirror(uint64_t(fA) * fH, col);
    *outRow = Mirror(uint64_t(fB) * fV, row);
}

}  // namespace VXJPEG::Impl
