/*
 * Keeps fixed-size records behind a dynamic array of pointers. Appending takes a record from the
 * array's pool or the allocator, stores its address, then zeroes it and copies the caller's bytes
 * in. The first append settles which source serves the array; giving records back follows the pool
 * pointer, so the two sources must not mix within one array.
 */
#include "support/KERecArray.h"

#include <cstring>

#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Compared with the rounded size: 96 bytes are pooled, while 97 round up to 104 and are not.
constexpr int32_t kMaxPooledRecord = 100;
constexpr int32_t kDefaultBlockBytes = 1024;

void* TakeRecord(KERecArray* array) {
    // A refusal is remembered because a pool made later would be given records that came from the
    // allocator.
    if (!array->pool && !array->poolRefused && array->recordSize <= kMaxPooledRecord) {
        if (KECatchRaise([&] { array->pool = KEBlockPoolNew(array->recordSize, array->recordsPerBlock, 0, 0, 0); }))
            array->poolRefused = 1;
    }
    if (array->pool) return KEBlockPoolAlloc(array->pool);
    return KEMemAllocOrRaise(size_t(array->recordSize));
}

void GiveRecord(KERecArray* array, void* record) noexcept {
    if (!record) return;
    if (array->pool) {
        KEBlockPoolFree(array->pool, record);
    } else {
        KEMemFree(record);
    }
}

}  // namespace

KERecArray* KERecArrayNew(int32_t recordSize, int32_t bytesPerBlock) {
    if (recordSize < 1 || recordSize > 0x7ffffff8) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The limit above keeps this sum within int32_t. A size of 13 becomes 16, or 64 records per
    // default block.
    const int32_t rounded = (recordSize + 7) & ~7;
    auto* array = KEArrayHeaderNew<KERecArray>(KEArrayKind::Dynamic);
    array->recordSize = rounded;
    array->givenSize = recordSize;
    array->recordsPerBlock = (bytesPerBlock > 0 ? bytesPerBlock : kDefaultBlockBytes) / rounded;
    const KEErrorCode code = KECatchRaise([&] {
        KEDynArrayInitStorage(array, sizeof(void*), kKEDynArrayDefaultCapacity, kKEDynArrayDefaultGrowStep);
    });
    if (code) {
        KEDynArrayDestroy(array);
        KERaiseFatal(code);
    }
    return array;
}

int32_t KERecArrayAppend(KERecArray* array, const void* record) {
    void* taken = TakeRecord(array);
    const KEErrorCode code = KECatchRaise([&] { KEDynArrayAppend(array, &taken); });
    if (code) {
        GiveRecord(array, taken);
        KERaiseFatal(code);
    }
    // Covers the rounding too: 3 bytes beyond a 13-byte record.
    memset(taken, 0, size_t(array->recordSize));
    if (record) memcpy(taken, record, size_t(array->givenSize));
    return int32_t(array->count - 1);
}

void KERecArrayRemoveAt(KERecArray* array, uint32_t index) {
    if (index >= array->count) return;
    GiveRecord(array, KERecArrayGet(array, index));
    KEDynArrayRemoveAt(array, index);
}

void KERecArrayDestroy(KERecArray* array) noexcept {
    if (!array) return;
    if (array->pool) {
        KEBlockPoolDestroy(array->pool);
    } else {
        for (uint32_t i = 0; i < array->count; ++i) KEMemFree(KERecArrayGet(array, i));
    }
    KEDynArrayDestroy(array);
}
