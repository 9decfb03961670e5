/*
 * Keeps pointers in an array that grows on insert and shrinks on removal. The list record comes
 * either from a pool in the calling thread's globals or straight from the allocator, each with its
 * own destroy function, while the item array is a separate block in both cases. Inserts and
 * removals also adjust the cursors linked in by running KEListEnum calls, so a callback may edit
 * the list it is walking.
 */
#include "support/KEList.h"

#include <cstring>

#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEThreadContext.h"

namespace {

constexpr int32_t kListsPerPoolBlock = 32;

// Reallocates the item array to `capacity`, backing off towards the count
// when memory is short.
void Grow(KEList* list) {
    // Doubles the array; after a failure it retries halfway between the count and the refused
    // size, and raises once even one spare slot is refused. With count and capacity at 100 the
    // attempts are 200, 150, 125, 112, 106, 103 and 101.
    int32_t capacity = list->capacity == 0 ? 1 : list->capacity * 2;
    for (;;) {
        const KEErrorCode code = KECatchRaise([&] {
            list->items = static_cast<void**>(KEMemReallocOrRaise(list->items, sizeof(void*) * size_t(capacity)));
        });
        if (!code) {
            list->capacity = capacity;
            return;
        }
        const int32_t floor = list->count == 0 ? 1 : list->count;
        if (capacity <= floor + 1) KERaiseFatal(code);
        const int32_t sum = list->count + capacity;
        capacity = sum < 4 ? 1 : sum / 2;
        if (capacity <= list->count) capacity = list->count + 1;
    }
}

void AllocItems(KEList* list, int32_t capacity) {
    // Capacity 0 allocates nothing and relies on the zeroed record for a null items pointer; the
    // first insert then grows the list to 1.
    if (capacity < 0) capacity = 0;
    list->capacity = capacity;
    if (capacity > 0) list->items = static_cast<void**>(KEMemAllocOrRaise(sizeof(void*) * size_t(capacity)));
}

}  // namespace

void KEContainersInit() noexcept {}

KEList* KEListNew(int32_t initialCapacity) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) KERaiseFatal(KE_ERR_GENERAL);
    KERuntimeSlice& slice = globals->runtime;
    if (!slice.listPool) slice.listPool = KEBlockPoolNew(sizeof(KEList), kListsPerPoolBlock, 0, 0, 0);
    auto* list = static_cast<KEList*>(KEBlockPoolAlloc(slice.listPool));
    *list = KEList{};
    // Counted before the item array is allocated, because KEListDestroy on the failure path takes
    // the count down again.
    ++slice.liveLists;
    const KEErrorCode code = KECatchRaise([&] { AllocItems(list, initialCapacity); });
    if (code) {
        KEListDestroy(list);
        KERaiseFatal(code);
    }
    return list;
}

// The list must come from KEListNew on this thread, since its record goes back to the calling
// thread's pool.
void KEListDestroy(KEList* list) noexcept {
    if (!list) return;
    KEMemFree(list->items);
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals || !globals->runtime.listPool) return;
    KERuntimeSlice& slice = globals->runtime;
    KEBlockPoolFree(slice.listPool, list);
    if (--slice.liveLists == 0) {
        KEBlockPoolDestroy(slice.listPool);
        slice.listPool = nullptr;
    }
}

KEList* KEListNewPlain(int32_t initialCapacity) {
    auto* list = static_cast<KEList*>(KEMemCallocOrRaise(1, sizeof(KEList)));
    const KEErrorCode code = KECatchRaise([&] { AllocItems(list, initialCapacity); });
    if (code) {
        KEMemFree(list);
        KERaiseFatal(code);
    }
    return list;
}

void KEListDestroyPlain(KEList* list) noexcept {
    if (!list) return;
    KEMemFree(list->items);
    KEMemFree(list);
}

