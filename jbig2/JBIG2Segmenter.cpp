/*
 * Finds large connected regions on a page and moves them out of the residue, either into symbols
 * or into halftone candidates. Segment drives the rest: Reduce shrinks the page to cells, a flood
 * fill over the cells gathers each region, and Classify picks its treatment when halftone coding
 * is on. Text regions and small ones stay in the residue. Tests read the untouched page while
 * removals change only the residue, so one extraction does not alter how later regions are judged.
 * The page pointer must be set before Segment runs.
 */
#include "jbig2/JBIG2Segmenter.h"

#include <algorithm>
#include <new>

#include "jbig2/JBIG2SymbolStore.h"
#include "support/KEMem.h"

namespace {

// A region is large with more than this many black cells, spanning more
// than this many cell rows and columns.
constexpr uint32_t kLargeCells = 125;
constexpr uint32_t kLargeRowSpan = 24;
constexpr uint32_t kLargeColumnSpan = 49;
// Measured in page pixels, unlike the cell counts above.
constexpr uint32_t kSolidSide = 25;

// Page pixels of a cell box, clipped to the page: (bottom, right) inclusive.
void BoxEnds(const JBIG2EncBitmap* page, const JBIG2CellBox& box, uint32_t* bottom, uint32_t* right) {
    *bottom = uint32_t(std::min<uint64_t>(4 * (uint64_t(box.lastRow) + 1), page->height - 1));
    *right = uint32_t(std::min<uint64_t>(4 * (uint64_t(box.lastColumn) + 1), page->width - 1));
}

}  // namespace

JBIG2Segmenter::~JBIG2Segmenter() { FreeCandidates(); }

// The bitmaps come from new and the array from KEMem, so each is released in its own way. The
// fields are reset so that a new run or the destructor finds an empty list and deletes nothing
// twice.
void JBIG2Segmenter::FreeCandidates() noexcept {
    for (uint32_t i = 0; i < candidateCount; ++i) delete candidates[i].bitmap;
    KEMemFree(candidates);
    candidates = nullptr;
    candidateCount = candidateCapacity = 0;
}

