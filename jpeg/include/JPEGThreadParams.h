// The work item of one column strip: what a lane needs to turn the strip's
// coefficients into pixels in the caller's planes.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGItemBatch.h"
#include "jpeg/include/JPEGDecoder.h"

namespace VXJPEG::Impl {

template <class T>
struct JPEGThreadParams : public JPEGAllocator {
    JPEGDecoder<T>* fDecoder = nullptr;
    int32_t* fExtents[4] = {};
    JPEGInt16* fCoefficients[4] = {};
    JPEGInt16* fIDCT[4] = {};
    JPEGInt16* fUpsampled[4] = {};
    JPEGInt16* fDC[4] = {};
    int32_t fMode = 0;       // bit 4 full size, bit 8 reduced, bit 64 block delivery
    int32_t fX = 0;          // first image column of the strip
    int32_t fFirstRow = 0;   // the stripe's first image row
    int32_t fRowOffset = 0;  // the stripe's first row inside the caller's planes
    int32_t fMCUCount = 0;
    int32_t fStripWidth = 0;  // row length of the strip's sample buffers
    int32_t fBlockSize = 64;
    // Where the pixels go: the decoder's destination when null, else rows
    // of the lane's own (the stripe ring's slots), which the caller's
    // destination changes between stripe calls never touch.
    const JPEGStripeDestination* fOutput = nullptr;

    // The function handed to the pool: runs a copy of the item. No
    // exception leaves a lane; a failure is recorded in the decoder.
    static int64_t RunWork(void* item, uint32_t slot) noexcept;
    // The function handed to the pool for a batch: the item is the lane's
    // own and stays with it; it reconstructs strips until none is left.
    static int64_t RunBatch(void* lane, uint32_t slot) noexcept;
    // The function handed to the pool for the stripe ring: the lane
    // reconstructs decoded stripes until the ring is ended.
    static int64_t RunRing(void* lane, uint32_t slot) noexcept;
    void Process();
};

// The work items of one batch of strips, one per lane.
template <class T>
using JPEGWorkItems = JPEGItemBatch<JPEGThreadParams<T>>;

// Aligned start of a block: the first 64-byte boundary strictly above it.
inline JPEGInt16* JPEGAlignedStart(void* block) noexcept {
    return reinterpret_cast<JPEGInt16*>((reinterpret_cast<uintptr_t>(block) + 64) & ~uintptr_t(63));
}

}  // namespace VXJPEG::Impl
