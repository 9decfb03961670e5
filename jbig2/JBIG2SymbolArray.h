// Arrays of symbol bitmaps: the symbols a dictionary exports, the list of
// arrays a dictionary or a text region takes its input symbols from, and the
// list of custom Huffman tables a segment refers to.
#pragma once

#include <cstdint>
#include <vector>

#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2Huffman.h"

// Most new symbols one dictionary may declare. Real dictionaries hold a few
// thousand; the cap keeps a few header bytes from asking for millions of
// bitmaps that the arithmetic decoder would produce from almost no data.
constexpr uint32_t kJBIG2MaxSymbols = uint32_t(1) << 18;

// Symbols in index order. Entries from firstOwned on belong to the array and
// are freed with it; those before it belong to other dictionaries.
struct JBIG2SymbolArray {
    uint32_t capacity = 0;
    uint32_t firstOwned = 0;
    std::vector<JBIG2Bitmap*> symbols;

    JBIG2SymbolArray() = default;
    explicit JBIG2SymbolArray(uint32_t cap) : capacity(cap) {}
    ~JBIG2SymbolArray();
    JBIG2SymbolArray(const JBIG2SymbolArray&) = delete;
    JBIG2SymbolArray& operator=(const JBIG2SymbolArray&) = delete;

    uint32_t Count() const { return uint32_t(symbols.size()); }
    // Appends a symbol of another array: 0, or 9 when the array is full.
    // Borrowed symbols must all come before the owned ones.
    JBIG2DecodeStatus AppendBorrowed(JBIG2Bitmap* symbol);
    // Appends a symbol the array takes over (it is freed here on failure):
    // 0, or 9 when the array is full.
    JBIG2DecodeStatus AppendOwned(JBIG2Bitmap* symbol);
    // Takes entry i out of the array, which no longer frees it.
    JBIG2Bitmap* Release(uint32_t i);
};

// The input symbols of a dictionary or text region: index i addresses the
// arrays in list order.
struct JBIG2SymbolArrayList {
    std::vector<const JBIG2SymbolArray*> arrays;

    // Sum of the arrays' current counts.
    uint64_t Total() const;
    // Symbol i, or null when i is beyond the symbols held.
    JBIG2Bitmap* SymbolAt(uint64_t i) const;
};

// Custom Huffman tables of referred-to table segments, in reference order.
struct JBIG2TableList {
    std::vector<const JBIG2HuffmanTable*> tables;
};
