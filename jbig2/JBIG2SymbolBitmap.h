// The symbol coder's working shapes: byte grids, a growable list of points
// and the one-byte-per-pixel symbol bitmap with the outline operations done
// on a symbol cut from a page (hole count, contour smoothing, far marks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "jbig2/JBIG2Common.h"

// Cell values of a symbol: a far white cell has no black cell near it.
constexpr uint8_t kJBIG2CellWhite = 0;
constexpr uint8_t kJBIG2CellBlack = 1;
constexpr uint8_t kJBIG2CellFarWhite = 2;

// Largest symbol side that takes part in matching; larger symbols are used once.
constexpr uint32_t kJBIG2MatchMaxSide = 99;
// Side of the scratch grids: a matching symbol plus its borders and margins.
constexpr uint32_t kJBIG2ScratchSide = 104;
// Most points a list holds (2 GB of points would be 64 times the largest page).
constexpr uint32_t kJBIG2MaxPoints = uint32_t(1) << 26;

// A grid of byte cells, rows of width cells without gaps.
struct JBIG2ByteGrid {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* cells = nullptr;

    JBIG2ByteGrid() = default;
    ~JBIG2ByteGrid();
    JBIG2ByteGrid(const JBIG2ByteGrid&) = delete;
    JBIG2ByteGrid& operator=(const JBIG2ByteGrid&) = delete;

    uint8_t* Row(uint32_t r) { return cells + size_t(r) * width; }
    const uint8_t* Row(uint32_t r) const { return cells + size_t(r) * width; }
    uint8_t& At(uint32_t r, uint32_t c) { return cells[size_t(r) * width + c]; }
    uint8_t At(uint32_t r, uint32_t c) const { return cells[size_t(r) * width + c]; }
};

// Sizes the grid to width x height, every cell 0. 0, or kJBIG2NoMemory.
JBIG2DecodeStatus JBIG2ByteGridCreate(JBIG2ByteGrid* grid, uint32_t width, uint32_t height);
void JBIG2ByteGridFree(JBIG2ByteGrid* grid) noexcept;
// Sets the top-left width x height cells to 0.
void JBIG2ByteGridClear(JBIG2ByteGrid* grid, uint32_t width, uint32_t height);
// Makes grid a copy of source (size and cells). 0, or kJBIG2NoMemory.
JBIG2DecodeStatus JBIG2ByteGridAssign(JBIG2ByteGrid* grid, const JBIG2ByteGrid* source);

struct JBIG2Point {
    int32_t row;
    int32_t column;
};

// A growable array of points; it doubles when full (1000 entries the first
// time) and, when the doubled block cannot be had, tries 1000 more once.
struct JBIG2PointList {
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint32_t firstGrowth = 1000;
    JBIG2Point* points = nullptr;

    JBIG2PointList() = default;
    ~JBIG2PointList();
    JBIG2PointList(const JBIG2PointList&) = delete;
    JBIG2PointList& operator=(const JBIG2PointList&) = delete;
};

// 0, or kJBIG2NoMemory when the list cannot grow (or would pass kJBIG2MaxPoints).
JBIG2DecodeStatus JBIG2PointListPush(JBIG2PointList* list, int32_t row, int32_t column);
void JBIG2PointListFree(JBIG2PointList* list) noexcept;

// The grids and the point list every candidate symbol works in, made once
// per page so nothing is allocated per symbol or per comparison.
struct JBIG2SymbolScratch {
    JBIG2ByteGrid work;        // bordered copy of a symbol
    JBIG2ByteGrid visited;
    JBIG2ByteGrid candidate;   // a candidate prepared for matching
    JBIG2ByteGrid stored;      // a stored symbol prepared for matching
    JBIG2ByteGrid difference;
    JBIG2PointList points;
};

// 0, or kJBIG2NoMemory.
JBIG2DecodeStatus JBIG2SymbolScratchCreate(JBIG2SymbolScratch* scratch);

// A candidate or stored symbol: one byte per pixel (kJBIG2Cell*), and the
// number of pixels of the component it was cut from.
struct SymbolBitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* cells = nullptr;
    uint32_t blackCount = 0;

    SymbolBitmap() = default;
    ~SymbolBitmap();
    SymbolBitmap(const SymbolBitmap&) = delete;
    SymbolBitmap& operator=(const SymbolBitmap&) = delete;

    uint8_t* Row(uint32_t r) { return cells + size_t(r) * width; }
    const uint8_t* Row(uint32_t r) const { return cells + size_t(r) * width; }
    // The cell at (r, c); cells outside the symbol are white.
    uint8_t Cell(int64_t r, int64_t c) const {
        if (r < 0 || c < 0 || r >= int64_t(height) || c >= int64_t(width)) return kJBIG2CellWhite;
        return cells[size_t(r) * width + size_t(c)];
    }
    bool Black(int64_t r, int64_t c) const { return Cell(r, c) == kJBIG2CellBlack; }

    // The number of enclosed white regions of more than 2 cells (8-connected
    // black, 4-connected white). Needs both sides at most kJBIG2MatchMaxSide.
    // 0, kJBIG2NoMemory, or kJBIG2BadParams for a symbol too large for the grids.
    JBIG2DecodeStatus CountHoles(JBIG2SymbolScratch* scratch, uint32_t* holes) const;
    // Fills one-pixel notches of the outer contour and cuts one-pixel bumps
    // into the holes; only for symbols above 7 pixels each way and at most
    // kJBIG2MatchMaxSide. 0, kJBIG2NoMemory or kJBIG2BadParams.
    JBIG2DecodeStatus SmoothContours(JBIG2SymbolScratch* scratch, bool hasHoles);
    // Marks every white cell without a black cell in the 5 x 5 square around
    // it (corners excepted) far white.
    void SetFarMarks();
};

// Sizes the symbol to width x height, all white, black count 0; frees what
// it held. 0, or kJBIG2NoMemory (also above kJBIG2MaxBitmapPixels).
JBIG2DecodeStatus SymbolBitmapCreate(SymbolBitmap* symbol, uint32_t width, uint32_t height);
void SymbolBitmapFree(SymbolBitmap* symbol) noexcept;
// Whether the 5 x 5 square around (r, c), corners excepted, holds a black cell.
bool SymbolBitmapBlackNear(const SymbolBitmap* symbol, int64_t r, int64_t c);
