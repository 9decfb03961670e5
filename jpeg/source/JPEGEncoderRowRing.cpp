// Whole-image coding on several lanes. Every row of the image is in memory,
// so the lanes need not wait for the caller to fetch rows: they take MCU
// rows in order and convert and transform each into a slot of a ring of
// one-MCU-row planes. Baseline and extended frames restart after every MCU
// row, so each row's entropy-coded segment starts byte-aligned with zero
// predictors: the lanes code the rows too, each into the slot's bytes, and
// the caller only writes the rows' bytes in order with their restart
// markers. A slot is taken again once the caller has written its row. With
// no row ready, the caller does the next row itself.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGRowPlanes.h"
#include "jpeg/include/JPEGThreadParams.h"

namespace VXJPEG::Impl {

namespace {

// Slots of the ring: as many as fit a few megabytes, so that the other
// lanes go on well ahead while one lane is held up (a busy machine takes
// its processor away), and at least two per lane.
constexpr uint32_t kMostSlots = 64;
constexpr uint64_t kSlotBudget = 8u << 20;
// A slot value that ends every wait: the ring is being given up.
constexpr uint32_t kRingStopped = 0xFFFFFFFFu;

// The bytes of one coded MCU row, in a buffer that grows as they come.
class RowBytes : public JPEGOutputStream {
public:
    explicit RowBytes(uint32_t capacity)
        : JPEGOutputStream(static_cast<uint8_t*>(Allocate(capacity, kAllocBuffer)), capacity) {}
    // Called when the buffer is (nearly) full: the bytes move to one twice
    // the size.
    void Flush() override {
        if (fCapacity > (1u << 30)) throw std::bad_alloc();
        auto* larger = static_cast<uint8_t*>(Allocate(size_t(fCapacity) * 2, kAllocBuffer));
        std::memcpy(larger, fBuffer, fLength);
        Release(fBuffer, kAllocBuffer);
        fBuffer = larger;
        fCapacity *= 2;
    }
    void WriteThrough(const uint8_t*, uint32_t) override { Throw(kVXJPEGErrWrite); }
};

// Hands n bytes to the stream through its buffer.
void PutBytes(JPEGOutputStream& to, const uint8_t* bytes, uint32_t n) {
    while (n) {
        if (to.FreeSpace() == 0) to.Flush();
        const uint32_t part = std::min(n, to.FreeSpace());
        std::memcpy(to.fBuffer + to.fLength, bytes, part);
        to.fLength += part;
        bytes += part;
        n -= part;
    }
}

struct RowRing {
    JPEGEncoder& encoder;
    const uint32_t firstRow;  // image row of ring row 0
    const uint32_t rowCount;  // MCU rows the ring codes
    const uint32_t slots;
    const bool laneCodes;  // lanes code the rows, not only transform them
    const std::thread::id caller;
    // The scan's components as a restart leaves them (zero predictors),
    // taken before the lanes start: the caller's restarts write the
    // encoder's own while lanes code.
    JPEGEncodeScanComponent restartScan[4] = {};
    JPEGRowPlanes* rowPlanes[kMostSlots] = {};