// Counts changes along rows and then along columns, and divides by twice the number of pixels. For
// a 2 x 2 checkerboard with white at the top left, the rows give 1 + 2 changes and the columns 1 +
// 2, so the density is 6 / 8 = 0.75. Solid areas come out near 0 and fine dither high.
JBIG2DecodeStatus JBIG2TransitionDensity(const JBIG2EncBitmap* bitmap, uint32_t r0, uint32_t r1, uint32_t c0,
                                         uint32_t c1, double* density) {
    *density = 0;
    if (!bitmap) return kJBIG2BadParams;
    if (!bitmap->width || !bitmap->height || !bitmap->data || r0 == r1 || c0 == c1) return kJBIG2Ok;
    // Clamping to the last row and column comes after the test for an empty bitmap, as height - 1
    // would wrap at 0.
    r1 = std::min(r1, bitmap->height - 1);
    c1 = std::min(c1, bitmap->width - 1);
    if (r0 > r1 || c0 > c1) return kJBIG2Ok;
    uint64_t changes = 0;
    for (uint32_t r = r0; r <= r1; ++r) {
        // Each line starts as if white came before it, so a black first pixel counts as a change.
        int previous = 0;
        for (uint32_t c = c0; c <= c1; ++c) {
            const int p = bitmap->Pixel(c, r);
            changes += p != previous;
            previous = p;
        }
    }
    for (uint32_t c = c0; c <= c1; ++c) {
        int previous = 0;
        for (uint32_t r = r0; r <= r1; ++r) {
            const int p = bitmap->Pixel(c, r);
            changes += p != previous;
            previous = p;
        }
    }
    *density = double(changes) / (double(r1 - r0 + 1) * 2.0 * double(c1 - c0 + 1));
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2Segmenter::Reduce() {
    if (!page) return kJBIG2NoPage;
    // Rounds up so that a partial cell at the right or bottom edge still gets a pixel: a width of
    // 10 gives 3 cells. The 64-bit sum cannot wrap.
    const uint32_t w = uint32_t((uint64_t(page->width) + 3) / 4), h = uint32_t((uint64_t(page->height) + 3) / 4);
    const JBIG2DecodeStatus status = JBIG2EncBitmapCreate(&reduced, w, h);
    if (status != kJBIG2Ok) return status;
    for (uint32_t y = 0; y < page->height; ++y) {
        const uint8_t* row = page->Row(y);
        for (uint32_t i = 0; i < page->stride; ++i) {
            // A cell turns black as soon as one of its 16 pixels is black, so blank bytes can be
            // skipped.
            if (!row[i]) continue;
            // The two cells of this byte: its high and its low nibble.
            if (row[i] & 0xF0) reduced.SetPixel(i * 2, y / 4, 1);
            // The low nibble of a row's last byte can lie beyond the last cell: at width 10, byte
            // 1 would give cell 3 of a bitmap 3 cells wide.
            if ((row[i] & 0x0F) && i * 2 + 1 < w) reduced.SetPixel(i * 2 + 1, y / 4, 1);
        }
    }
    return kJBIG2Ok;
}

// Tries a square at (y, x) and uses the first white pixel found in it to jump ahead, rather than
// trying every position. Each jump goes right or to a lower row, so the loop ends. Squares
// starting in the rows jumped over are not tried, so false does not prove that none exists.
bool JBIG2Segmenter::HasSolidBlock(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) const {
    if (!page || !page->data) return false;
    // Signed, because a rectangle narrower or lower than the square makes these limits negative.
    const int64_t lastY = int64_t(r1) - kSolidSide, lastX = int64_t(c1) - kSolidSide;
    if (int64_t(c0) > lastX) return false;  // no column fits at all
    int64_t y = r0, x = c0;
    while (y <= lastY) {
        int64_t whiteRow = -1, whiteColumn = -1;
        for (int64_t i = 0; i < kSolidSide && whiteRow < 0; ++i)
            for (int64_t j = 0; j < kSolidSide; ++j) {
                const int64_t py = y + i, px = x + j;
                // Positions off the page count as white, so a square cannot hang over the edge.
                if (py >= page->height || px >= page->width || !page->Pixel(uint32_t(px), uint32_t(py))) {
                    whiteRow = py;
                    whiteColumn = px;
                    break;
                }
            }
        if (whiteRow < 0) return true;
        // With white at row 3, column 10, the next square starts at row 3, column 11 if that
        // column still fits; otherwise the search restarts at the left edge in row 4.
        if (whiteColumn + 1 <= lastX) {
            y = whiteRow;
            x = whiteColumn + 1;
        } else {
            y = whiteRow + 1;
            x = c0;
        }
    }
    return false;
}

// Keeps only the pixels whose upper-left and lower-right neighbours are black too, then measures
// the transition density of that picture. Below 0.085 the runs are rare or lie in compact masses,
// and low is set.
JBIG2DecodeStatus JBIG2Segmenter::DiagonalTest(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, bool* low) const {
    *low = false;
    if (!page) return kJBIG2NoPage;
    JBIG2EncBitmap diagonal;
    const JBIG2DecodeStatus status = JBIG2EncBitmapCreate(&diagonal, c1 - c0 + 1, r1 - r0 + 1);
    if (status != kJBIG2Ok) return status;
    // Takes signed coordinates because the neighbours of row or column 0 are at -1. Neighbours
    // outside the rectangle but on the page are read as they are.
    auto black = [&](int64_t y, int64_t x) {
        return y >= 0 && x >= 0 && y < page->height && x < page->width && page->Pixel(uint32_t(x), uint32_t(y));
    };
    for (uint32_t i = 0; i < diagonal.height; ++i)
        for (uint32_t m = 0; m < diagonal.width; ++m) {
            const int64_t y = int64_t(r0) + i, x = int64_t(c0) + m;
            if (black(y, x) && black(y - 1, x - 1) && black(y + 1, x + 1)) diagonal.SetPixel(m, i, 1);
        }
    double density = 0;
    // The status can be ignored: the only failure is a null bitmap, and this one is a local
    // object.
    JBIG2TransitionDensity(&diagonal, 0, diagonal.height - 1, 0, diagonal.width - 1, &density);
    *low = density < 0.085;
    return kJBIG2Ok;
}

// Decides in steps: how full the box is, then the transition density x, then whether a solid
// square exists. With x = 0.2, a region holding a solid square is a halftone, while one without
// goes to the diagonal test. With x = 0.13 and a solid square it is a graphic.
JBIG2DecodeStatus JBIG2Segmenter::Classify(const JBIG2CellBox& box, uint32_t cells, JBIG2RegionKind* kind) const {
    *kind = kJBIG2RegionGraphic;
    if (!page) return kJBIG2NoPage;
    const double boxCells = double(box.lastRow - box.firstRow + 1) * double(box.lastColumn - box.firstColumn + 1);
    // Sparse shapes such as frames and line drawings stay graphics: 1200 black cells in a box of
    // 30 x 60 fill 0.67 of it. Taking such a box as a halftone would also take whatever lies in
    // its gaps.
    if (double(cells) / boxCells < 0.7) return kJBIG2Ok;
    const uint32_t r0 = box.firstRow * 4, c0 = box.firstColumn * 4;
    uint32_t r1 = 0, c1 = 0;
    BoxEnds(page, box, &r1, &c1);
    double x = 0;
    JBIG2DecodeStatus status = JBIG2TransitionDensity(page, r0, r1, c0, c1, &x);
    if (status != kJBIG2Ok) return status;
    if (x > 0.25) {
        *kind = kJBIG2RegionHalftone;
    } else if (!HasSolidBlock(r0, r1, c0, c1)) {
        if (x < 0.12) {
            *kind = kJBIG2RegionText;
        } else {
            bool low = false;
            status = DiagonalTest(r0, r1, c0, c1, &low);
            if (status != kJBIG2Ok) return status;
            *kind = low ? kJBIG2RegionGraphic : kJBIG2RegionHalftone;
        }
    } else {
        *kind = x > 0.14 ? kJBIG2RegionHalftone : kJBIG2RegionGraphic;
    }
    return kJBIG2Ok;
}

// Copies only pixels in the region's own cells, so other regions inside the same box keep theirs
// in the residue. The instance is placed at the box's top left corner in page pixels.
JBIG2DecodeStatus JBIG2Segmenter::ExtractBigSymbol(const JBIG2CellBox& box, const JBIG2PointList* points,
                                                   JBIG2EncSymDict* store, SymbolInstanceList* instances) {
    if (!page) return kJBIG2NoPage;
    if (!store || !instances || !points) return kJBIG2BadParams;
    const uint32_t top = box.firstRow * 4, left = box.firstColumn * 4;
    uint32_t bottom = 0, right = 0;
    BoxEnds(page, box, &bottom, &right);
    SymbolBitmap* symbol = new (std::nothrow) SymbolBitmap;
    if (!symbol) return kJBIG2NoMemory;
    JBIG2DecodeStatus status = SymbolBitmapCreate(symbol, right - left + 1, bottom - top + 1);
    if (status != kJBIG2Ok) {
        delete symbol;
        return status;
    }
    for (uint32_t i = 0; i < points->count; ++i) {
        const uint32_t y0 = uint32_t(points->points[i].row) * 4, x0 = uint32_t(points->points[i].column) * 4;
        // Cells at the right and bottom edges may reach past the page. A point at row 3, column 5
        // covers rows 12 to 15 and columns 20 to 23.
        const uint32_t y1 = std::min(y0 + 4, page->height), x1 = std::min(x0 + 4, page->width);
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                if (page->Pixel(x, y)) {
                    // The symbol is filled from the page, and the same pixel is cleared in the
                    // residue so that it is not coded again with the small symbols.
                    symbol->Row(y - top)[x - left] = kJBIG2CellBlack;
                    residue.SetPixel(x, y, 0);
                }
    }
    symbol->blackCount = points->count;
    uint32_t index = 0;
    status = store->AddSymbol(symbol, 0, false, &index);
    if (status != kJBIG2Ok) return status;
    return SymbolInstanceListAppend(instances, int32_t(left), int32_t(top), index);
}

// Works on the whole rectangle rather than on the region's cells, so black pixels of other regions
// in it go into the candidate as well.
JBIG2DecodeStatus JBIG2Segmenter::ExtractHalftone(const JBIG2CellBox& box, uint8_t* visited) {
    if (!page) return kJBIG2NoPage;
    const uint32_t top = box.firstRow * 4, left = box.firstColumn * 4;
    uint32_t bottom = 0, right = 0;
    BoxEnds(page, box, &bottom, &right);
    // Room in the list is made before any pixel moves, so storing the candidate at the end cannot
    // fail after the residue has been changed.
    if (candidateCount == candidateCapacity) {
        const uint64_t wanted = uint64_t(candidateCapacity) + 5;
        void* grown = KEMemRealloc(candidates, size_t(wanted) * sizeof(JBIG2HalftoneCandidate));
        if (!grown) return kJBIG2NoMemory;
        // Stored at once, since the old array is no longer valid after a successful reallocation.
        candidates = static_cast<JBIG2HalftoneCandidate*>(grown);
        candidateCapacity = uint32_t(wanted);
    }
    JBIG2EncBitmap* bitmap = new (std::nothrow) JBIG2EncBitmap;
    if (!bitmap) return kJBIG2NoMemory;
    const JBIG2DecodeStatus status = JBIG2EncBitmapCreate(bitmap, right - left + 1, bottom - top + 1);
    if (status != kJBIG2Ok) {
        delete bitmap;
        return status;
    }
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x)
            if (page->Pixel(x, y)) {
                bitmap->SetPixel(x - left, y - top, 1);
                residue.SetPixel(x, y, 0);
            }
    // From here the list owns the bitmap, and FreeCandidates deletes it.
    candidates[candidateCount++] = JBIG2HalftoneCandidate{bitmap, top, left};
    for (uint32_t r = box.firstRow; r <= box.lastRow; ++r)
        for (uint32_t c = box.firstColumn; c < box.lastColumn; ++c) visited[size_t(r) * reduced.width + c] = 1;
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2Segmenter::Segment(bool doHalftoneCoding, JBIG2EncSymDict* store,
                                          SymbolInstanceList* instances) {
    if (!page) return kJBIG2NoPage;
    if (!store || !instances) return kJBIG2BadParams;
    // Drops the candidates of an earlier run, so the same object can segment another page.
    FreeCandidates();
    JBIG2DecodeStatus status = Reduce();
    if (status == kJBIG2Ok) status = JBIG2EncBitmapCopy(&residue, page);
    if (status != kJBIG2Ok) return status;
    // A 1000 x 1000 page may spend 8,000,000 + 4,194,304 pixels on region rectangles.
    areaLeft = kJBIG2RegionAreaFactor * uint64_t(page->width) * page->height + kJBIG2RegionAreaSlack;
    if (doHalftoneCoding) {
        candidates = static_cast<JBIG2HalftoneCandidate*>(KEMemAlloc(5 * sizeof(JBIG2HalftoneCandidate)));
        if (!candidates) return kJBIG2NoMemory;
        candidateCapacity = 5;
    }
    const uint32_t rw = reduced.width, rh = reduced.height;
    if (!rw || !rh) return kJBIG2Ok;
    uint8_t* visited = static_cast<uint8_t*>(KEMemCalloc(uint32_t(uint64_t(rw) * rh), 1));
    if (!visited) return kJBIG2NoMemory;
    JBIG2PointList points;
    auto seen = [&](uint32_t r, uint32_t c) -> uint8_t& { return visited[size_t(r) * rw + c]; };
    // Right, up, left and down only: cells that touch just at a corner belong to different
    // regions.
    static constexpr int32_t kRowSteps[4] = {0, -1, 0, 1}, kColumnSteps[4] = {1, 0, -1, 0};
    for (uint32_t y = 0; y < rh && status == kJBIG2Ok; ++y)
        for (uint32_t x = 0; x < rw && status == kJBIG2Ok; ++x) {
            if (seen(y, x) || !reduced.Pixel(x, y)) continue;
            seen(y, x) = 1;
            points.count = 0;
            JBIG2CellBox box{y, y, x, x};
            status = JBIG2PointListPush(&points, int32_t(y), int32_t(x));
            // The point list is both the queue and the result: next chases the growing count, and
            // when it catches up the list holds every cell of the region.
            for (uint32_t next = 0; next < points.count && status == kJBIG2Ok; ++next) {
                const JBIG2Point p = points.points[next];
                for (int d = 0; d < 4; ++d) {
                    const int64_t nr = int64_t(p.row) + kRowSteps[d], nc = int64_t(p.column) + kColumnSteps[d];
                    if (nr < 0 || nc < 0 || nr >= rh || nc >= rw || seen(uint32_t(nr), uint32_t(nc))) continue;
                    // Marked before its colour is tested and before it is queued, so no cell
                    // enters the list twice and white cells are not looked at again.
                    seen(uint32_t(nr), uint32_t(nc)) = 1;
                    if (!reduced.Pixel(uint32_t(nc), uint32_t(nr))) continue;
                    status = JBIG2PointListPush(&points, int32_t(nr), int32_t(nc));
                    if (status != kJBIG2Ok) break;
                    box.firstRow = std::min(box.firstRow, uint32_t(nr));
                    box.lastRow = std::max(box.lastRow, uint32_t(nr));
                    box.firstColumn = std::min(box.firstColumn, uint32_t(nc));
                    box.lastColumn = std::max(box.lastColumn, uint32_t(nc));
                }
            }
            // From here on errors break out rather than return, so that visited is freed below.
            // The loop conditions test status as well, which ends the outer loop.
            if (status != kJBIG2Ok) break;
            // The spans are differences, so a large region covers at least 26 cell rows and 51
            // cell columns, about 104 x 204 pixels, and has at least 126 black cells. Anything
            // smaller is left in the residue.
            if (points.count <= kLargeCells || box.lastRow - box.firstRow <= kLargeRowSpan ||
                box.lastColumn - box.firstColumn <= kLargeColumnSpan)
                continue;
            uint32_t bottom = 0, right = 0;
            BoxEnds(page, box, &bottom, &right);
            // The cost is the area of the rectangle and not of the black cells, because that is
            // what the extracted bitmap has to hold.
            const uint64_t area = (uint64_t(bottom) - box.firstRow * 4 + 1) * (uint64_t(right) - box.firstColumn * 4 + 1);
            if (area > areaLeft) {
                status = kJBIG2NoMemory;
                break;
            }
            areaLeft -= area;
            if (!doHalftoneCoding) {
                // A failure here needs no break: the continue reaches the loop condition, which
                // tests status.
                status = ExtractBigSymbol(box, &points, store, instances);
                continue;
            }
            JBIG2RegionKind kind = kJBIG2RegionGraphic;
            // Any failure of Classify, running out of memory included, is reported to the caller
            // as kJBIG2BadParams.
            if (Classify(box, points.count, &kind) != kJBIG2Ok) {
                status = kJBIG2BadParams;
                break;
            }
            // A text region matches neither branch, so its pixels remain in the residue for symbol
            // extraction, though its area has been charged.
            if (kind == kJBIG2RegionGraphic)
                status = ExtractBigSymbol(box, &points, store, instances);
            else if (kind == kJBIG2RegionHalftone)
                status = ExtractHalftone(box, visited);
        }
    KEMemFree(visited);
    return status;
}
