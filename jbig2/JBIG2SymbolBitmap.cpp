/*
 * Manages the byte grids, point list and symbol cells, and cleans up or measures the outline of
 * one symbol at a time. Outline work happens on a copy with a white frame in the scratch grids:
 * white regions are found by flood fill, contours are traced into the shared point list, and the
 * list then drives the smoothing. The scratch must have been created first, and since its grids
 * and list are reused, each call overwrites what the one before left there. Smoothing writes back
 * plain black and white, so far marks have to be set after it.
 */
#include "jbig2/JBIG2SymbolBitmap.h"

#include <cstring>

#include "support/KEMem.h"

// ---- Grids and point lists ----

JBIG2ByteGrid::~JBIG2ByteGrid() { JBIG2ByteGridFree(this); }

void JBIG2ByteGridFree(JBIG2ByteGrid* grid) noexcept {
    KEMemFree(grid->cells);
    grid->cells = nullptr;
    grid->width = grid->height = 0;
}

// The old cells are freed before anything is checked, so after a failure the grid is empty with
// both sides 0. A size of 0 succeeds with cells left null.
JBIG2DecodeStatus JBIG2ByteGridCreate(JBIG2ByteGrid* grid, uint32_t width, uint32_t height) {
    JBIG2ByteGridFree(grid);
    const uint64_t size = uint64_t(width) * height;
    if (size > kJBIG2MaxBitmapPixels) return kJBIG2NoMemory;
    if (size) {
        grid->cells = static_cast<uint8_t*>(KEMemCalloc(uint32_t(size), 1));
        if (!grid->cells) return kJBIG2NoMemory;
    }
    grid->width = width;
    grid->height = height;
    return kJBIG2Ok;
}

// Clears part of each row but steps by the grid's own width, so cells right of the given width
// keep their values. Sizes beyond the grid are cut to it.
void JBIG2ByteGridClear(JBIG2ByteGrid* grid, uint32_t width, uint32_t height) {
    if (width > grid->width) width = grid->width;
    if (height > grid->height) height = grid->height;
    for (uint32_t r = 0; r < height; ++r) std::memset(grid->Row(r), 0, width);
}

JBIG2DecodeStatus JBIG2ByteGridAssign(JBIG2ByteGrid* grid, const JBIG2ByteGrid* source) {
    // Create frees the target first, so copying a grid onto itself would lose the cells before
    // they are read.
    if (grid == source) return kJBIG2Ok;
    const JBIG2DecodeStatus status = JBIG2ByteGridCreate(grid, source->width, source->height);
    if (status != kJBIG2Ok) return status;
    if (grid->cells && source->cells) std::memcpy(grid->cells, source->cells, size_t(source->width) * source->height);
    return kJBIG2Ok;
}

JBIG2PointList::~JBIG2PointList() { JBIG2PointListFree(this); }

void JBIG2PointListFree(JBIG2PointList* list) noexcept {
    KEMemFree(list->points);
    list->points = nullptr;
    list->count = list->capacity = 0;
}

