/*
 * Passes rows pushed by the caller on to a consumer that asks for them in other amounts. AddRows
 * only records the caller's rows; FetchRows then serves a request from the internal planes,
 * straight from the caller's memory, or from the planes after topping them up. A request that
 * cannot be met yet returns false, and caller rows that fit are kept in the planes for a later
 * one. fBaseRow is the image row held in plane row 0, and fRowsTaken counts the rows used from the
 * current push.
 */
#include "jpeg/include/JPEGBufferedContentReader.h"

#include <cstring>
#include <new>

#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

namespace {

// The first row is in the low 16 bits and the count in bits 32 to 47: 0x800000010 asks for 8 rows
// from row 16.
uint16_t RequestFirstRow(JPEGRowRequest r) { return uint16_t(r); }
uint16_t RequestRows(JPEGRowRequest r) { return uint16_t(r >> 32); }

bool StartRows(void*, uint16_t, uint16_t) { return true; }
bool FetchThunk(void* context, JPEGRowRequest request, JPEGStripeDestination* rows) {
    return static_cast<JPEGBufferedContentReader*>(context)->FetchRows(request, rows);
}
void EndRows(void*) {}

}  // namespace

JPEGBufferedContentReader::JPEGBufferedContentReader(uint16_t width, uint32_t capacityRows, uint8_t components)
    : fRowStride(width), fPlaneCount(components), fWidth(width), fCapacity(capacityRows) {
    // The row counters are stored as 16-bit values, hence the upper limit on capacityRows.
    if (components == 0 || components > 4 || width == 0 || capacityRows == 0 || capacityRows > 0xFFFF)
        Throw(kVXJPEGErrBadArgument);
    uint64_t bytes = 0;
    if (!SizeProduct(width, capacityRows, MemoryLimit(), &bytes) || bytes > SIZE_MAX) throw std::bad_alloc();
    try {
        for (uint32_t p = 0; p < components; ++p) {
            fPlanes[p] = static_cast<uint8_t*>(Allocate(size_t(bytes), kAllocBuffer));
            std::memset(fPlanes[p], 0, size_t(bytes));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so planes already allocated are
        // released here.
        for (uint8_t*& plane : fPlanes) {
            Release(plane, kAllocBuffer);
            plane = nullptr;
        }
        throw;
    }
}

JPEGBufferedContentReader::~JPEGBufferedContentReader() {
    for (uint8_t*& plane : fPlanes) {
        Release(plane, kAllocBuffer);
        plane = nullptr;
    }
}

int64_t JPEGBufferedContentReader::AddRows(JPEGPushRows info, JPEGStripeDestination record) {
    // A push marked as continuing must start right after the rows held: with fBaseRow 16 and 3
    // rows buffered, at row 19.
    if (JPEGPushContinuity(info) != 0 &&
        uint32_t(JPEGPushFirstRow(info)) != uint32_t(fBaseRow) + fBufferedRows)
        return kVXJPEGErrBadArgument;
    // The internal planes hold width bytes per row and one plane per
    // component: longer rows or more planes could not be copied.
    if (JPEGPushSamples(info) > fWidth || record.planeCount > fPlaneCount) return kVXJPEGErrBadArgument;
    fCallerRows = info;
    fCallerRecord = record;
    // No samples are copied here, so the caller's memory must stay valid for as long as FetchRows
    // may read this push.
    fRowsTaken = 0;
    return 0;
}

bool JPEGBufferedContentReader::CopyCallerRows(uint32_t count) {
    if (count == 0) return true;
    if (uint32_t(fBufferedRows) + count > fCapacity) return false;
    const uint32_t length = JPEGPushSamples(fCallerRows);
    const size_t step = fCallerRecord.pixelStep;
    const size_t stride = fCallerRecord.rowStride;
    for (uint32_t p = 0; p < fCallerRecord.planeCount; ++p) {
        const uint8_t* plane = fCallerRecord.planes[p];
        if (!plane) continue;
        for (uint32_t j = 0; j < count; ++j) {
            const uint8_t* source = plane + (size_t(fRowsTaken) + j) * stride;
            uint8_t* destination = fPlanes[p] + (size_t(fBufferedRows) + j) * fWidth;
            if (step == 1) {
                std::memcpy(destination, source, length);
            } else {
                // One component of interleaved pixels.
                for (uint32_t i = 0; i < length; ++i) destination[i] = source[size_t(i) * step];
            }
        }
    }
    fRowsTaken = uint16_t(fRowsTaken + count);
    fBufferedRows = uint16_t(fBufferedRows + count);
    return true;
}

bool JPEGBufferedContentReader::ServeInternal(uint32_t firstRow, uint32_t rows, JPEGStripeDestination* out) {
    // Only rows held in the planes are handed out.
    if (firstRow < fBaseRow || firstRow - fBaseRow + rows > fBufferedRows) return false;
    *out = JPEGStripeDestination{};
    out->pixelStep = fPixelStep;
    out->rowStride = fRowStride;
    out->planeCount = fPlaneCount;
    for (uint32_t p = 0; p < fPlaneCount; ++p) out->planes[p] = fPlanes[p] + size_t(firstRow - fBaseRow) * fWidth;
    fServedRows = uint16_t(fServedRows + rows);
    // Once all held rows are served, the planes fill again from plane row 0: base 16 with 8 rows
    // becomes base 24 with none. The pointers just handed out still refer to the planes, so they
    // must be used before the next copy.
    if (fServedRows >= fBufferedRows) {
        fBaseRow = uint16_t(fBaseRow + fServedRows);
        fBufferedRows = 0;
        fServedRows = 0;
    }
    return true;
}

bool JPEGBufferedContentReader::FetchRows(JPEGRowRequest request, JPEGStripeDestination* out) {
    if (!out) return false;
    const uint32_t first = RequestFirstRow(request);
    const uint32_t n = RequestRows(request);
    const uint32_t bufferedLeft = uint32_t(fBufferedRows) - fServedRows;
    const uint32_t callerCount = JPEGPushRowCount(fCallerRows);
    const uint32_t callerLeft = callerCount > fRowsTaken ? callerCount - fRowsTaken : 0;

    if (bufferedLeft >= n) return ServeInternal(first, n, out);
    if (n <= bufferedLeft + callerLeft) {
        if (bufferedLeft == 0) {
            // Straight from the caller's memory.
            *out = JPEGStripeDestination{};
            out->pixelStep = fCallerRecord.pixelStep;
            out->rowStride = fCallerRecord.rowStride;
            out->planeCount = fCallerRecord.planeCount;
            for (uint32_t p = 0; p < fCallerRecord.planeCount && p < 4; ++p)
                out->planes[p] =
                    fCallerRecord.planes[p] ? fCallerRecord.planes[p] + size_t(fRowsTaken) * fCallerRecord.rowStride
                                            : nullptr;
            fRowsTaken = uint16_t(fRowsTaken + n);
            // The requested first row is not consulted on this path: rows go out in push order, so
            // requests must come in sequence. Moving fBaseRow keeps the continuity test in AddRows
            // right.
            fBaseRow = uint16_t(fBaseRow + n);
            return true;
        }
        // Just enough rows to complete the request.
        const uint32_t need = uint32_t(fServedRows) + n - fBufferedRows;
        // With 3 rows held, none served and 8 wanted, need is 0 + 8 - 3 = 5. They are copied in
        // behind the 3, so the request becomes one contiguous run.
        if (!CopyCallerRows(callerLeft < need ? callerLeft : need)) return false;
        return ServeInternal(first, n, out);
    }
    // Not enough yet: keep what this push has for the next one.
    CopyCallerRows(callerLeft);
    return false;
}

// The source holds a bare pointer to this reader, which FetchThunk casts back, so the reader must
// outlive it.
JPEGRowSource JPEGBufferedContentReader::MakeRowSource() { return JPEGRowSource{this, StartRows, FetchThunk, EndRows}; }

}  // namespace VXJPEG::Impl
