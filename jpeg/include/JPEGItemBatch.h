// A batch of codec work items, one per lane, made together and destroyed
// on every way out.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"

namespace VXJPEG::Impl {

template <class Item>
struct JPEGItemBatch {
    Item** items = nullptr;
    uint32_t count = 0;

    explicit JPEGItemBatch(uint32_t n) {
        items = static_cast<Item**>(Allocate(sizeof(void*) * n, kAllocBuffer));
        try {
            for (; count < n; ++count) items[count] = new Item();
        } catch (...) {
            Destroy();
            throw;
        }
    }
    ~JPEGItemBatch() { Destroy(); }
    JPEGItemBatch(const JPEGItemBatch&) = delete;
    JPEGItemBatch& operator=(const JPEGItemBatch&) = delete;
    void Destroy() noexcept {
        if (!items) return;
        for (uint32_t i = 0; i < count; ++i) delete items[i];
        Release(items, kAllocBuffer);
        items = nullptr;
        count = 0;
    }
    Item& operator[](uint32_t i) { return *items[i]; }
};

}  // namespace VXJPEG::Impl
