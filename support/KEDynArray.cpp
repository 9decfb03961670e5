/*
 * Keeps elements of equal size in one contiguous block that can move whenever its capacity
 * changes. Creation takes a pooled header and gives it zeroed storage; appending then reserves
 * room in whole growth steps, while removing and trimming hand memory back. Growth goes through
 * SetCapacity, which raises on failure, and those two shrink through TryShrink, which does not;
 * KEArrayResize uses SetCapacity in both directions. Element addresses must be taken again after
 * any call that may change the capacity.
 */
#include "support/KEDynArray.h"

#include <algorithm>
#include <cstring>

#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

char* Bytes(const KEDynArray* array) { return static_cast<char*>(array->data); }

uint64_t ByteSize(const KEDynArray* array, uint64_t elements) { return elements * array->elemSize; }

// Reallocates the storage to `capacity` elements, zero-filling what is new.
void SetCapacity(KEDynArray* array, uint64_t capacity) {
    const uint64_t oldBytes = ByteSize(array, array->capacity);
    const uint64_t newBytes = ByteSize(array, capacity);
    // The header fields change only after this call has succeeded, so a raise leaves the old
    // capacity in place.
    array->data = KEMemReallocOrRaise(array->data, size_t(newBytes));
    if (newBytes > oldBytes) memset(Bytes(array) + oldBytes, 0, size_t(newBytes - oldBytes));
    array->capacity = uint32_t(capacity);
}

// Shrinking is an economy: when the allocator refuses, the old storage stays.
void TryShrink(KEDynArray* array, uint32_t capacity) {
    if (void* data = KEMemRealloc(array->data, size_t(ByteSize(array, capacity)))) {
        array->data = data;
        array->capacity = capacity;
    }
}

// The whole capacity counts, not just the elements in use. Comparing with the start first keeps
// the subtraction from wrapping round.
bool Inside(const KEDynArray* array, const void* p) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(array->data);
    return address >= start && address - start < ByteSize(array, array->capacity);
}

}  // namespace

