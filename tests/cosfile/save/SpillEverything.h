// Moves every unlocked object of a document into its cache file, as spill
// passes would under a budget too small for any of them.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/CosDoc.h"
#include "cos/CosSpill.h"
#include "cos/CosStorage.h"

namespace savetest {

// The number of objects moved.
inline uint32_t SpillEverything(_t_CosDoc* doc) {
    CosStorageManager& storage = *doc->storage;
    std::vector<CosObj> handles;
    for (uint32_t slot = 1; slot <= uint32_t(storage.indirect.highest); ++slot) {
        const RecyclableIndexedStorageEntry* entry = storage.indirect.Entry(slot);
        if (entry->State() == kCosSlotInMemory) handles.push_back(CosMakeDocHandle(true, doc->index, entry->Stamp(), slot));
    }
    for (uint32_t slot = 1; slot <= uint32_t(storage.direct.highest); ++slot) {
        const RecyclableIndexedStorageEntry* entry = storage.direct.Entry(slot);
        if (entry->State() == kCosSlotInMemory) handles.push_back(CosMakeDocHandle(false, doc->index, entry->Stamp(), slot));
    }
    uint32_t spilled = 0;
    for (const CosObj obj : handles) spilled += CosSpillObjectNow(obj) ? 1 : 0;
    return spilled;
}

}  // namespace savetest
