/*
 * Hands out record space in a cache file, either from freed records of exactly the wanted length
 * or at the end of the file. Allocate and Free share three views of the free space that must
 * agree: the heaps by length, the bitmap of free starts and the byte total. The total decides when
 * reuse begins and stops, and the bitmap catches a record freed twice.
 */
#include "cos/CacheFileMgr.h"

#include <algorithm>
#include <functional>

#include "support/KEExceptions.h"

uint32_t CacheFileMgr::RecordLength(uint32_t size) noexcept {
    // The second test keeps the addition below from wrapping to a small length. A size of 13 gives
    // 20, cut to 16; the greatest size that rounds is 0xFFFFFFF8.
    if (size == 0 || size - 1 > 0xFFFFFFFFu - (kRecordUnit - 1)) return 0;
    return (size + (kRecordUnit - 1)) & ~(kRecordUnit - 1);
}

uint64_t CacheFileMgr::Allocate(uint32_t size, uint32_t* length) {
    const uint32_t rounded = RecordLength(size);
    *length = rounded;
    if (rounded == 0) return 0;
    // Reuse starts once the free records pass a quarter of the file and
    // goes on while they stay above an eighth.
    if (freeBytes > end / reuseDivisor) {
        reuseDivisor = 8;
        auto sized = freeBlocks.find(rounded);
        // The heap can be there but empty, when Free made the map entry and then had no memory for
        // the unit.
        if (sized != freeBlocks.end() && !sized->second.empty()) {
            KE_vector<uint32_t>& heap = sized->second;
            const uint32_t unit = heap.front();
            std::pop_heap(heap.begin(), heap.end(), std::greater<uint32_t>());
            heap.pop_back();
            if (heap.empty()) freeBlocks.erase(sized);
            const uint32_t at = unit & (kFreePageUnits - 1);
            // The bit must go together with the heap entry, or a later Free of this record would
            // be ignored as a repeat.
            freeStarts[unit >> kFreePageShift][at / 64] &= ~(uint64_t(1) << (at % 64));
            freeBytes -= rounded;
            return uint64_t(unit) * kRecordUnit;
        }
    } else {
        reuseDivisor = 4;
    }
    const uint64_t offset = end;
    end += rounded;
    return offset;
}

void CacheFileMgr::Free(uint64_t offset, uint32_t length) noexcept {
    ++frees;
    if (!IsRecordRange(offset, length) || offset / kRecordUnit > UINT32_MAX) return;
    const uint32_t unit = uint32_t(offset / kRecordUnit);
    if (IsFreeStart(unit)) return;  // free already
    const uint32_t page = unit >> kFreePageShift;
    const uint32_t at = unit & (kFreePageUnits - 1);
    // Without memory for the entry the space stays unused until the file
    // goes.
    try {
        KECatchRaise([&] {
            // The steps that can run out of memory come first; the bit and the total change only
            // once the unit is in its heap.
            if (page >= freeStarts.size()) freeStarts.resize(size_t(page) + 1);
            if (freeStarts[page].empty()) freeStarts[page].assign(kFreePageUnits / 64, 0);
            KE_vector<uint32_t>& heap = freeBlocks[length];
            heap.push_back(unit);
            std::push_heap(heap.begin(), heap.end(), std::greater<uint32_t>());
            freeStarts[page][at / 64] |= uint64_t(1) << (at % 64);
            freeBytes += length;
        });
    } catch (...) {
    }
}
