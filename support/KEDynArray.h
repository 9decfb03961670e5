// Growable arrays of fixed-size elements with 32-bit counts. The header
// comes from the calling thread's header pool; an array belongs to the thread
// that made it. Byte sizes are computed in 64 bits; a capacity that would not
// fit 32 bits raises KE_ERR_ARRAY_OVERFLOW, memory running out raises
// KE_ERR_NO_MEMORY.
#pragma once

#include <cstdint>

#include "support/KEArrayHeaders.h"

struct KEDynArray {
    uint32_t elemSize;
    uint32_t count;
    uint32_t capacity;
    uint32_t growStep;
    void* data;  // capacity * elemSize bytes; storage never handed out is zero
    // The rest of the 64-byte header belongs to structures that extend it.
};

using KEDynArrayEnumProc = int16_t (*)(void* element, void* clientData);

constexpr int32_t kKEDynArrayDefaultCapacity = 32;
constexpr int32_t kKEDynArrayDefaultGrowStep = 1024;

// Capacity 32, growth step 1024. An element size of 0 raises
// KE_ERR_BAD_PARAMETER.
KEDynArray* KEDynArrayNew(uint16_t elemSize);
// initialCapacity or growStep of 0 or less selects 32 or 1024.
KEDynArray* KEDynArrayNewEx(uint16_t elemSize, int32_t unused, int32_t initialCapacity, int32_t growStep);
// Null is ignored: frees the storage and returns the header to its pool.
void KEDynArrayDestroy(KEDynArray* array) noexcept;

// Copies one element (zeros for a null element) to the end, growing first
// when full; returns its index. The element may lie in the array itself.
uint32_t KEDynArrayAppend(KEDynArray* array, const void* element);
// Appends a pointer; the array's elements must be pointer-sized.
uint32_t KEDynArrayAppendPtr(KEDynArray* array, const void* pointer);
// Appends a copy of the last element; an empty array raises
// KE_ERR_BAD_PARAMETER.
uint32_t KEDynArrayAppendCopyOfLast(KEDynArray* array);
// count = capacity = n (storage for at least one element).
void KEArrayResize(KEDynArray* array, uint32_t n);
// Removes one element (an index past the end is ignored); the storage shrinks
// by one growth step when more than a step is unused.
void KEDynArrayRemoveAt(KEDynArray* array, uint32_t index);
// Moves one element to index `to`; the elements in between shift by one.
void KEDynArrayMove(KEDynArray* array, uint32_t from, uint32_t to);
// Shrinks the storage to the count (at least one element).
void KEDynArrayTrim(KEDynArray* array);
// Zero-fills the whole storage; the count stays.
void KEDynArrayZero(KEDynArray* array) noexcept;
// Calls proc for each element; 0 at the first call that returns 0, else 1.
int32_t KEDynArrayForEach(KEDynArray* array, KEDynArrayEnumProc proc, void* clientData);
// elemSize * capacity + 32 (saturating).
uint32_t KEDynArrayMemSize(const KEDynArray* array) noexcept;

// Address of element `index` (no bounds check).
inline void* KEDynArrayElement(const KEDynArray* array, uint32_t index) noexcept {
    return static_cast<char*>(array->data) + uint64_t(index) * array->elemSize;
}

// For structures built on the array: gives a header its first storage, and
// makes room for `count` elements (growing by whole steps) without changing
// the count.
void KEDynArrayInitStorage(KEDynArray* array, uint16_t elemSize, int32_t initialCapacity, int32_t growStep);
void KEDynArrayReserve(KEDynArray* array, uint64_t count);
