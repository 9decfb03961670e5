// The sampled first pass of a whole-image encode on several lanes: the MCU
// rows' sampled columns are converted, transformed and counted by whichever
// lane takes the row, each lane into statistics of its own, which are added
// into the tables at the end. The counts are sums, so the tables (and the
// bytes) are those of one lane.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

namespace {

constexpr uint32_t kTableCounts = 12;  // 4 DC and 8 AC tables
constexpr uint32_t kSymbols = 257;

struct SampledPass {
    JPEGEncoder& encoder;
    const uint32_t step8;
    const uint32_t rowBlocks;  // packed-block samples each row takes
    const uint32_t rowCount;
    const uint32_t lanes;
    uint32_t* counts = nullptr;  // lanes x kTableCounts x kSymbols
    std::atomic<uint32_t> nextRow{0};
    std::atomic<uint32_t> nextLane{1};  // lane 0 is the caller
    std::atomic<bool> failed{false};

    SampledPass(JPEGEncoder& e, uint32_t step8In, uint32_t laneCount)
        : encoder(e),
          step8(step8In),
          rowBlocks(uint32_t(e.fSampling[0].h) * e.fSampling[0].v * 64 *
                    ((e.fMCUsPerRow + std::max(step8In / 8, 1u) - 1) / std::max(step8In / 8, 1u))),
          rowCount(e.fMCURows),
          lanes(laneCount) {
        const size_t bytes = size_t(lanes) * kTableCounts * kSymbols * sizeof(uint32_t);
        counts = static_cast<uint32_t*>(Allocate(bytes, kAllocBuffer));
        std::memset(counts, 0, bytes);
    }
    ~SampledPass() { Release(counts, kAllocBuffer); }
    SampledPass(const SampledPass&) = delete;
    SampledPass& operator=(const SampledPass&) = delete;

    uint32_t* Counts(uint32_t lane, uint32_t table) const noexcept {
        return counts + (size_t(lane) * kTableCounts + table) * kSymbols;
    }

    void Rows(uint32_t lane) noexcept {
        JPEGSampledStatistics into;
        for (uint32_t j = 0; j < 4; ++j) into.fDC[j] = Counts(lane, j);
        for (uint32_t j = 0; j < 8; ++j) into.fAC[j] = Counts(lane, 4 + j);
        const uint32_t step = std::max(step8 / 8, 1u);
        try {
            for (uint32_t r = nextRow.fetch_add(1, std::memory_order_relaxed); r < rowCount;
                 r = nextRow.fetch_add(1, std::memory_order_relaxed)) {
                const uint32_t y = r * encoder.MCURowHeight();
                JPEGStripeDestination rows;
                encoder.ImageRows(y, &rows);
                uint32_t offset = 0;
                encoder.fConverter->ConvertSampled(encoder.MCURowHeight(), y, 0, step8, encoder.fConverter->planes,
                                                   rows, &offset, 0);
                encoder.GatherSampledRow(0, step, r * rowBlocks, &into);
            }
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
        }
    }

    static int64_t LaneWork(void* argument, uint32_t) noexcept {
        auto& pass = *static_cast<SampledPass*>(argument);
        const uint32_t lane = pass.nextLane.fetch_add(1, std::memory_order_relaxed);
        if (lane < pass.lanes) pass.Rows(lane);
        return 1;
    }
};

}  // namespace

int64_t JPEGEncoder::RunSampledPass(uint32_t lanes, uint32_t step8) {
    SampledPass pass(*this, step8, lanes);
    // The lanes finish before the pass goes, whatever way the caller leaves.
    struct Lanes {
        const VXJPEGWorkOps& ops;
        bool open = true;
        int32_t Finish() noexcept {
            if (!open) return 1;
            open = false;
            return ops.waitAll ? ops.waitAll(ops.context) : 1;
        }
        ~Lanes() { Finish(); }
    } running{fWorkOps};
    for (uint32_t k = 1; k < lanes; ++k) fWorkOps.submit(fWorkOps.context, &pass, SampledPass::LaneWork);
    pass.Rows(0);
    if (!running.Finish() || pass.failed.load(std::memory_order_relaxed)) return kVXJPEGErrThread;
    for (uint32_t lane = 0; lane < lanes; ++lane)
        for (uint32_t j = 0; j < kTableCounts; ++j) {
            uint32_t* into = j < 4 ? fDCTables[j].fFreq : fACTables[j - 4].fFreq;
            const uint32_t* from = pass.Counts(lane, j);
            for (uint32_t s = 0; s < kSymbols; ++s) into[s] += from[s];
        }
    return 0;
}

}  // namespace VXJPEG::Impl