// Amortised append: capacity runs 1000, 2000, 4000 and so on, up to kJBIG2MaxPoints. Growing may
// move the block, so a pointer into points must not be kept across a call.
JBIG2DecodeStatus JBIG2PointListPush(JBIG2PointList* list, int32_t row, int32_t column) {
    if (list->count == list->capacity) {
        if (list->capacity >= kJBIG2MaxPoints) return kJBIG2NoMemory;
        uint64_t wanted = list->capacity ? uint64_t(list->capacity) * 2 : list->firstGrowth;
        if (wanted == 0) wanted = 1000;
        // Doubling 65536000 would pass the limit of 67108864, so the last step is cut to the limit
        // instead of failing.
        if (wanted > kJBIG2MaxPoints) wanted = kJBIG2MaxPoints;
        void* grown = KEMemRealloc(list->points, size_t(wanted) * sizeof(JBIG2Point));
        if (!grown) {
            // points and capacity are still unchanged here, so the smaller request starts from the
            // same list, and a second failure leaves its fields as they were.
            wanted = uint64_t(list->capacity) + 1000;
            if (wanted > kJBIG2MaxPoints) return kJBIG2NoMemory;
            grown = KEMemRealloc(list->points, size_t(wanted) * sizeof(JBIG2Point));
            if (!grown) return kJBIG2NoMemory;
        }
        list->points = static_cast<JBIG2Point*>(grown);
        list->capacity = uint32_t(wanted);
    }
    list->points[list->count++] = JBIG2Point{row, column};
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2SymbolScratchCreate(JBIG2SymbolScratch* scratch) {
    JBIG2ByteGrid* grids[] = {&scratch->work, &scratch->visited, &scratch->candidate, &scratch->stored,
                              &scratch->difference};
    for (JBIG2ByteGrid* grid : grids) {
        const JBIG2DecodeStatus status = JBIG2ByteGridCreate(grid, kJBIG2ScratchSide, kJBIG2ScratchSide);
        if (status != kJBIG2Ok) return status;
    }
    // Just the count is reset; a block the list already has is kept for reuse.
    scratch->points.count = 0;
    return kJBIG2Ok;
}

// ---- Symbols ----

SymbolBitmap::~SymbolBitmap() { SymbolBitmapFree(this); }

void SymbolBitmapFree(SymbolBitmap* symbol) noexcept {
    KEMemFree(symbol->cells);
    symbol->cells = nullptr;
    symbol->width = symbol->height = symbol->blackCount = 0;
}

// Works as JBIG2ByteGridCreate does: the old cells go first, and a failure leaves an empty symbol.
JBIG2DecodeStatus SymbolBitmapCreate(SymbolBitmap* symbol, uint32_t width, uint32_t height) {
    SymbolBitmapFree(symbol);
    const uint64_t size = uint64_t(width) * height;
    if (size > kJBIG2MaxBitmapPixels) return kJBIG2NoMemory;
    if (size) {
        symbol->cells = static_cast<uint8_t*>(KEMemCalloc(uint32_t(size), 1));
        if (!symbol->cells) return kJBIG2NoMemory;
    }
    symbol->width = width;
    symbol->height = height;
    return kJBIG2Ok;
}

bool SymbolBitmapBlackNear(const SymbolBitmap* symbol, int64_t r, int64_t c) {
    for (int64_t i = -2; i <= 2; ++i)
        for (int64_t j = -2; j <= 2; ++j) {
            // Skipping the four corners leaves 21 cells, the centre among them, so a black cell
            // counts as near itself.
            if ((i == -2 || i == 2) && (j == -2 || j == 2)) continue;
            if (symbol->Black(r + i, c + j)) return true;
        }
    return false;
}

void SymbolBitmap::SetFarMarks() {
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            // Marking in place is sound because the neighbour test looks for black alone, so marks
            // set earlier in the scan cannot change later results.
            uint8_t& cell = Row(r)[c];
            if (cell != kJBIG2CellBlack && !SymbolBitmapBlackNear(this, r, c)) cell = kJBIG2CellFarWhite;
        }
}

