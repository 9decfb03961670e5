/*
 * Turns a page bitmap into symbols in the store and a list of placed instances. JBIG2AnalysePage
 * runs the segmenter first and hands its residue to JBIG2ExtractSymbols, which walks the
 * 8-connected components and gives each to TakeComponent. The Extraction behind the void pointer
 * carries the store, the instance list, the scratch memory and a byte budget from one component to
 * the next. Sorting comes last, because it changes the indices of the new symbols and the
 * instances that use them must then be renumbered.
 */
#include "jbig2/JBIG2SymbolExtract.h"

#include <algorithm>
#include <new>

#include "support/KEMem.h"

namespace {

// Neighbours in the order right, up-right, up, up-left, left, down-left,
// down, down-right.
constexpr int32_t kStepColumn[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int32_t kStepRow[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct Extraction {
    JBIG2EncSymDict* store;
    const JBIG2MatchParams* params;
    SymbolInstanceList* instances;
    JBIG2SymbolScratch scratch;
    // Bytes still allowed for symbols used once: components whose boxes
    // overlap could otherwise ask for many times the page's size.
    uint64_t bytesLeft;
};

// Stores a component that will not be offered for matching, charging one byte per cell to the
// budget. Ownership of candidate passes in here: it is deleted when the budget is exceeded, and
// AddSymbol deletes it on its own failures, so the caller must not touch it again.
JBIG2DecodeStatus AddOnce(Extraction* x, SymbolBitmap* candidate, const JBIG2Component& c) {
    const uint64_t bytes = uint64_t(candidate->width) * candidate->height;
    if (bytes > x->bytesLeft) {
        delete candidate;
        return kJBIG2NoMemory;
    }
    x->bytesLeft -= bytes;
    uint32_t index = 0;
    const JBIG2DecodeStatus status = x->store->AddSymbol(candidate, 0, false, &index);
    if (status != kJBIG2Ok) return status;
    return SymbolInstanceListAppend(x->instances, int32_t(c.left), int32_t(c.top), index);
}

JBIG2DecodeStatus TakeComponent(const JBIG2Component& c, void* data) {
    Extraction* x = static_cast<Extraction*>(data);
    SymbolBitmap* candidate = new (std::nothrow) SymbolBitmap;
    if (!candidate) return kJBIG2NoMemory;
    // The box is inclusive, hence the + 1: columns 5 to 9 give a width of 5.
    JBIG2DecodeStatus status = SymbolBitmapCreate(candidate, c.right - c.left + 1, c.bottom - c.top + 1);
    if (status != kJBIG2Ok) {
        delete candidate;
        return status;
    }
    for (uint32_t i = 0; i < c.points->count; ++i) {
        const JBIG2Point p = c.points->points[i];
        candidate->Row(uint32_t(p.row) - c.top)[uint32_t(p.column) - c.left] = kJBIG2CellBlack;
    }
    // The walk lists each pixel once, so the number of points is the number of black cells.
    candidate->blackCount = c.points->count;
    if (candidate->width > kJBIG2MatchMaxSide || candidate->height > kJBIG2MatchMaxSide)
        return AddOnce(x, candidate, c);
    uint32_t holes = 0;
    status = candidate->CountHoles(&x->scratch, &holes);
    // The store's buckets have no place for this many holes. The shape is stored as it was drawn,
    // since smoothing only follows for symbols that can be matched.
    if (status == kJBIG2Ok && holes >= kJBIG2BucketHoles) return AddOnce(x, candidate, c);
    if (status == kJBIG2Ok) status = candidate->SmoothContours(&x->scratch, holes != 0);
    if (status != kJBIG2Ok) {
        delete candidate;
        return status;
    }
    // Follows the smoothing, so that the marks FindMatch relies on describe the final contour.
    candidate->SetFarMarks();
    uint32_t index = 0;
    int32_t dy = 0, dx = 0;
    if (x->store->FindMatch(candidate, holes, *x->params, &x->scratch, &index, &dy, &dx)) {
        x->store->MergeMatch(index, candidate, dy, dx);
        delete candidate;
        // In the match grid the stored symbol starts at 1 and the candidate at dx, so the stored
        // symbol's corner lies 1 - dx from the component's. With c.left 40, dx 2 gives 39 and dx 0
        // gives 41. At the page edge the result is held at 0.
        const int32_t left = std::max<int32_t>(0, int32_t(c.left) + 1 - dx);
        const int32_t top = std::max<int32_t>(0, int32_t(c.top) + 1 - dy);
        return SymbolInstanceListAppend(x->instances, left, top, index);
    }
    // From here the store owns candidate, on failure as well, so there is no delete on this path.
    status = x->store->AddSymbol(candidate, holes, true, &index);
    if (status != kJBIG2Ok) return status;
    return SymbolInstanceListAppend(x->instances, int32_t(c.left), int32_t(c.top), index);
}

}  // namespace

JBIG2DecodeStatus JBIG2ForEachComponent(const JBIG2EncBitmap* bitmap, JBIG2PointList* points, JBIG2ComponentProc proc,
                                        void* data) {
    if (!bitmap || !points || !proc) return kJBIG2BadParams;
    if (!bitmap->data || !bitmap->width || !bitmap->height) return kJBIG2Ok;
    JBIG2EncBitmap visited;
    JBIG2DecodeStatus status = JBIG2EncBitmapCreate(&visited, bitmap->width, bitmap->height);
    if (status != kJBIG2Ok) return status;
    const int64_t w = bitmap->width, h = bitmap->height;
    for (uint32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = bitmap->Row(y);
        for (uint32_t x = 0; x < bitmap->width; ++x) {
            if (!row[x >> 3]) {  // eight white pixels: nothing starts here
                // Goes to the last pixel of the byte: 16 becomes 23, and ++x then moves on to 24.
                x |= 7;
                continue;
            }
            if (visited.Pixel(x, y)) continue;
            visited.SetPixel(x, y, 1);
            if (!bitmap->Pixel(x, y)) continue;
            points->count = 0;
            JBIG2Component component{y, x, y, x, points};
            status = JBIG2PointListPush(points, int32_t(y), int32_t(x));
            // The point list doubles as the queue of a breadth-first fill: next reads from the
            // front while the pushes below append, and the component is complete when next catches
            // up with count. This avoids recursion, whose depth would grow with the component.
            for (uint32_t next = 0; next < points->count && status == kJBIG2Ok; ++next) {
                // A copy, so that p stays usable while the pushes below extend the list it came
                // from.
                const JBIG2Point p = points->points[next];
                for (int d = 0; d < 8; ++d) {
                    // Signed 64-bit, so that a step left of column 0 or above row 0 shows as -1
                    // instead of wrapping.
                    const int64_t nr = int64_t(p.row) + kStepRow[d], nc = int64_t(p.column) + kStepColumn[d];
                    if (nr < 0 || nc < 0 || nr >= h || nc >= w || visited.Pixel(uint32_t(nc), uint32_t(nr))) continue;
                    // Marked before the colour test, so a pixel is examined once and cannot be
                    // queued twice, however many neighbours reach it.
                    visited.SetPixel(uint32_t(nc), uint32_t(nr), 1);
                    if (!bitmap->Pixel(uint32_t(nc), uint32_t(nr))) continue;
                    status = JBIG2PointListPush(points, int32_t(nr), int32_t(nc));
                    if (status != kJBIG2Ok) break;
                    component.top = std::min(component.top, uint32_t(nr));
                    component.bottom = std::max(component.bottom, uint32_t(nr));
                    component.left = std::min(component.left, uint32_t(nc));
                    component.right = std::max(component.right, uint32_t(nc));
                }
            }
            // The list is emptied for the next component, so proc must copy what it wants to keep.
            if (status == kJBIG2Ok) status = proc(component, data);
            if (status != kJBIG2Ok) return status;
        }
    }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2ExtractSymbols(const JBIG2EncBitmap* residue, JBIG2EncSymDict* store,
                                      const JBIG2MatchParams& params, SymbolInstanceList* instances) {
    if (!residue) return kJBIG2NoPage;
    if (!store || !instances) return kJBIG2BadParams;
    Extraction x{store, &params, instances, {}, kJBIG2RegionAreaFactor * uint64_t(residue->width) * residue->height + kJBIG2RegionAreaSlack};
    JBIG2DecodeStatus status = JBIG2SymbolScratchCreate(&x.scratch);
    if (status != kJBIG2Ok) return status;
    JBIG2PointList points;
    return JBIG2ForEachComponent(residue, &points, TakeComponent, &x);
}

JBIG2DecodeStatus JBIG2AnalysePage(JBIG2PageAnalysis* analysis, const JBIG2EncBitmap* page, JBIG2EncSymDict* store,
                                   const JBIG2MatchParams& params, bool doHalftoneCoding) {
    if (!analysis) return kJBIG2BadParams;
    if (!page) return kJBIG2NoPage;
    if (!store) return kJBIG2BadParams;
    // Read before the segmenter gets the store, so that symbols added from then on count as new.
    analysis->firstNewSymbol = store->count;
    SymbolInstanceListFree(&analysis->instances);
    analysis->segmenter.page = page;
    JBIG2DecodeStatus status = analysis->segmenter.Segment(doHalftoneCoding, store, &analysis->instances);
    if (status == kJBIG2Ok)
        status = JBIG2ExtractSymbols(&analysis->segmenter.residue, store, params, &analysis->instances);
    // Without new symbols there is nothing to sort, and the instances already hold final indices.
    if (status != kJBIG2Ok || store->count == analysis->firstNewSymbol) return status;
    const uint32_t first = analysis->firstNewSymbol;
    uint32_t* map = store->SortNewSymbols(first);
    if (!map) return kJBIG2NoMemory;
    for (uint32_t i = 0; i < analysis->instances.count; ++i) {
        // Only symbols of this page moved. With first 10, an instance of symbol 12 takes map[2],
        // while one of symbol 7 stays as it is.
        uint32_t& symbol = analysis->instances.items[i].symbol;
        if (symbol >= first && symbol < store->count) symbol = map[symbol - first];
    }
    KEMemFree(map);
    return kJBIG2Ok;
}
