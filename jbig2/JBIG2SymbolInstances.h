// Where the symbols of a page occur: for each placed symbol its top-left
// corner on the page and its symbol index.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"

struct JBIG2SymbolInstance {
    int32_t left;     // S
    int32_t top;      // T
    uint32_t symbol;
};

struct SymbolInstanceList {
    JBIG2SymbolInstance* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint32_t growth = 1000;

    SymbolInstanceList() = default;
    ~SymbolInstanceList();
    SymbolInstanceList(const SymbolInstanceList&) = delete;
    SymbolInstanceList& operator=(const SymbolInstanceList&) = delete;
};

// 0, or kJBIG2NoMemory.
JBIG2DecodeStatus SymbolInstanceListAppend(SymbolInstanceList* list, int32_t left, int32_t top, uint32_t symbol);
void SymbolInstanceListFree(SymbolInstanceList* list) noexcept;
