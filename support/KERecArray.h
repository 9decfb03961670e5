// Record arrays: a KEDynArray of pointers to fixed-size records. Records of
// up to 100 bytes come from a block pool of the array's own, larger ones from
// the library allocator.
#pragma once

#include <cstdint>

#include "support/KEDynArray.h"

struct KEBlockPool;

struct KERecArray : KEDynArray {
    int32_t recordSize;       // the requested size rounded up to a multiple of 8
    int32_t recordsPerBlock;  // of the record pool
    KEBlockPool* pool;        // made by the first append of a small record
    int32_t givenSize;        // bytes copied from a caller's record
    uint8_t poolRefused;      // the pool could not be made: records come from the allocator
};

// bytesPerBlock of 0 or less means 1024 bytes per pool block. A record size
// below 1 raises KE_ERR_BAD_PARAMETER.
KERecArray* KERecArrayNew(int32_t recordSize, int32_t bytesPerBlock);
// Appends a copy of `record` (recordSize bytes as given to KERecArrayNew;
// zeros for null) and returns its index.
int32_t KERecArrayAppend(KERecArray* array, const void* record);
// Address of record `index`, null past the end.
inline void* KERecArrayGet(const KERecArray* array, uint32_t index) noexcept {
    if (index >= array->count) return nullptr;
    return static_cast<void**>(array->data)[index];
}
// Removes record `index` (an index past the end is ignored) and releases it.
void KERecArrayRemoveAt(KERecArray* array, uint32_t index);
// Null is ignored; releases every record and the array.
void KERecArrayDestroy(KERecArray* array) noexcept;
