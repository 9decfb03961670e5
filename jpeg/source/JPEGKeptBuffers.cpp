/*
 * Keeps released memory blocks for reuse, in order of age and within a count and a byte bound.
 * Keep books a block as set aside, and Take undoes that booking before handing the best fit to the
 * caller, who then owns it. Both rely on Drop to close gaps and keep fBytes equal to the sum of
 * the entries.
 */
#include "jpeg/include/JPEGKeptBuffers.h"

#include <algorithm>

#include "jpeg/include/JPEGAllocator.h"

namespace VXJPEG::Impl {

namespace {

// A kept block serves a request of at least half its size (plus some
// slack), so that one large image's blocks do not stay with small ones.
bool Fits(uint64_t have, uint64_t want) noexcept { return have >= want && have - want <= want + (uint64_t(64) << 10); }

uint64_t Bound() noexcept { return std::min(JPEGKeptBuffers::kMaxBytes, MemoryLimit() / 8); }

}  // namespace

void* JPEGKeptBuffers::Take(uint64_t bytes, bool* clear) noexcept {
    uint32_t best = fCount;
    for (uint32_t i = 0; i < fCount; ++i)
        if (Fits(fEntries[i].bytes, bytes) && (best == fCount || fEntries[i].bytes < fEntries[best].bytes)) best = i;
    // If the bytes cannot be booked back, the block stays kept.
    if (best == fCount || !TryTakeBack(fEntries[best].bytes)) return nullptr;
    void* block = fEntries[best].block;
    *clear = fEntries[best].clear;
    // The booking is already undone, so Drop must neither repeat it nor free the block.
    Drop(best, false);
    return block;
}

void JPEGKeptBuffers::Keep(void* block, bool clear) noexcept {
    if (!block) return;
    const uint64_t bytes = BlockBytes(block);
    const uint64_t bound = Bound();
    if (bytes > bound) {
        Release(block, kAllocBuffer);
        return;
    }
    while (fCount && (fCount == kCapacity || fBytes + bytes > bound)) Drop(0, true);
    SetAside(bytes);
    fEntries[fCount++] = {block, bytes, clear};
    fBytes += bytes;
}

void JPEGKeptBuffers::ReleaseAll() noexcept {
    while (fCount) Drop(fCount - 1, true);
}

void JPEGKeptBuffers::Drop(uint32_t i, bool release) noexcept {
    const Entry entry = fEntries[i];
    // Shifting keeps the oldest entry at index 0, which Keep evicts first.
    for (uint32_t k = i + 1; k < fCount; ++k) fEntries[k - 1] = fEntries[k];
    fEntries[--fCount] = {};
    fBytes -= entry.bytes;
    if (!release) return;
    TakeBack(entry.bytes);
    Release(entry.block, kAllocBuffer);
}

}  // namespace VXJPEG::Impl
