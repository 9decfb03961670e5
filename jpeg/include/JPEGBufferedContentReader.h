// Buffered row input of the encoder. The caller pushes any number of rows
// per call; the encode drivers pull exactly one MCU row at a time through a
// JPEGRowSource. Rows are served straight from the caller's memory when an
// MCU row lies inside one push; only an MCU row that straddles two pushes is
// copied into the reader's own planes (one byte plane per component).
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

// One push: bits 0-15 first row, 16-31 continuity flag (non-zero: the first
// row must follow the rows already received), 32-47 row count, 48-63
// samples per row to take from each plane.
using JPEGPushRows = uint64_t;

inline JPEGPushRows JPEGMakePushRows(uint16_t firstRow, uint16_t continuity, uint16_t rows, uint16_t samples) {
    return uint64_t(firstRow) | (uint64_t(continuity) << 16) | (uint64_t(rows) << 32) | (uint64_t(samples) << 48);
}
inline uint16_t JPEGPushFirstRow(JPEGPushRows p) { return uint16_t(p); }
inline uint16_t JPEGPushContinuity(JPEGPushRows p) { return uint16_t(p >> 16); }
inline uint16_t JPEGPushRowCount(JPEGPushRows p) { return uint16_t(p >> 32); }
inline uint16_t JPEGPushSamples(JPEGPushRows p) { return uint16_t(p >> 48); }

// Row request helpers (bits 0-15 first row, 32-47 rows, 48-63 width).
inline JPEGRowRequest JPEGMakeRowRequest(uint16_t firstRow, uint16_t rows, uint16_t width) {
    return uint64_t(firstRow) | (uint64_t(rows) << 32) | (uint64_t(width) << 48);
}

class JPEGBufferedContentReader : public JPEGAllocator {
public:
    // Planes of width x capacityRows bytes for each of components (1..4)
    // planes. Throws std::bad_alloc when memory is short and Exception(-102)
    // for an unusable shape.
    JPEGBufferedContentReader(uint16_t width, uint32_t capacityRows, uint8_t components);
    ~JPEGBufferedContentReader() override;

    JPEGBufferedContentReader(const JPEGBufferedContentReader&) = delete;
    JPEGBufferedContentReader& operator=(const JPEGBufferedContentReader&) = delete;

    // Takes the rows of one push (the record describes the caller's planes).
    // -102, keeping nothing, when the continuity flag is set and the first
    // row does not follow the rows received, when a row is longer than the
    // width or when the record has more planes than the reader; else 0.
    int64_t AddRows(JPEGPushRows info, JPEGStripeDestination record);

    // Fills out with the rows asked for; false when they are not all there
    // yet (the rows still pushed are then kept for the next push).
    bool FetchRows(JPEGRowRequest request, JPEGStripeDestination* out);

    // {this, start: true, fetch: FetchRows, end: nothing}.
    JPEGRowSource MakeRowSource();

    // The image row the internal planes start at (or the next row taken
    // from the caller), the rows held in them and how many of those were
    // handed out already.
    uint16_t BaseRow() const noexcept { return fBaseRow; }
    uint16_t BufferedRows() const noexcept { return fBufferedRows; }
    uint16_t ServedRows() const noexcept { return fServedRows; }
    uint16_t Width() const noexcept { return fWidth; }
    uint32_t Capacity() const noexcept { return fCapacity; }

private:
    // Copies count rows of the current push into the internal planes.
    bool CopyCallerRows(uint32_t count);
    bool ServeInternal(uint32_t firstRow, uint32_t rows, JPEGStripeDestination* out);

    uint16_t fBaseRow = 0;
    uint16_t fBufferedRows = 0;
    uint16_t fServedRows = 0;
    uint8_t* fPlanes[4] = {};
    uint32_t fPixelStep = 1;
    uint32_t fRowStride = 0;
    uint8_t fPlaneCount = 0;
    JPEGPushRows fCallerRows = 0;
    uint16_t fRowsTaken = 0;
    JPEGStripeDestination fCallerRecord{};
    uint16_t fWidth = 0;
    uint32_t fCapacity = 0;
};

}  // namespace VXJPEG::Impl