void KEListPoolTerm() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return;
    KERuntimeSlice& slice = globals->runtime;
    // Lists still alive lose their records here, so pointers to them must not be used afterwards,
    // not even for KEListDestroy.
    if (slice.listPool && slice.liveLists > 0) KEBlockPoolDestroy(slice.listPool);
    slice.listPool = nullptr;
    slice.liveLists = 0;
}

int32_t KEListGetCount(const KEList* list) noexcept { return list ? list->count : 0; }

void* KEListGetItem(const KEList* list, int32_t index) noexcept {
    if (!list || index < 0 || index >= list->count) return nullptr;
    return list->items[index];
}

int32_t KEListIndexOf(const KEList* list, const void* item) noexcept {
    if (!list || !list->items) return -1;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i] == item) return i;
    return -1;
}

void KEListInsertAt(KEList* list, int32_t index, void* item) {
    // Out-of-range indexes are clamped, which is how kKEListAppend appends.
    if (index < 0) index = 0;
    if (index > list->count) index = list->count;
    if (list->count >= list->capacity) Grow(list);
    memmove(list->items + index + 1, list->items + index, sizeof(void*) * size_t(list->count - index));
    list->items[index] = item;
    ++list->count;
    // A cursor at 3 moves to 4 when something is inserted at 3, because its item moved too.
    for (KEListCursor* cursor = list->cursors; cursor; cursor = cursor->next)
        if (*cursor->index >= index) ++*cursor->index;
}

void KEListRemoveAt(KEList* list, int32_t index) {
    if (!list || index < 0 || index >= list->count) return;
    memmove(list->items + index, list->items + index + 1, sizeof(void*) * size_t(list->count - index - 1));
    --list->count;
    if (list->count == 0) {
        KEMemFree(list->items);
        list->items = nullptr;
        list->capacity = 0;
    } else if (list->count * 2 < list->capacity) {
        // Shrinks only when less than half full: at capacity 8 a count of 3 gives capacity 4, a
        // count of 4 changes nothing. If the shrink is refused, the larger array stays in use.
        const int32_t capacity = list->capacity / 2;
        if (void* shrunk = KEMemRealloc(list->items, sizeof(void*) * size_t(capacity))) {
            list->items = static_cast<void**>(shrunk);
            list->capacity = capacity;
        }
    }
    // Removing the current item at 2 moves the cursor to 1, and the enumeration's increment then
    // lands on the item that followed it.
    for (KEListCursor* cursor = list->cursors; cursor; cursor = cursor->next)
        if (*cursor->index >= index) --*cursor->index;
}

void* KEListEnum(KEList* list, KEListEnumProc proc, void* clientData) {
    if (!list) return nullptr;
    int32_t index = 0;
    KEListCursor cursor{&index, list->cursors};
    list->cursors = &cursor;
    struct Pop {
        KEList* list;
        KEListCursor* cursor;
        ~Pop() {
            // The cursor lives on KEListEnum's stack, so it must leave the chain before that
            // function returns. This reads the list once more, so the callback must not destroy
            // it.
            for (KEListCursor** link = &list->cursors; *link; link = &(*link)->next)
                if (*link == cursor) {
                    *link = cursor->next;
                    break;
                }
        }
    } pop{list, &cursor};
    for (; index < list->count; ++index) {
        if (!proc(list->items[index], clientData)) return KEListGetItem(list, index);
    }
    return nullptr;
}

void KEListInsertSorted(KEList* list, void* item, KEListCompareProc compare, void* clientData) {
    int32_t lo = 0;
    int32_t hi = list->count - 1;
    while (hi > lo) {
        const int32_t mid = (lo + hi) / 2;
        // Ties go right, so equal items keep their insertion order: 20 put into {10, 20, 20, 30}
        // lands at index 3.
        if (compare(item, list->items[mid], clientData) >= 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // The loop can end with one item not yet compared; this picks the side of it.
    if (lo < list->count && compare(item, list->items[lo], clientData) >= 0) ++lo;
    KEListInsertAt(list, lo, item);
}
