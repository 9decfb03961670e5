/*
 * Manages a growable array of equal-sized elements whose count and capacity fit 16 bits. Appending
 * reserves room in whole growth steps, and removal gives back one step once enough is spare.
 * Growth goes through SetCapacity, which checks the byte limit and zeroes the added storage;
 * shrinking after a removal or by trimming uses TryShrink, which may fail quietly. Any of these
 * may move the storage, so element addresses do not outlast them.
 */
#include "support/KESmallArray.h"

#include <algorithm>
#include <cstring>

#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

char* Bytes(const KESmallArray* array) { return static_cast<char*>(array->data); }

// The storage limit, checked for every size the array takes.
void CheckBytes(uint64_t bytes) {
    if (bytes > 0x10000) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    if (bytes == 0x10000) KERaiseFatal(KE_ERR_NO_MEMORY);
}

void SetCapacity(KESmallArray* array, uint64_t capacity) {
    // The product is formed in 64 bits so that it cannot wrap before the check. With elements of
    // at least one byte, passing the check also proves that the capacity fits its 16-bit field.
    const uint64_t newBytes = capacity * array->elemSize;
    CheckBytes(newBytes);
    const uint32_t oldBytes = uint32_t(array->capacity) * array->elemSize;
    array->data = KEMemReallocOrRaise(array->data, size_t(newBytes));
    if (newBytes > oldBytes) memset(Bytes(array) + oldBytes, 0, size_t(newBytes - oldBytes));
    array->capacity = uint16_t(capacity);
}

void TryShrink(KESmallArray* array, uint32_t capacity) {
    // A failed shrink is harmless: the old storage and capacity stay in use.
    if (void* data = KEMemRealloc(array->data, size_t(capacity) * array->elemSize)) {
        array->data = data;
        array->capacity = uint16_t(capacity);
    }
}

// The capacity that holds `count` elements, reached by whole growth steps.
uint64_t GrownCapacity(const KESmallArray* array, uint64_t count) {
    const uint64_t step = array->growStep ? array->growStep : 1;
    // Needs a count above the capacity, or the unsigned difference wraps. From capacity 32 with
    // step 10, 33 elements give 42 and 43 give 52.
    return array->capacity + (count - array->capacity + step - 1) / step * step;
}

}  // namespace

