// Sorting a list's items: quicksort (optionally cancellable) and the
// insertion re-sort built on the sorted insert.
#include <utility>

#include "support/KEList.h"

namespace {

// Quicksort over a raw item array. Sort splits ranges through Partition, which polls the cancel
// procedure through Cancelled; equal items may change their relative order. The compare procedure
// must not insert into or remove from the list, because items points straight at its array.
struct Sorter {
    void** items;
    KEListCompareProc compare;
    void* clientData;
    KEListCancelProc cancelProc;
    void* cancelData;
    // Stays set once raised, so every Sort level still on the stack stops.
    bool cancelled = false;

    // True when the sort must stop.
    bool Cancelled() {
        if (cancelProc && cancelProc(cancelData) != 0) cancelled = true;
        return cancelled;
    }

    // Partitions items[lo..hi] around its middle item; returns the pivot's
    // final index, or -1 when cancelled.
    int32_t Partition(int32_t lo, int32_t hi) {
        // The middle item is parked at hi, outside both scans; on sorted input it splits the range
        // about evenly.
        std::swap(items[lo + (hi - lo + 1) / 2], items[hi]);
        void* pivot = items[hi];
        int32_t i = lo;
        int32_t j = hi - 1;
        for (;;) {
            // Both scans stop at items equal to the pivot, so four equal items split at index 1
            // instead of at an end.
            while (i <= j && compare(items[i], pivot, clientData) < 0) {
                ++i;
                if (Cancelled()) return -1;
            }
            while (j >= i && compare(items[j], pivot, clientData) > 0) {
                --j;
                if (Cancelled()) return -1;
            }
            if (i >= j) break;
            std::swap(items[i], items[j]);
            ++i;
            --j;
        }
        std::swap(items[i], items[hi]);
        return i;
    }

    void Sort(int32_t lo, int32_t hi) {
        while (hi - lo >= 1 && !cancelled) {
            const int32_t p = Partition(lo, hi);
            if (p < 0) return;
            // Recursing into the smaller part and looping on the larger one bounds the depth at
            // about log2(n), some 20 levels for a million items.
            if (p - lo < hi - p) {
                Sort(lo, p - 1);
                lo = p + 1;
            } else {
                Sort(p + 1, hi);
                hi = p - 1;
            }
        }
    }
};

int32_t InsertionSort(KEList* list, KEListCompareProc compare, KEListCancelProc cancelProc, void* cancelData,
                      void* clientData) {
    const int32_t count = list->count;
    if (count < 2) return 1;
    for (int32_t k = 1; k < count; ++k) {
        void* item = list->items[k];
        // The shortened count presents items 0 to k-1 as a sorted list, and the insert reuses slot
        // k, so the array need not grow. {3, 1, 2} becomes {1, 3, 2}, then {1, 2, 3}.
        list->count = k;
        KEListInsertSorted(list, item, compare, clientData);
        if (cancelProc && cancelProc(cancelData) != 0) {
            // Brings the unsorted tail back into the list; items 0 to k are in order by now.
            list->count = count;
            return 0;
        }
    }
    list->count = count;
    return 1;
}

}  // namespace

void KEListSort(KEList* list, KEListCompareProc compare, void* clientData) {
    KEListSortCancellable(list, compare, nullptr, nullptr, clientData);
}

int32_t KEListSortCancellable(KEList* list, KEListCompareProc compare, KEListCancelProc cancelProc, void* cancelData,
                              void* clientData) {
    if (!list || list->count < 2) return 1;
    Sorter sorter{list->items, compare, clientData, cancelProc, cancelData};
    sorter.Sort(0, list->count - 1);
    return sorter.cancelled ? 0 : 1;
}

int32_t KEListInsertionSort(KEList* list, KEListCompareProc compare, void* clientData) {
    return list ? InsertionSort(list, compare, nullptr, nullptr, clientData) : 1;
}

int32_t KEListInsertionSortEx(KEList* list, KEListCompareProc compare, KEListCancelProc cancelProc, void* cancelData,
                              void* clientData) {
    // A null list counts as sorted.
    return list ? InsertionSort(list, compare, cancelProc, cancelData, clientData) : 1;
}
