/*
 * Keeps the growing array of symbol placements for a page. Append enlarges it in linear steps up
 * to a fixed ceiling, and Free empties it but leaves it ready for reuse.
 */
#include "jbig2/JBIG2SymbolInstances.h"

#include "support/KEMem.h"

namespace {
// More instances than a page of the largest size can have components.
constexpr uint64_t kMaxInstances = kJBIG2MaxBitmapPixels / 2 + 1;
}  // namespace

SymbolInstanceList::~SymbolInstanceList() { SymbolInstanceListFree(this); }

void SymbolInstanceListFree(SymbolInstanceList* list) noexcept {
    KEMemFree(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

JBIG2DecodeStatus SymbolInstanceListAppend(SymbolInstanceList* list, int32_t left, int32_t top, uint32_t symbol) {
    if (list->count == list->capacity) {
        // Added in 64 bits so the ceiling test cannot be fooled by wrapping; a full list of 1000
        // with growth 1000 asks for 2000.
        const uint64_t wanted = uint64_t(list->capacity) + (list->growth ? list->growth : 1000);
        if (wanted > kMaxInstances) return kJBIG2NoMemory;
        void* grown = KEMemRealloc(list->items, size_t(wanted) * sizeof(JBIG2SymbolInstance));
        if (!grown) return kJBIG2NoMemory;
        list->items = static_cast<JBIG2SymbolInstance*>(grown);
        list->capacity = uint32_t(wanted);
    }
    list->items[list->count++] = JBIG2SymbolInstance{left, top, symbol};
    return kJBIG2Ok;
}
