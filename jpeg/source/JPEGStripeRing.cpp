// Stripes on several lanes through a ring. The caller's thread entropy-
// decodes stripes ahead of the one it is asked for, strip by strip, into
// the ring's slots; the lanes claim each stripe once all its strips are
// decoded and turn it into pixels in the slot's own rows; each stripe call
// copies its stripe out to the caller's destination. The lanes stay at
// work between stripe calls, so that no call waits for all of them: only
// the image's end, a fault, an exception or the decoder's end stops them.
//
// A fault met while decoding ahead is kept with its stripe and reported
// when the caller reaches that stripe, so the caller sees the same stripes,
// errors and exceptions as on one lane.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "jpeg/include/JPEGStripeRing.h"

namespace VXJPEG::Impl {

template <class T>
int64_t JPEGThreadParams<T>::RunRing(void* lane, uint32_t) noexcept {
    auto* item = static_cast<JPEGThreadParams<T>*>(lane);
    if (item && item->fDecoder) item->fDecoder->RunRingItems(*item, true);
    return 1;
}

template <class T>
void JPEGDecoder<T>::ReconstructRingStripe(JPEGThreadParams<T>& lane, uint32_t stripe, uint32_t strips) noexcept {
    StripeRing& ring = *fRing;
    const StripBatch& batch = ring.batch;
    const uint32_t S = batch.strips;
    const uint32_t slot = stripe % ring.slots;
    for (uint32_t strip = 0; strip < strips; ++strip) {
        const uint64_t item = uint64_t(slot) * S + strip;
        batch.ItemSlices(item, lane.fCoefficients, lane.fExtents, false);
        lane.fX = int32_t(strip * batch.stripWidth);
        lane.fMCUCount = int32_t(batch.MCUsOf(strip));
        lane.fFirstRow = int32_t(stripe * batch.stripeRows);
        lane.fRowOffset = int32_t(slot * batch.stripeRows);
        lane.fOutput = &ring.own;
        try {
            lane.Process();
        } catch (...) {
            fSlicesClear.store(0, std::memory_order_relaxed);
            const uint32_t at = stripe * S + strip;
            uint32_t failed = ring.failedItem.load();
            while (at < failed && !ring.failedItem.compare_exchange_weak(failed, at)) {
            }
        }
    }
    ring.done[slot].store(stripe + 1, std::memory_order_release);
    ring.done[slot].notify_all();
}

namespace {

// How long one lane waits awake for the next stripe before it sleeps: some
// stripes' worth of the caller's decoding, so that a steady stream of
// stripes costs the caller no wake-up calls.
constexpr auto kAwakeWait = std::chrono::microseconds(60);

inline void Relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One lane at a time waits awake while ready stays at state; true when it
// moved on, false when the lane is to sleep.
bool WaitAwake(std::atomic<uint32_t>& ready, std::atomic<uint32_t>& spinning, uint32_t state) noexcept {
    uint32_t none = 0;
    if (!spinning.compare_exchange_strong(none, 1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
    const auto until = std::chrono::steady_clock::now() + kAwakeWait;
    bool moved = false;
    for (uint32_t i = 1;; ++i) {
        if (ready.load(std::memory_order_relaxed) != state) {
            moved = true;
            break;
        }
        Relax();
        if ((i & 31) == 0 && std::chrono::steady_clock::now() > until) break;
    }
    spinning.store(0, std::memory_order_release);
    return moved;
}

}  // namespace

template <class T>
void JPEGDecoder<T>::RunRingItems(JPEGThreadParams<T>& lane, bool wait) noexcept {
    StripeRing& ring = *fRing;
    const uint32_t S = ring.batch.strips;
    for (;;) {
        const uint32_t state = ring.ready.load(std::memory_order_acquire);
        if (state & StripeRing::kAbandoned) return;
        const uint32_t ready = state & ~(StripeRing::kClosed | StripeRing::kAbandoned);
        uint32_t stripe = ring.next.load(std::memory_order_relaxed);
        const uint32_t first = stripe * S;
        if (ready >= first + S || ((state & StripeRing::kClosed) && first < ready)) {
            if (!ring.next.compare_exchange_weak(stripe, stripe + 1, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed))
                continue;
            ReconstructRingStripe(lane, stripe, std::min(first + S, ready) - first);
            continue;
        }
        if ((state & StripeRing::kClosed) || !wait) return;
        if (WaitAwake(ring.ready, ring.spinning, state)) continue;
        // Counted asleep before ready is looked at again, so that the caller
        // either sees this lane asleep or this lane sees the new stripe.
        ring.sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (ring.ready.load(std::memory_order_seq_cst) == state) ring.ready.wait(state, std::memory_order_acquire);
        ring.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

template <class T>
uint32_t JPEGDecoder<T>::RingPixelBytes() const noexcept {
    const uint32_t n = std::clamp<uint32_t>(fNumComponents, 1, 4);
    if (fColorSpace == kSpaceNative || (n == 3 && fColorTransform == 1)) return n;
    switch (fColorSpace) {
        case kSpaceGrey: return 1;
        case kSpaceRGB:
        case kSpaceThreeBytes: return 3;
        case kSpaceCMYK:
        case kSpaceFourBytes: return 4;
        default: return std::clamp<uint32_t>(fOutChannels, 1, 4);
    }
}

template <class T>
void JPEGDecoder<T>::StartRing(uint32_t mode, uint32_t laneCount, uint32_t stripe) {
    StopRing();
    fRing = new StripeRing(laneCount);
    StripeRing& ring = *fRing;
    PrepareStripWork(mode, laneCount, ring.batch, ring.lanes);
    ring.batch.mode = mode;
    ring.slots = fRingSlots;
    ring.stripes = (uint32_t(fHeight) + ring.batch.stripeRows - 1) / ring.batch.stripeRows;
    ring.decoded = ring.expected = stripe;
    ring.pixelBytes = RingPixelBytes();
    ring.rowBytes = uint64_t(fWidth) * ring.pixelBytes;
    uint8_t* pixels = reinterpret_cast<uint8_t*>(JPEGAlignedStart(fWorkBuffers[kBufPixels][0]));
    for (uint32_t k = 0; k < ring.pixelBytes; ++k) ring.own.planes[k] = pixels + k;
    ring.own.pixelStep = ring.pixelBytes;
    ring.own.rowStride = uint32_t(ring.rowBytes);
    ring.own.planeCount = uint8_t(ring.pixelBytes);
    ring.ready.store(stripe * ring.batch.strips);
    ring.next.store(stripe);
    ring.ops = fActiveWorkOps;
    // The other lanes wait for stripes while this one decodes them.
    for (uint32_t l = 1; l < laneCount; ++l) {
        ring.ops.submit(ring.ops.context, ring.lanes.items[l], JPEGThreadParams<T>::RunRing);
        ++ring.submitted;
    }
}

template <class T>
void JPEGDecoder<T>::StopRing() noexcept {
    if (!fRing) return;
    StripeRing& ring = *fRing;
    ring.ready.fetch_or(StripeRing::kClosed | StripeRing::kAbandoned, std::memory_order_release);
    ring.ready.notify_all();
    if (ring.submitted) ring.ops.waitAll(ring.ops.context);
    // Slots decoded but never reconstructed keep their coefficients.
    if (ring.expected < ring.stripes) fSlicesClear.store(0, std::memory_order_relaxed);
    delete fRing;
    fRing = nullptr;
}

template <class T>
void JPEGDecoder<T>::DecodeRingAhead(uint32_t stripe) {
    StripeRing& ring = *fRing;
    const StripBatch& batch = ring.batch;
    const uint32_t S = batch.strips;
    // Errors met ahead stay with their stripe until the caller reaches it.
    const int64_t error = fLastError;
    uint32_t published = 0;
    auto fault = [&](uint32_t stripe, uint32_t columns, bool failed) {
        ring.faultStripe = stripe;
        ring.failColumns = int32_t(std::min<uint32_t>(columns, fWidth));
        ring.stripeFailed = failed;
        ring.error = fLastError;
        fLastError = error;
    };
    while (ring.faultStripe == UINT32_MAX && ring.decoded < ring.stripes && ring.decoded < stripe + ring.slots) {
        const uint32_t j = ring.decoded;
        const uint64_t slot = j % ring.slots;
        try {
            for (published = 0; published < S; ++published) {
                const uint64_t item = slot * S + published;
                JPEGInt16* coefficients[4];
                int32_t* extents[4];
                batch.ItemSlices(item, coefficients, extents, true);
                if (!DecodeMCURow(coefficients, extents, int32_t(batch.MCUsOf(published)))) {
                    fault(j, published * batch.stripWidth, true);
                    break;
                }
                // Lanes only claim whole stripes: a plain release store per
                // strip, with no fence waiting on the blocks just written.
                ring.ready.store(j * S + published + 1, std::memory_order_release);
            }
        } catch (...) {
            ring.exception = std::current_exception();
            fault(j, published * batch.stripWidth, true);
        }
        if (ring.faultStripe != UINT32_MAX) break;
        ++ring.decoded;
        // A whole stripe for one lane: a sleeping one is woken only when the
        // lanes awake (at work or waiting awake) are fewer than the stripes
        // waiting for them.
        if (ring.submitted) {
            // Read by a read-modify-write: either a lane counting itself
            // asleep comes after it, and then sees the stripe published
            // (it reads from this write), or this sees that lane asleep.
            const uint32_t asleep = ring.sleepers.fetch_add(0, std::memory_order_seq_cst);
            const uint32_t claimed = ring.next.load(std::memory_order_relaxed);
            const uint32_t waiting = ring.decoded > claimed ? ring.decoded - claimed : 0;
            if (asleep && waiting > ring.submitted - std::min(asleep, ring.submitted)) ring.ready.notify_one();
        }
        // A damaged stream is never handed out as if it decoded.
        if (fLastError != 0) fault(j, fWidth, false);
    }
    if (ring.faultStripe != UINT32_MAX) {
        // What was decoded of the faulty stripe is still reconstructed.
        ring.ready.fetch_or(StripeRing::kClosed, std::memory_order_release);
        ring.ready.notify_all();
    }
}

template <class T>
bool JPEGDecoder<T>::DecodeRingStripe(uint32_t mode, uint32_t rows, uint32_t laneCount) {
    const uint32_t stripeRows = 8u * fMaxV;
    const uint32_t stripe = uint32_t(fRowsDone) / stripeRows;
    if (!fRing || fRing->expected != stripe) StartRing(mode, laneCount, stripe);
    StripeRing& ring = *fRing;
    DecodeRingAhead(stripe);
    const uint32_t S = ring.batch.strips;
    const uint32_t slot = stripe % ring.slots;
    // The stripe's pixels: reconstructed by a lane, or here when no lane
    // has claimed it yet.
    for (;;) {
        const uint32_t state = ring.done[slot].load(std::memory_order_acquire);
        if (state == stripe + 1) break;
        uint32_t next = ring.next.load(std::memory_order_relaxed);
        const uint32_t ready = ring.ready.load(std::memory_order_acquire) & ~(StripeRing::kClosed | StripeRing::kAbandoned);
        if (next == stripe && ready > stripe * S &&
            ring.next.compare_exchange_strong(next, stripe + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            ReconstructRingStripe(ring.lanes[0], stripe, std::min(ready - stripe * S, S));
            continue;
        }
        if (next == stripe && ready <= stripe * S) break;  // nothing of it was decoded
        ring.done[slot].wait(state, std::memory_order_acquire);
    }
    ring.expected = stripe + 1;
    bool good = stripe != ring.faultStripe;
    int32_t columns = good ? int32_t(fWidth) : ring.failColumns;
    bool stripeFailed = good ? false : ring.stripeFailed;
    const uint32_t failed = ring.failedItem.load(std::memory_order_acquire);
    if (failed != UINT32_MAX && failed / S <= stripe) {
        // A lane failed on a strip of this stripe: the columns before it.
        const int32_t before = int32_t((failed - stripe * S) * ring.batch.stripWidth);
        columns = good ? before : std::min(columns, before);
        good = false;
        stripeFailed = true;
    }
    const uint64_t rowBytes = ring.rowBytes;
    const uint32_t P = ring.pixelBytes;
    const uint8_t* pixels = ring.own.planes[0] + uint64_t(slot) * stripeRows * rowBytes;
    const JPEGStripeDestination& d = fDestination;
    bool packed = d.pixelStep == P && d.planes[0];
    for (uint32_t k = 1; k < P && packed; ++k) packed = d.planes[k] == d.planes[0] + k;
    // Whole rows packed alike on both sides: one copy of the stripe.
    if (packed && columns == int32_t(fWidth) && d.rowStride == rowBytes && rows > 0) {
        std::memcpy(d.planes[0], pixels, size_t(rows) * size_t(rowBytes));
        rows = 0;
    }
    for (uint32_t r = 0; r < rows && columns > 0; ++r) {
        const uint8_t* src = pixels + r * rowBytes;
        const uint64_t at = uint64_t(r) * d.rowStride;
        if (packed) {
            std::memcpy(d.planes[0] + at, src, size_t(columns) * P);
            continue;
        }
        for (uint32_t k = 0; k < P && k < 4; ++k) {
            if (!d.planes[k]) continue;
            uint8_t* out = d.planes[k] + at;
            for (uint32_t j = 0; j < uint32_t(columns); ++j) out[uint64_t(j) * d.pixelStep] = src[j * P + k];
        }
    }
    if (good) {
        if (ring.expected >= ring.stripes) StopRing();
        return true;
    }
    if (stripe == ring.faultStripe) fLastError = ring.error;
    std::exception_ptr exception = stripe == ring.faultStripe ? ring.exception : nullptr;
    StopRing();
    if (exception) std::rethrow_exception(exception);
    return !stripeFailed;
}

#define VXJPEG_RING_MEMBERS(R)                                                                        \
    template int64_t JPEGThreadParams<R>::RunRing(void*, uint32_t) noexcept;                          \
    template void JPEGDecoder<R>::ReconstructRingStripe(JPEGThreadParams<R>&, uint32_t, uint32_t) noexcept; \
    template void JPEGDecoder<R>::RunRingItems(JPEGThreadParams<R>&, bool) noexcept;                  \
    template void JPEGDecoder<R>::StartRing(uint32_t, uint32_t, uint32_t);                            \
    template void JPEGDecoder<R>::StopRing() noexcept;                                                \
    template uint32_t JPEGDecoder<R>::RingPixelBytes() const noexcept;                                \
    template void JPEGDecoder<R>::DecodeRingAhead(uint32_t);                                          \
    template bool JPEGDecoder<R>::DecodeRingStripe(uint32_t, uint32_t, uint32_t);

VXJPEG_RING_MEMBERS(JPEGStreamReaderCache)
VXJPEG_RING_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
