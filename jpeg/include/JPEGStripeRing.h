// The shared state of stripe decoding in column strips: the strip buffers
// of a batch of stripes, and the ring in which the caller's thread decodes
// stripes ahead while the lanes reconstruct earlier ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGThreadParams.h"

namespace VXJPEG::Impl {

// Rows of the decoder's work buffers (fWorkBuffers) of stripe decoding.
enum : int { kBufCoefficients = 0, kBufExtents = 1, kBufIDCT = 2, kBufUpsampled = 3, kBufDC = 4, kBufPixels = 5 };

// Stripes of strips: item i holds strip i % strips of the batch's stripe
// (or ring slot) i / strips. Each item has its own coefficient slice; each
// lane its own sample buffers.
template <class T>
struct JPEGDecoder<T>::StripBatch {
    JPEGInt16* coefficients[4] = {};
    int32_t* extents[4] = {};
    uint64_t slice[4] = {};     // coefficients of one item
    uint32_t strips = 0;        // items per stripe
    uint32_t fullStrips = 0;    // strips of mcusPerStrip MCUs; the last may be shorter
    uint32_t stripWidth = 0;
    uint32_t mcusPerStrip = 0;
    uint32_t restMCUs = 0;
    uint32_t mode = 0;
    uint32_t firstRow = 0;      // image row of the first stripe
    uint32_t stripeRows = 0;
    JPEGWorkItems<T>* lanes = nullptr;
    uint32_t laneCount = 1;
    // Results: stripes decoded and reconstructed without fault, then, on a
    // fault, the columns of the next stripe written and whether that stripe
    // failed itself (rather than with an error recorded while decoding).
    uint32_t goodStripes = 0;
    int32_t failColumns = -1;
    bool stripeFailed = false;

    uint32_t MCUsOf(uint32_t strip) const noexcept { return strip < fullStrips ? mcusPerStrip : restMCUs; }
    // The coefficient slice and extents of item i; with clear, the extents
    // start empty (the caller decodes into them).
    void ItemSlices(uint64_t i, JPEGInt16** slices, int32_t** extentsOut, bool clear) const noexcept {
        for (int t = 0; t < 4; ++t) {
            slices[t] = coefficients[t] ? coefficients[t] + i * slice[t] : nullptr;
            extentsOut[t] = extents[t] ? extents[t] + i * (slice[t] / 64) : nullptr;
            if (clear && extentsOut[t]) std::memset(extentsOut[t], 0, sizeof(int32_t) * (slice[t] / 64));
        }
    }
};

// Stripes are numbered from the image's top; stripe j lives in slot
// j % slots. The caller decodes stripe j only once stripe j - slots has been
// copied out, so a slot is never decoded into while it is reconstructed.
template <class T>
struct JPEGDecoder<T>::StripeRing : public JPEGAllocator {
    static constexpr uint32_t kMaxSlots = 32;
    // Bits of ready above the strip count: no more strips come; and the
    // lanes are to leave without reconstructing what is left.
    static constexpr uint32_t kClosed = 1u << 31;
    static constexpr uint32_t kAbandoned = 1u << 30;

    explicit StripeRing(uint32_t laneCount) : lanes(laneCount) {}

    StripBatch batch;
    JPEGWorkItems<T> lanes;
    VXJPEGWorkOps ops{};             // the operations the lanes were handed to
    uint32_t submitted = 0;          // lanes handed to the pool
    JPEGStripeDestination own{};     // the slots' pixel rows, packed
    uint64_t rowBytes = 0;
    uint32_t pixelBytes = 1;
    uint32_t slots = 0;
    uint32_t stripes = 0;            // stripes of the image
    uint32_t decoded = 0;            // next stripe the caller decodes
    uint32_t expected = 0;           // next stripe the caller copies out

    // Strips published (stripe * strips + strip + 1), with the bits above.
    std::atomic<uint32_t> ready{0};
    // Next stripe a lane (or the caller) claims.
    std::atomic<uint32_t> next{0};
    // First item whose reconstruction failed (stripe * strips + strip).
    std::atomic<uint32_t> failedItem{UINT32_MAX};
    // Stripe + 1 once a slot's stripe is reconstructed.
    std::atomic<uint32_t> done[kMaxSlots] = {};
    // Lanes asleep on ready, and whether one lane waits awake for the next
    // stripe: the caller wakes a lane only when the stripes waiting
    // outnumber the lanes awake.
    std::atomic<uint32_t> sleepers{0};
    std::atomic<uint32_t> spinning{0};

    // A fault met while decoding ahead, reported when the caller reaches
    // its stripe: the columns of that stripe written, whether the stripe
    // failed itself, the error then recorded and an exception thrown.
    uint32_t faultStripe = UINT32_MAX;
    int32_t failColumns = -1;
    bool stripeFailed = false;
    int64_t error = 0;
    std::exception_ptr exception;
};

}  // namespace VXJPEG::Impl
