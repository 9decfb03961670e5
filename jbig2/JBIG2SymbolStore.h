// The encoder's symbol store: every symbol of the pages coded so far, by
// symbol index, with the symbols that take part in matching also kept in
// buckets addressed by hole count, height and width. A candidate is matched
// against the stored symbols of its hole count within two pixels of its size.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"
#include "jbig2/JBIG2MatchParams.h"
#include "jbig2/JBIG2SymbolBitmap.h"

constexpr uint32_t kJBIG2BucketHoles = 8;   // hole counts 0..7
constexpr uint32_t kJBIG2BucketSides = 100; // heights and widths 0..99
// Most stored symbols a candidate is compared with, newest first: a page of
// very many symbols of one size that never match would otherwise cost the
// square of their number.
constexpr uint32_t kJBIG2MaxComparisons = 4000;

// One stored symbol.
struct SymbolNode {
    SymbolNode* next = nullptr;          // in its bucket
    SymbolBitmap* symbol = nullptr;      // owned
    uint32_t samples = 1;                // 1 when added, +1 per match
    JBIG2ByteGrid* votes = nullptr;      // (width + 4) x (height + 4) counters; matching symbols only
    uint32_t index = 0;                  // position in the item array
    int32_t matching = 0;                // 1: matched against and kept after the page
};

struct JBIG2EncSymDict {
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint32_t growth = 500;
    SymbolNode** items = nullptr;
    // [holes][height][width] heads of singly linked lists, newest first;
    // allocated with the first matching symbol.
    SymbolNode** buckets = nullptr;

    JBIG2EncSymDict() = default;
    ~JBIG2EncSymDict();
    JBIG2EncSymDict(const JBIG2EncSymDict&) = delete;
    JBIG2EncSymDict& operator=(const JBIG2EncSymDict&) = delete;

    SymbolNode*& Bucket(uint32_t holes, uint32_t height, uint32_t width) {
        return buckets[(size_t(holes) * kJBIG2BucketSides + height) * kJBIG2BucketSides + width];
    }

    // Adds a symbol and returns its index through index. Takes ownership of
    // symbol (freed here on failure). A matching symbol needs both sides at
    // most kJBIG2MatchMaxSide and holes at most 7 (else kJBIG2BadParams).
    // 0, kJBIG2NoMemory or kJBIG2BadParams.
    JBIG2DecodeStatus AddSymbol(SymbolBitmap* symbol, uint32_t holes, bool matching, uint32_t* index);
    // Looks for a stored symbol close enough to stand for candidate (its far
    // marks set). True with the index and the alignment: candidate cell
    // (r, c) lies on stored cell (r + dy - 1, c + dx - 1). Never matches in
    // lossless mode; gives up after kJBIG2MaxComparisons stored symbols
    // that pass the black-count test.
    bool FindMatch(const SymbolBitmap* candidate, uint32_t holes, const JBIG2MatchParams& params,
                   JBIG2SymbolScratch* scratch, uint32_t* index, int32_t* dy, int32_t* dx);
    // Lets a matched candidate vote on the pixels of stored symbol index.
    void MergeMatch(uint32_t index, const SymbolBitmap* candidate, int32_t dy, int32_t dx);
    // Orders the symbols from first on by height, then width, renumbers
    // them, and returns the map from old index - first to new index
    // (KEMemFree it), or null when memory is short. With no symbol from
    // first on, returns a one-entry block.
    uint32_t* SortNewSymbols(uint32_t first);
    // Frees the symbols from first on that do not take part in matching;
    // their item slots become null.
    void ReleasePageSymbols(uint32_t first);
    // Unlinks and frees the node with the given index from bucket (holes,
    // height, width). 0, or kJBIG2BadParams when no node there has it.
    JBIG2DecodeStatus RemoveSymbol(uint32_t holes, uint32_t height, uint32_t width, uint32_t index);
    // Frees every symbol and the buckets; count 0.
    void Clear();
};

// The alignment test of a candidate grid and a stored grid (both prepared
// for matching), for a candidate of hc x wc and a stored symbol of hs x ws.
bool JBIG2MatchAlign(JBIG2SymbolScratch* scratch, uint32_t hc, uint32_t wc, uint32_t hs, uint32_t ws,
                     const JBIG2MatchParams::Limits& limits, int32_t* dy, int32_t* dx);