KESmallArray* KESmallArrayNewEx(uint16_t elemSize, int32_t, int32_t initialCapacity, int32_t growStep) {
    if (elemSize == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint64_t capacity = uint64_t(initialCapacity > 0 ? initialCapacity : 32);
    // Checked before the header is taken, so a raise here leaves nothing to give back.
    CheckBytes(capacity * elemSize);
    const uint32_t step = uint32_t(growStep > 0 ? growStep : 1024);
    if (step > 0xffff) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    auto* array = KEArrayHeaderNew<KESmallArray>(KEArrayKind::Small);
    array->elemSize = elemSize;
    array->growStep = uint16_t(step);
    const KEErrorCode code = KECatchRaise([&] { SetCapacity(array, capacity); });
    if (code) {
        KESmallArrayDestroy(array);
        KERaiseFatal(code);
    }
    return array;
}

KESmallArray* KESmallArrayNew(uint16_t elemSize) { return KESmallArrayNewEx(elemSize, 0, 0, 0); }

void KESmallArrayDestroy(KESmallArray* array) noexcept {
    if (!array) return;
    KEMemFree(array->data);
    array->data = nullptr;
    KEArrayHeaderGive(KEArrayKind::Small, array);
}

bool KESmallArrayCanHold(const KESmallArray* array, uint64_t count) noexcept {
    if (count <= array->capacity) return true;
    // Judges the stepped capacity, not the bare count: 64-byte elements at capacity 32 with step
    // 1024 cannot take a 33rd, since 1056 * 64 exceeds the limit.
    return GrownCapacity(array, count) * array->elemSize <= kKESmallArrayMaxBytes;
}

void KESmallArrayReserve(KESmallArray* array, uint64_t count) {
    if (count > array->capacity) SetCapacity(array, GrownCapacity(array, count));
}

uint16_t KESmallArrayAppend(KESmallArray* array, const void* element) {
    const uint32_t index = array->count;
    if (index + 1 > array->capacity) {
        // An element inside this array's own storage would dangle once growth moves it, so its
        // offset is kept and the address rebuilt. Appending a copy of the last element relies on
        // this.
        if (element && element >= array->data && element < Bytes(array) + uint32_t(array->capacity) * array->elemSize) {
            const size_t offset = static_cast<const char*>(element) - Bytes(array);
            KESmallArrayReserve(array, index + 1);
            element = Bytes(array) + offset;
        } else {
            KESmallArrayReserve(array, index + 1);
        }
    }
    void* slot = KESmallArrayElement(array, index);
    if (element) {
        memmove(slot, element, array->elemSize);
    } else {
        // Needed even though new storage is zeroed, because removals leave old bytes behind the
        // count.
        memset(slot, 0, array->elemSize);
    }
    array->count = uint16_t(index + 1);
    return uint16_t(index);
}

uint16_t KESmallArrayAppendCopyOfLast(KESmallArray* array) {
    if (array->count == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return KESmallArrayAppend(array, KESmallArrayElement(array, array->count - 1u));
}

void KESmallArrayRemoveAt(KESmallArray* array, uint32_t index) {
    if (index >= array->count) return;
    char* slot = static_cast<char*>(KESmallArrayElement(array, index));
    memmove(slot, slot + array->elemSize, size_t(array->count - index - 1) * array->elemSize);
    --array->count;
    // With capacity 42 and step 10, falling to 31 elements shrinks the storage to 32. The strict
    // comparison leaves at least one free slot, so the next append does not grow it again.
    if (uint32_t(array->count) + array->growStep < array->capacity)
        TryShrink(array, uint32_t(array->capacity) - array->growStep);
}

void KESmallArrayMove(KESmallArray* array, uint32_t from, uint32_t to) {
    if (from >= array->count || to >= array->count || from == to) return;
    char* low = static_cast<char*>(KESmallArrayElement(array, std::min(from, to)));
    char* high = static_cast<char*>(KESmallArrayElement(array, std::max(from, to))) + array->elemSize;
    if (from < to) {
        // Rotating by one element shifts those between by one place and keeps their order: moving
        // 0 to 2 in A B C D gives B C A D, and moving 2 to 0 gives C A B D.
        std::rotate(low, low + array->elemSize, high);
    } else {
        std::rotate(low, high - array->elemSize, high);
    }
}

void KESmallArrayTrim(KESmallArray* array) {
    // An empty array keeps one slot, which avoids a reallocation to zero bytes.
    const uint32_t capacity = array->count > 0 ? array->count : 1;
    if (capacity < array->capacity) TryShrink(array, capacity);
}

int32_t KESmallArrayForEach(KESmallArray* array, KESmallArrayEnumProc proc, void* clientData) {
    // The count is read again on each pass, so a callback that changes it also changes where the
    // walk ends.
    for (uint32_t i = 0; i < array->count; ++i)
        if (proc(KESmallArrayElement(array, i), clientData) == 0) return 0;
    return 1;
}

void KESmallArraySetCount(KESmallArray* array, uint32_t n) {
    // Comes before the count is set, so a size that raises leaves the count unchanged.
    SetCapacity(array, n < 2 ? 1 : n);
    array->count = uint16_t(n);
}

void KESmallArrayClear(KESmallArray* array) noexcept {
    // Clears the full capacity, since removed elements may have left bytes past the count.
    memset(array->data, 0, size_t(array->capacity) * array->elemSize);
    array->count = 0;
}

uint32_t KESmallArrayMemSize(const KESmallArray* array) noexcept {
    return uint32_t(array->capacity) * array->elemSize + 24;
}