    // The ring row + 1 whose blocks the slot holds; kRingStopped when a
    // lane failed on it.
    struct alignas(64) Slot {
        std::atomic<uint32_t> ready{0};
        RowBytes* bytes = nullptr;  // the coded row, when lanes code
    };
    Slot slot[kMostSlots];
    alignas(64) std::atomic<uint32_t> claimed{0};  // rows taken by a lane or the caller
    // Rows the caller has coded: ring row r may go into its slot once row
    // r - slots is coded. Lanes that ran ahead sleep on it; the caller
    // wakes them every half ring (and whenever it has nothing to code),
    // not after every row, so that its coding seldom pays for a wake-up.
    alignas(64) std::atomic<uint32_t> coded{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> outOfMemory{false};  // a lane's failure was an allocation

    RowRing(JPEGEncoder& e, uint32_t slotCount, bool lanesCode)
        : encoder(e),
          firstRow(e.fRowsDone),
          rowCount((uint32_t(e.fHeight) - e.fRowsDone + e.MCURowHeight() - 1) / e.MCURowHeight()),
          slots(slotCount),
          laneCodes(lanesCode),
          caller(std::this_thread::get_id()) {
        for (uint32_t c = 0; c < 4; ++c) {
            restartScan[c] = e.fScan[c];
            restartScan[c].fPredictor = 0;
        }
        try {
            for (uint32_t s = 0; s < slots; ++s) rowPlanes[s] = new JPEGRowPlanes(e);
            if (laneCodes) {
                // Room for a byte a sample; a busier row grows it.
                uint64_t samples = 0;
                for (uint32_t c = 0; c < e.fComponentCount; ++c)
                    samples += uint64_t(e.fSampling[c].v) * 8u * e.fComponentStride[c];
                const uint32_t capacity = uint32_t(std::clamp<uint64_t>(samples, 4096, 1u << 20));
                for (uint32_t s = 0; s < slots; ++s) slot[s].bytes = new RowBytes(capacity);
            }
        } catch (...) {
            Free();
            throw;
        }
    }
    ~RowRing() { Free(); }
    RowRing(const RowRing&) = delete;
    RowRing& operator=(const RowRing&) = delete;

    void Free() noexcept {
        for (Slot& at : slot) {
            delete at.bytes;
            at.bytes = nullptr;
        }
        for (JPEGRowPlanes*& set : rowPlanes) {
            delete set;
            set = nullptr;
        }
    }

    // Converts and transforms ring row r into its slot, then codes it when
    // the lanes code; false when that failed (the slot then says so).
    bool Transform(uint32_t r) noexcept {
        Slot& into = slot[r % slots];
        try {
            const uint32_t y = firstRow + r * encoder.MCURowHeight();
            JPEGStripeDestination rows;
            encoder.ImageRows(y, &rows);
            JPEGInt16** target = rowPlanes[r % slots]->fPlanes;
            const uint8_t edge = encoder.fWidth != encoder.fComponentStride[0] ? 1 : 0;
            encoder.TransformStrip(encoder.fMCUsPerRow, 0, y, edge, target, rows, target);
            if (laneCodes) Code(target, *into.bytes);
        } catch (const std::bad_alloc&) {
            return Failed(into, true);
        } catch (...) {
            return Failed(into, false);
        }
        into.ready.store(r + 1, std::memory_order_release);
        return true;
    }

    bool Failed(Slot& into, bool memory) noexcept {
        if (memory) outOfMemory.store(true, std::memory_order_relaxed);
        encoder.fWorkFailed = true;
        into.ready.store(kRingStopped, std::memory_order_release);
        into.ready.notify_all();
        return false;
    }

    // The row's entropy-coded segment, as the caller would code it after a
    // restart: zero predictors, the bits padded to a byte at the end.
    void Code(JPEGInt16** blocks, RowBytes& out) const {
        const JPEGEncoder& e = encoder;
        JPEGEncodeScanComponent scan[4];
        std::copy(std::begin(restartScan), std::end(restartScan), scan);
        out.fLength = 0;
        uint32_t bitBuffer = 0, bitCount = 0;
        for (uint32_t m = 0; m < e.fMCUsPerRow; ++m)
            for (uint32_t c = 0; c < e.fComponentCount; ++c) {
                const JPEGSampling& s = e.fSampling[c];
                for (uint32_t v = 0; v < s.v; ++v)
                    for (uint32_t h = 0; h < s.h; ++h)
                        JPEGCodeBlockInto(&out, bitBuffer, bitCount,
                                          blocks[c] + (uint64_t(s.h) * m + h) * 64 +
                                              uint64_t(v) * 8 * e.fComponentStride[c],
                                          scan[c]);
            }
        JPEGFlushBitsInto(&out, bitBuffer, bitCount);
    }

    // A lane's share: rows in order until none is left or the ring stops.
    static int64_t LaneWork(void* argument, uint32_t) noexcept {
        auto& ring = *static_cast<RowRing*>(argument);
        // Work ops that run items on the caller at submission: the caller
        // transforms every row itself while it codes.
        if (std::this_thread::get_id() == ring.caller) return 1;
        for (;;) {
            const uint32_t r = ring.claimed.fetch_add(1, std::memory_order_relaxed);
            if (r >= ring.rowCount) return 1;
            const uint32_t need = r >= ring.slots ? r - ring.slots + 1 : 0;
            for (uint32_t done = ring.coded.load(std::memory_order_acquire); done < need;
                 done = ring.coded.load(std::memory_order_acquire)) {
                if (ring.stopped.load(std::memory_order_acquire)) return 1;
                ring.coded.wait(done, std::memory_order_acquire);
            }
            if (ring.stopped.load(std::memory_order_acquire) || !ring.Transform(r)) return 1;
            ring.slot[r % ring.slots].ready.notify_all();
        }
    }

    // Gives the ring up: every lane waiting for a slot returns.
    void Stop() noexcept {
        stopped.store(true, std::memory_order_release);
        coded.fetch_add(1, std::memory_order_release);
        coded.notify_all();
    }
};

}  // namespace

void JPEGEncoder::ImageRows(uint32_t firstRow, JPEGStripeDestination* rows) const noexcept {
    *rows = fImage;
    const uint64_t offset = uint64_t(fImage.rowStride) * firstRow;
    for (int i = 0; i < fImage.planeCount && i < 4; ++i)
        if (rows->planes[i]) rows->planes[i] += offset;
}

int64_t JPEGEncoder::EncodeImage(JPEGImageDimensions dimensions, int32_t colorType,
                                 const JPEGStripeDestination& image) {
    struct Source {
        static bool Fetch(void* context, JPEGRowRequest request, JPEGStripeDestination* rows) {
            const auto* encoder = static_cast<const JPEGEncoder*>(context);
            encoder->ImageRows(uint16_t(request), rows);
            const uint32_t x = uint16_t(request >> 16);
            for (int i = 0; i < rows->planeCount && i < 4; ++i)
                if (rows->planes[i]) rows->planes[i] += uint64_t(rows->pixelStep) * x;
            return true;
        }
    };
    // The planes are the caller's only for the length of the call.
    struct Held {
        JPEGEncoder& e;
        ~Held() {
            e.fHasImage = 0;
            e.fImage = JPEGStripeDestination{};
        }
    } held{*this};
    fImage = image;
    fHasImage = 1;
    return EncodeFromSource(dimensions, colorType, JPEGRowSource{this, nullptr, Source::Fetch, nullptr});
}

int64_t JPEGEncoder::RunRowRing(uint32_t lanes, bool standard) {
    const uint32_t rows = (uint32_t(fHeight) - fRowsDone + MCURowHeight() - 1) / MCURowHeight();
    uint64_t slotBytes = 0;
    for (uint32_t c = 0; c < fComponentCount; ++c)
        slotBytes += uint64_t(fSampling[c].v) * 8u * (uint64_t(fComponentStride[c]) + 32) * 3;
    const uint64_t fitting = kSlotBudget / std::max<uint64_t>(slotBytes, 1);
    const uint32_t slots = uint32_t(
        std::min<uint64_t>({rows, kMostSlots, std::max<uint64_t>({4u, 2u * lanes, fitting})}));
    // Rows restart one by one from an empty bit accumulator: the lanes can
    // code them (only bytes are wanted; the preview takes the strip path).
    const bool lanesCode = Codes() && fRestartInterval != 0 && fBitCount == 0;
    RowRing ring(*this, slots, lanesCode);
    const uint32_t wakeEvery = std::max(1u, slots / 2);
    fWorkFailed = false;
    // Whatever way the caller leaves (a writer refusing bytes throws), the
    // lanes stop and finish before the ring goes.
    struct Lanes {
        RowRing& ring;
        const VXJPEGWorkOps& ops;
        bool open = false;
        int32_t Finish() noexcept {
            if (!open) return 1;
            open = false;
            ring.Stop();
            return ops.waitAll ? ops.waitAll(ops.context) : 1;
        }
        ~Lanes() { Finish(); }
    } running{ring, fWorkOps};
    running.open = true;
    for (uint32_t k = 1; k < lanes; ++k) fWorkOps.submit(fWorkOps.context, &ring, RowRing::LaneWork);

    for (uint32_t i = 0; i < ring.rowCount; ++i) {
        RowRing::Slot& at = ring.slot[i % slots];
        for (;;) {
            const uint32_t ready = at.ready.load(std::memory_order_acquire);
            if (ready == i + 1) break;
            if (ready == kRingStopped)
                return ring.outOfMemory.load(std::memory_order_relaxed) ? kVXJPEGErrNoMemory : kVXJPEGErrThread;
            // No row to code: transform the next row not taken, when its
            // slot is free (every row before i is coded).
            uint32_t next = ring.claimed.load(std::memory_order_relaxed);
            if (next < ring.rowCount && next < i + slots) {
                if (ring.claimed.compare_exchange_weak(next, next + 1, std::memory_order_relaxed))
                    ring.Transform(next);
                continue;
            }
            // Lanes asleep on a slot the coded rows freed go to work first.
            ring.coded.notify_all();
            at.ready.wait(ready, std::memory_order_acquire);
        }
        if (lanesCode) {
            PutBytes(*fStream, at.bytes->fBuffer, at.bytes->fLength);
            if (fRowsDone + MCURowHeight() < fHeight) WriteRestartMarker();
        } else if (Codes()) {
            EncodeMCURow(ring.rowPlanes[i % slots]->fPlanes, fRowsDone, standard);
        }
        fRowsDone += MCURowHeight();
        ring.coded.store(i + 1, std::memory_order_release);
        if ((i + 1) % wakeEvery == 0) ring.coded.notify_all();
    }
    const int32_t waited = running.Finish();
    if (!waited || fWorkFailed) return kVXJPEGErrThread;
    return 0;
}

}  // namespace VXJPEG::Impl