namespace {

// Steps of the eight directions: right, up-right, up, up-left, left,
// down-left, down, down-right.
constexpr int32_t kStepColumn[8] = {1, 1, 0, -1, -1, -1, 0, 1};
// Row numbers grow downwards, so a rising direction index turns anticlockwise on the page. Even
// indexes are straight steps and odd ones diagonal, which FloodWhite and Trace both depend on.
constexpr int32_t kStepRow[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// A bordered copy of a symbol inside a scratch grid: the symbol's cell
// (r, c) sits at (r + 1, c + 1), the frame around it is white.
struct Frame {
    // Usually larger than the frame: At steps by the grid's width, while Inside tests the frame's
    // own rows and columns.
    JBIG2ByteGrid* grid;
    int32_t rows;     // symbol height + 2
    int32_t columns;  // symbol width + 2

    bool Inside(int32_t r, int32_t c) const { return r >= 0 && c >= 0 && r < rows && c < columns; }
    uint8_t& At(int32_t r, int32_t c) const { return grid->At(uint32_t(r), uint32_t(c)); }
    bool Black(int32_t r, int32_t c) const { return Inside(r, c) && At(r, c) == kJBIG2CellBlack; }
    // Counts 0 to 8 black cells around (r, c), not the cell itself; positions outside the frame
    // count as white.
    int BlackNeighbours(int32_t r, int32_t c) const {
        int n = 0;
        for (int d = 0; d < 8; ++d) n += Black(r + kStepRow[d], c + kStepColumn[d]);
        return n;
    }
};

void CopyIn(const SymbolBitmap& symbol, const Frame& frame) {
    // The scratch still holds the previous symbol, and this also makes the one-cell border white.
    // The border joins all the white outside the symbol into one region.
    JBIG2ByteGridClear(frame.grid, uint32_t(frame.columns), uint32_t(frame.rows));
    for (uint32_t r = 0; r < symbol.height; ++r)
        for (uint32_t c = 0; c < symbol.width; ++c)
            frame.At(int32_t(r) + 1, int32_t(c) + 1) = symbol.Row(r)[c] == kJBIG2CellBlack ? 1 : 0;
}

// 4-connected flood fill over unvisited white cells from (r, c), which is
// already marked; returns the region's size through cells.
JBIG2DecodeStatus FloodWhite(const Frame& frame, JBIG2ByteGrid* visited, JBIG2PointList* stack, int32_t r,
                             int32_t c, uint32_t* cells) {
    // The even directions alone. A diagonal step would let the fill leak out of a hole between two
    // black cells that touch at a corner.
    static constexpr int kDirections[4] = {0, 2, 4, 6};
    stack->count = 0;
    *cells = 1;
    JBIG2DecodeStatus status = JBIG2PointListPush(stack, r, c);
    while (status == kJBIG2Ok && stack->count) {
        const JBIG2Point p = stack->points[--stack->count];
        for (int d : kDirections) {
            const int32_t nr = p.row + kStepRow[d], nc = p.column + kStepColumn[d];
            if (!frame.Inside(nr, nc) || visited->At(uint32_t(nr), uint32_t(nc)) ||
                frame.At(nr, nc) == kJBIG2CellBlack)
                continue;
            // Marked when pushed, not when popped, so no cell enters the stack twice and the count
            // stays exact.
            visited->At(uint32_t(nr), uint32_t(nc)) = 1;
            ++*cells;
            status = JBIG2PointListPush(stack, nr, nc);
            if (status != kJBIG2Ok) break;
        }
    }
    return status;
}

// Follows the boundary of the region of start's kind (black cells, or for
// a hole unvisited white cells), collecting every cell stepped onto. The
// walk turns on a counter that only grows; it ends back at the start once
// the counter has passed 13, or after a number of steps no closed contour
// of the grid needs.
JBIG2DecodeStatus Trace(const Frame& frame, const JBIG2ByteGrid* visited, bool hole, JBIG2Point start,
                        JBIG2PointList* contour) {
    auto has = [&](int32_t r, int32_t c) {
        if (!frame.Inside(r, c)) return false;
        if (!hole) return frame.At(r, c) == kJBIG2CellBlack;
        return frame.At(r, c) != kJBIG2CellBlack && !visited->At(uint32_t(r), uint32_t(c));
    };
    contour->count = 0;
    // A backstop: if it is reached, the walk stops and the points collected so far are still
    // returned as a success.
    const uint64_t maxSteps = 16 * uint64_t(frame.rows) * uint64_t(frame.columns) + 16;
    // Starts facing down. d changes by 2 or 6, so it stays even; passing 13 means reaching 14, a
    // full turn of 8 beyond the start. A lone cell finds no neighbour at 6, 8, 10 and 12 and ends
    // at 14 with an empty contour.
    uint64_t d = 6;
    JBIG2Point cur = start;
    for (uint64_t steps = 0; !(d > 13 && cur.row == start.row && cur.column == start.column); ++steps) {
        if (steps > maxSteps) break;
        bool moved = false;
        // Tries the diagonal before the heading, the heading itself, then the diagonal after it.
        // Adding 8 first keeps the sum from going below zero when k is -1.
        for (int k = -1; k <= 1 && !moved; ++k) {
            const int dir = int((d + 8 + uint64_t(k)) % 8);
            const int32_t nr = cur.row + kStepRow[dir], nc = cur.column + kStepColumn[dir];
            if (!has(nr, nc)) continue;
            cur = JBIG2Point{nr, nc};
            const JBIG2DecodeStatus status = JBIG2PointListPush(contour, nr, nc);
            if (status != kJBIG2Ok) return status;
            // Adding 6 equals turning back by 2 modulo 8, written as an increase because the end
            // test needs a counter that never falls.
            if (k == -1) d += 6;
            moved = true;
        }
        if (!moved) d += 2;
    }
    return kJBIG2Ok;
}

// Walks a contour cyclically and straightens every cell reached and left by
// diagonal steps. Along the outer contour (black cells) a notch beside the
// cell is filled, or a lone spike removed; along a hole contour (white
// cells) a bump into the hole is cut, or a lone white spike filled.
void Straighten(const Frame& frame, const JBIG2PointList* contour, bool hole) {
    const uint32_t n = contour->count;
    // Contours under 10 points are left alone, which also covers the empty list, where the modulo
    // below would divide by zero.
    if (n < 10) return;
    const uint8_t fill = hole ? kJBIG2CellWhite : kJBIG2CellBlack;
    const uint8_t flip = hole ? kJBIG2CellBlack : kJBIG2CellWhite;
    // The black neighbour count of a lone spike on a straight edge. A black spike touches 3 black
    // cells; a white one touches 3 white cells and so 5 black ones.
    const int keep = hole ? 5 : 3;
    JBIG2Point prev = contour->points[0];
    for (uint32_t k = 1; k <= n; ++k) {
        JBIG2Point cur = contour->points[k % n];
        const JBIG2Point next = contour->points[(k + 1) % n];
        // Both steps must be diagonal. With prev (5, 3), cur (4, 4) and next (5, 5) the rows
        // match, and the cell beside is (5, 4), midway between prev and next.
        if (cur.row != prev.row && cur.column != prev.column && cur.row != next.row && cur.column != next.column) {
            const int e = frame.BlackNeighbours(cur.row, cur.column);
            const bool sameRow = prev.row == next.row, sameColumn = prev.column == next.column;
            // On the outer contour, 2 black neighbours or fewer mean the bend of a thin stroke,
            // which is left alone.
            if ((sameRow || sameColumn) && (hole || e > 2)) {
                const JBIG2Point beside = sameRow ? JBIG2Point{next.row, cur.column} : JBIG2Point{cur.row, prev.column};
                if (frame.Inside(beside.row, beside.column) && frame.Inside(cur.row, cur.column)) {
                    uint8_t& side = frame.At(beside.row, beside.column);
                    if (e != keep)
                        side = fill;
                    else if (side == fill)
                        frame.At(cur.row, cur.column) = flip;
                }
                // Moves cur onto the straightened path, so the next corner is judged from there.
                // The contour list itself is not changed.
                if (sameRow)
                    cur.row = next.row;
                else
                    cur.column = prev.column;
            }
        }
        prev = cur;
    }
}

}  // namespace

// Counts the white regions of the framed copy and takes off the background. The symbol's own cells
// are not touched.
JBIG2DecodeStatus SymbolBitmap::CountHoles(JBIG2SymbolScratch* scratch, uint32_t* holes) const {
    *holes = 0;
    if (width > kJBIG2MatchMaxSide || height > kJBIG2MatchMaxSide) return kJBIG2BadParams;
    const Frame frame{&scratch->work, int32_t(height) + 2, int32_t(width) + 2};
    CopyIn(*this, frame);
    JBIG2ByteGrid* visited = &scratch->visited;
    JBIG2ByteGridClear(visited, uint32_t(frame.columns), uint32_t(frame.rows));
    uint32_t regions = 0;
    for (int32_t r = 0; r < frame.rows; ++r)
        for (int32_t c = 0; c < frame.columns; ++c) {
            if (visited->At(uint32_t(r), uint32_t(c))) continue;
            visited->At(uint32_t(r), uint32_t(c)) = 1;
            if (frame.At(r, c) == kJBIG2CellBlack) continue;
            uint32_t cells = 0;
            const JBIG2DecodeStatus status = FloodWhite(frame, visited, &scratch->points, r, c, &cells);
            if (status != kJBIG2Ok) return status;
            // Specks of 1 or 2 white cells are not counted. The white border has at least 4 cells,
            // so the background is counted in any case: a figure 8 gives 3 regions and so 2 holes.
            if (cells > 2) ++regions;
        }
    *holes = regions ? regions - 1 : 0;
    return kJBIG2Ok;
}

// Smooths the outer contour first and then the holes, both in the framed copy. The symbol changes
// in the final copy back, so an error on the way leaves it as it was.
JBIG2DecodeStatus SymbolBitmap::SmoothContours(JBIG2SymbolScratch* scratch, bool hasHoles) {
    if (width <= 7 || height <= 7) return kJBIG2Ok;
    if (width > kJBIG2MatchMaxSide || height > kJBIG2MatchMaxSide) return kJBIG2BadParams;
    const Frame frame{&scratch->work, int32_t(height) + 2, int32_t(width) + 2};
    CopyIn(*this, frame);
    JBIG2ByteGrid* visited = &scratch->visited;
    JBIG2PointList* points = &scratch->points;
    JBIG2DecodeStatus status = kJBIG2Ok;

    bool found = false;
    // Stops at the first black cell in row order, so black parts not connected to it keep their
    // outer contour.
    for (int32_t r = 1; r < frame.rows - 1 && !found; ++r)
        for (int32_t c = 1; c < frame.columns - 1 && !found; ++c)
            if (frame.At(r, c) == kJBIG2CellBlack) {
                found = true;
                status = Trace(frame, visited, false, JBIG2Point{r, c}, points);
                if (status != kJBIG2Ok) return status;
                Straighten(frame, points, false);
            }

    if (hasHoles) {
        // Needed here because the outer trace ignores visited, which may still hold marks from an
        // earlier symbol.
        JBIG2ByteGridClear(visited, uint32_t(frame.columns), uint32_t(frame.rows));
        bool background = false;
        for (int32_t r = 0; r < frame.rows; ++r)
            for (int32_t c = 0; c < frame.columns; ++c) {
                if (visited->At(uint32_t(r), uint32_t(c))) continue;
                visited->At(uint32_t(r), uint32_t(c)) = 1;
                if (frame.At(r, c) == kJBIG2CellBlack) continue;
                // The scan starts in the white border, so the first region met is the background.
                // It is flooded without being traced, and its marks then keep hole traces out of
                // it.
                if (background) {
                    // Trace accepts unvisited white cells alone, so the start must look unvisited
                    // or the walk could not step back onto it.
                    visited->At(uint32_t(r), uint32_t(c)) = 0;
                    status = Trace(frame, visited, true, JBIG2Point{r, c}, points);
                    visited->At(uint32_t(r), uint32_t(c)) = 1;
                    if (status != kJBIG2Ok) return status;
                    Straighten(frame, points, true);
                }
                background = true;
                uint32_t cells = 0;
                // Runs after the straightening so that cells just turned white are marked with
                // their hole and do not start a new region later.
                status = FloodWhite(frame, visited, points, r, c, &cells);
                if (status != kJBIG2Ok) return status;
            }
    }

    // Drops the border again. Cells come back as 0 or 1, so earlier far marks are lost, and
    // blackCount is not updated.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) Row(r)[c] = frame.At(int32_t(r) + 1, int32_t(c) + 1);
    return kJBIG2Ok;
}
