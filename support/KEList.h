// Growable list of pointers. Running enumerations register a cursor so that
// inserts and removals made while walking keep them on the same item.
#pragma once

#include <cstdint>

struct KEListCursor {
    int32_t* index;
    KEListCursor* next;
};

struct KEList {
    int32_t count;
    int32_t capacity;
    KEListCursor* cursors;
    void** items;
};

using KEListEnumProc = int16_t (*)(void* item, void* clientData);
using KEListCompareProc = int16_t (*)(void* a, void* b, void* clientData);
using KEListCancelProc = int32_t (*)(void* cancelData);

constexpr int32_t kKEListAppend = 0x7fffffff;

// Lists whose record comes from the calling thread's list pool.
KEList* KEListNew(int32_t initialCapacity);
void KEListDestroy(KEList* list) noexcept;
// Lists of process-wide structures: the record is allocated directly.
KEList* KEListNewPlain(int32_t initialCapacity);
void KEListDestroyPlain(KEList* list) noexcept;

int32_t KEListGetCount(const KEList* list) noexcept;
void* KEListGetItem(const KEList* list, int32_t index) noexcept;
int32_t KEListIndexOf(const KEList* list, const void* item) noexcept;
void KEListInsertAt(KEList* list, int32_t index, void* item);
void KEListRemoveAt(KEList* list, int32_t index);
void* KEListEnum(KEList* list, KEListEnumProc proc, void* clientData);
void KEListInsertSorted(KEList* list, void* item, KEListCompareProc compare, void* clientData);
void KEListSort(KEList* list, KEListCompareProc compare, void* clientData);
int32_t KEListSortCancellable(KEList* list, KEListCompareProc compare, KEListCancelProc cancelProc, void* cancelData,
                              void* clientData);
int32_t KEListInsertionSort(KEList* list, KEListCompareProc compare, void* clientData);
int32_t KEListInsertionSortEx(KEList* list, KEListCompareProc compare, KEListCancelProc cancelProc, void* cancelData,
                              void* clientData);

// Support-layer hooks.
void KEContainersInit() noexcept;
void KEListPoolTerm() noexcept;
