#include "cos/CacheFileMgr.h"

#include "support/KEExceptions.h"

uint32_t CacheFileMgr::RecordLength(uint32_t size) noexcept {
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
        if (sized != freeBlocks.end() && !sized->second.empty()) {
            const uint64_t offset = *sized->second.begin();
            sized->second.erase(sized->second.begin());
            if (sized->second.empty()) freeBlocks.erase(sized);
            freeBytes -= rounded;
            return offset;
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
    if (!IsRecordRange(offset, length)) return;
    // Without memory for the entry the space stays unused until the file
    // goes.
    try {
        KECatchRaise([&] {
            if (freeBlocks[length].insert(offset).second) freeBytes += length;
        });
    } catch (...) {
    }
}
