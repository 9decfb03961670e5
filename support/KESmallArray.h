// The compact twin of KEDynArray: 16-bit fields, and storage that never
// exceeds 0xffff bytes. A size above 0x10000 bytes raises
// KE_ERR_ARRAY_OVERFLOW; a size of exactly 0x10000 bytes raises
// KE_ERR_NO_MEMORY.
#pragma once

#include <cstdint>

#include "support/KEArrayHeaders.h"

struct KESmallArray {
    uint16_t elemSize;
    uint16_t count;
    uint16_t capacity;
    uint16_t growStep;
    void* data;  // capacity * elemSize bytes; storage never handed out is zero
};

using KESmallArrayEnumProc = int16_t (*)(void* element, void* clientData);

constexpr uint32_t kKESmallArrayMaxBytes = 0xffff;

// Capacity 32, growth step 1024; an element size of 0 raises
// KE_ERR_BAD_PARAMETER.
KESmallArray* KESmallArrayNew(uint16_t elemSize);
// initialCapacity or growStep of 0 or less selects 32 or 1024.
KESmallArray* KESmallArrayNewEx(uint16_t elemSize, int32_t unused, int32_t initialCapacity, int32_t growStep);
void KESmallArrayDestroy(KESmallArray* array) noexcept;

uint16_t KESmallArrayAppend(KESmallArray* array, const void* element);
// An empty array raises KE_ERR_BAD_PARAMETER.
uint16_t KESmallArrayAppendCopyOfLast(KESmallArray* array);
void KESmallArrayRemoveAt(KESmallArray* array, uint32_t index);
void KESmallArrayMove(KESmallArray* array, uint32_t from, uint32_t to);
void KESmallArrayTrim(KESmallArray* array);
int32_t KESmallArrayForEach(KESmallArray* array, KESmallArrayEnumProc proc, void* clientData);
// count = n, capacity = n (1 when n < 2).
void KESmallArraySetCount(KESmallArray* array, uint32_t n);
// Zero-fills the storage and sets the count to 0.
void KESmallArrayClear(KESmallArray* array) noexcept;
// elemSize * capacity + 24.
uint32_t KESmallArrayMemSize(const KESmallArray* array) noexcept;

inline void* KESmallArrayElement(const KESmallArray* array, uint32_t index) noexcept {
    return static_cast<char*>(array->data) + uint32_t(index) * array->elemSize;
}

// For structures built on small arrays: whether room for `count` elements
// can be made within the byte limit, and making it (growing by whole steps)
// without changing the count.
bool KESmallArrayCanHold(const KESmallArray* array, uint64_t count) noexcept;
void KESmallArrayReserve(KESmallArray* array, uint64_t count);
