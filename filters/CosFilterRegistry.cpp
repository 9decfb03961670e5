// The filter registry in the calling thread's globals.
#include "filters/CosFilterRegistry.h"

#include "support/KEExceptions.h"
#include "support/KEHashTable.h"
#include "support/KEThreadContext.h"

namespace {

// Maps filter atoms to their openers in a hash table held by the calling thread's globals, so a
// filter added on one thread is not found through another's table. The first add creates the table
// and removing the last name destroys it. registeredCount decides when that happens, so it has to
// change together with the table's entries.
constexpr uint16_t kBucketCount = 19;

// Consecutive atoms land in consecutive buckets: 437 % 19 = 0 and 438 % 19 = 1.
uint16_t HashAtom(const void* key, uint16_t, uint16_t bucketCount) {
    return uint16_t(*static_cast<const uint32_t*>(key) % bucketCount);
}

int16_t SameAtom(const void* key, const void* entryKey, uint16_t) {
    return *static_cast<const uint32_t*>(key) == *static_cast<const uint32_t*>(entryKey) ? 1 : 0;
}

// Null when the thread has no globals: adding then raises, while lookup, removal and shutdown
// treat it as an empty registry.
KEFilterSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->filters : nullptr;
}

}  // namespace

void CosFilterRegistryAdd(const CosFilterHandlerRec* record) {
    if (!record || uint32_t(record->name) == 0) KERaiseFatal(kCosErrFilterRecordBad);
    KEFilterSlice* slice = Slice();
    if (!slice) KERaiseFatal(KE_ERR_GENERAL);
    // The check above also uses the low 32 bits, so a name with only high bits set counts as atom
    // 0.
    const uint32_t key = uint32_t(record->name);
    if (!slice->registry) {
        slice->registry =
            KEHashTableNew(kBucketCount, sizeof(uint32_t), sizeof(CosFilterHandlerRec), HashAtom, SameAtom);
        slice->registeredCount = 0;
    } else if (KEHashTableLookup(slice->registry, &key)) {
        KERaiseFatal(kCosErrFilterNameTaken);
    }
    KEHashTableAdd(slice->registry, &key, record);
    ++slice->registeredCount;
}

// The result points at the stored record, so use it before that name is removed.
const CosFilterHandlerRec* CosFilterRegistryLookup(KEAtom name) {
    KEFilterSlice* slice = Slice();
    if (!slice || !slice->registry) return nullptr;
    const uint32_t key = name;
    return static_cast<const CosFilterHandlerRec*>(KEHashTableLookup(slice->registry, &key));
}

int32_t CosFilterRegistryRemove(KEAtom name) {
    KEFilterSlice* slice = Slice();
    if (!slice || !slice->registry || slice->registeredCount <= 0) return 0;
    const uint32_t key = name;
    if (!KEHashTableRemove(slice->registry, &key)) return 0;
    if (--slice->registeredCount == 0) {
        KEHashTableDestroy(slice->registry);
        slice->registry = nullptr;
    }
    return 1;
}

void CosFilterRegistryTerm() noexcept {
    KEFilterSlice* slice = Slice();
    if (!slice) return;
    KEHashTableDestroy(slice->registry);
    // Clearing the pointer lets a later add start a new table.
    slice->registry = nullptr;
    slice->registeredCount = 0;
}