void KEDynArrayInitStorage(KEDynArray* array, uint16_t elemSize, int32_t initialCapacity, int32_t growStep) {
    if (elemSize == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    array->elemSize = elemSize;
    array->count = 0;
    array->growStep = uint32_t(growStep > 0 ? growStep : kKEDynArrayDefaultGrowStep);
    const uint32_t capacity = uint32_t(initialCapacity > 0 ? initialCapacity : kKEDynArrayDefaultCapacity);
    // Widening before the multiplication matters, since a 32-bit product could wrap and allocate
    // too little.
    const uint64_t bytes = uint64_t(capacity) * elemSize;
    array->data = KEMemAllocOrRaise(size_t(bytes));
    memset(array->data, 0, size_t(bytes));
    array->capacity = capacity;
}

KEDynArray* KEDynArrayNewEx(uint16_t elemSize, int32_t, int32_t initialCapacity, int32_t growStep) {
    if (elemSize == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    auto* array = KEArrayHeaderNew<KEDynArray>(KEArrayKind::Dynamic);
    // The raise is caught here so that the header goes back to its pool before the same code is
    // raised again.
    const KEErrorCode code = KECatchRaise([&] { KEDynArrayInitStorage(array, elemSize, initialCapacity, growStep); });
    if (code) {
        KEDynArrayDestroy(array);
        KERaiseFatal(code);
    }
    return array;
}

KEDynArray* KEDynArrayNew(uint16_t elemSize) { return KEDynArrayNewEx(elemSize, 0, 0, 0); }

void KEDynArrayDestroy(KEDynArray* array) noexcept {
    if (!array) return;
    KEMemFree(array->data);
    array->data = nullptr;
    KEArrayHeaderGive(KEArrayKind::Dynamic, array);
}

void KEDynArrayReserve(KEDynArray* array, uint64_t count) {
    if (count <= array->capacity) return;
    const uint64_t step = array->growStep ? array->growStep : 1;
    // Rounds the shortfall up to whole steps: with capacity 32 and step 1024, a count of 33 gives
    // (1 + 1023) / 1024 = 1 step and a capacity of 1056. A step of 0 counts as 1, which keeps the
    // division defined.
    const uint64_t steps = (count - array->capacity + step - 1) / step;
    const uint64_t capacity = array->capacity + steps * step;
    if (capacity > UINT32_MAX) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    SetCapacity(array, capacity);
}

uint32_t KEDynArrayAppend(KEDynArray* array, const void* element) {
    const uint32_t index = array->count;
    if (uint64_t(index) + 1 > array->capacity) {
        // Growing moves the storage: an element taken from the array itself
        // is found again by its offset.
        if (element && Inside(array, element)) {
            const uintptr_t offset = reinterpret_cast<uintptr_t>(element) - reinterpret_cast<uintptr_t>(array->data);
            KEDynArrayReserve(array, uint64_t(index) + 1);
            element = Bytes(array) + offset;
        } else {
            KEDynArrayReserve(array, uint64_t(index) + 1);
        }
    }
    void* slot = KEDynArrayElement(array, index);
    if (element) {
        memmove(slot, element, array->elemSize);
    } else {
        // A slot vacated by an earlier removal still holds old bytes, so it has to be cleared
        // here.
        memset(slot, 0, array->elemSize);
    }
    array->count = index + 1;
    return index;
}

uint32_t KEDynArrayAppendPtr(KEDynArray* array, const void* pointer) {
    if (array->elemSize != sizeof(void*)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Passing the address of the parameter stores the pointer value itself, not the data it points
    // to.
    return KEDynArrayAppend(array, &pointer);
}

uint32_t KEDynArrayAppendCopyOfLast(KEDynArray* array) {
    if (array->count == 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return KEDynArrayAppend(array, KEDynArrayElement(array, array->count - 1));
}

void KEArrayResize(KEDynArray* array, uint32_t n) {
    // Elements past n are cut off. When growing, slots between the old count and the old capacity
    // keep whatever bytes they had.
    SetCapacity(array, n > 0 ? n : 1);
    array->count = n;
}

void KEDynArrayRemoveAt(KEDynArray* array, uint32_t index) {
    if (index >= array->count) return;
    char* slot = static_cast<char*>(KEDynArrayElement(array, index));
    memmove(slot, slot + array->elemSize, size_t(ByteSize(array, array->count - index - 1)));
    --array->count;
    // With step 1024 and capacity 1056, the removal that leaves 31 elements shrinks the storage to
    // 32. At 32 left, 32 + 1024 is not below 1056 and nothing happens.
    if (uint64_t(array->count) + array->growStep < array->capacity)
        TryShrink(array, array->capacity - array->growStep);
}

void KEDynArrayMove(KEDynArray* array, uint32_t from, uint32_t to) {
    if (from >= array->count || to >= array->count || from == to) return;
    char* low = static_cast<char*>(KEDynArrayElement(array, std::min(from, to)));
    char* high = static_cast<char*>(KEDynArrayElement(array, std::max(from, to))) + array->elemSize;
    if (from < to) {
        // Rotating bytes by one element size shifts the range: with A B C D, moving 0 to 2 gives B
        // C A D, and the other branch, moving 2 to 0, gives C A B D.
        std::rotate(low, low + array->elemSize, high);
    } else {
        std::rotate(low, high - array->elemSize, high);
    }
}

void KEDynArrayTrim(KEDynArray* array) {
    const uint32_t capacity = array->count > 0 ? array->count : 1;
    if (capacity < array->capacity) TryShrink(array, capacity);
}

void KEDynArrayZero(KEDynArray* array) noexcept { memset(array->data, 0, size_t(ByteSize(array, array->capacity))); }

int32_t KEDynArrayForEach(KEDynArray* array, KEDynArrayEnumProc proc, void* clientData) {
    // The count and the address are read afresh on each pass, so proc may append, and the new
    // elements are visited too.
    for (uint32_t i = 0; i < array->count; ++i)
        if (proc(KEDynArrayElement(array, i), clientData) == 0) return 0;
    return 1;
}

uint32_t KEDynArrayMemSize(const KEDynArray* array) noexcept {
    const uint64_t size = ByteSize(array, array->capacity) + 32;
    return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}
