/*
 * Stores the encoder's symbols and finds earlier ones that look the same as a new candidate. Items
 * holds the nodes by index, while matchable nodes are also chained in buckets by hole count,
 * height and width. FindMatch visits the buckets of similar size and lets JBIG2MatchAlign compare
 * the shapes on padded grids. MergeMatch then lets the candidate vote on the stored shape, using
 * the offsets FindMatch returned. SortNewSymbols renumbers nodes, so indices taken before it have
 * to go through its map.
 */
#include "jbig2/JBIG2SymbolStore.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "support/KEMem.h"

namespace {

constexpr size_t kBucketCount = size_t(kJBIG2BucketHoles) * kJBIG2BucketSides * kJBIG2BucketSides;

// Frees the node with its symbol and votes, but does not unlink it: a node in a bucket chain must
// be taken out first, unless all buckets go with it.
void FreeNode(SymbolNode* node) {
    if (!node) return;
    delete node->symbol;
    delete node->votes;
    delete node;
}

// Size offsets (width, height) of the buckets a candidate is compared with, nearest first.
constexpr int32_t kSizeOffsets[25][2] = {
    {0, 0},  {1, 0},  {0, 1},   {-1, 0}, {0, -1}, {1, -1},  {1, 1},   {-1, 1},  {-1, -1},
    {2, 0},  {0, 2},  {-2, 0},  {0, -2}, {2, 1},  {2, -1},  {-2, 1},  {-2, -1}, {1, 2},
    {-1, 2}, {1, -2}, {-1, -2}, {2, 2},  {-2, 2}, {2, -2},  {-2, -2},
};

// Alignments (dx, dy) tried, the plain overlay (1, 1) first.
constexpr int32_t kAlignments[9][2] = {{1, 1}, {2, 1}, {1, 2}, {0, 1}, {1, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};

// The three cells right of row r of a symbol (at grid columns first ..
// first + 2): plain white beside black, far white elsewhere.
template <typename Put>
void RightMargin(const SymbolBitmap& s, int64_t r, Put put) {
    const int64_t w = s.width;
    if (s.Black(r, w - 1) || s.Black(r - 1, w - 1) || s.Black(r + 1, w - 1)) {
        put(0, kJBIG2CellWhite);
        put(1, kJBIG2CellWhite);
    } else {
        const bool near = w > 2 && (s.Black(r, w - 2) || s.Black(r - 1, w - 2) || s.Black(r + 1, w - 2));
        put(0, near ? kJBIG2CellWhite : kJBIG2CellFarWhite);
        put(1, kJBIG2CellFarWhite);
    }
    put(2, kJBIG2CellFarWhite);
}

// The candidate at (0, 0) with three margin columns and rows.
void PrepareCandidate(const SymbolBitmap& s, JBIG2ByteGrid* g) {
    const uint32_t h = s.height, w = s.width;
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* row = g->Row(r);
        for (uint32_t c = 0; c < w; ++c) row[c] = s.Row(r)[c];
        RightMargin(s, r, [&](uint32_t k, uint8_t v) { row[w + k] = v; });
    }
    // Far white goes in first and the cells near black are then overwritten; the other way round
    // their marks would be lost.
    for (uint32_t r = h; r < h + 3; ++r)
        for (uint32_t c = 0; c < w + 3; ++c) g->At(r, c) = kJBIG2CellFarWhite;
    for (uint32_t c = 0; c < w; ++c) {
        // Black in the last row reaches two rows into the margin, black in the row above it only
        // one, each spreading a column to either side.
        if (s.Black(int64_t(h) - 1, c)) {
            for (uint32_t r = h; r < h + 2; ++r)
                for (int64_t k = int64_t(c) - 1; k <= int64_t(c) + 1; ++k)
                    if (k >= 0) g->At(r, uint32_t(k)) = kJBIG2CellWhite;
        } else if (h > 2 && s.Black(int64_t(h) - 2, c)) {
            for (int64_t k = int64_t(c) - 1; k <= int64_t(c) + 1; ++k)
                if (k >= 0) g->At(h, uint32_t(k)) = kJBIG2CellWhite;
        }
    }
}

// The stored symbol at (1, 1) with a white first row and column and three
// margin columns and rows.
void PrepareStored(const SymbolBitmap& s, JBIG2ByteGrid* g) {
    const uint32_t h = s.height, w = s.width;
    JBIG2ByteGridClear(g, w + 4, h + 4);
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* row = g->Row(r + 1);
        for (uint32_t c = 0; c < w; ++c) row[c + 1] = s.Row(r)[c];
        RightMargin(s, r, [&](uint32_t k, uint8_t v) { row[w + 1 + k] = v; });
    }
    for (uint32_t r = h + 1; r < h + 4; ++r)
        for (uint32_t c = 0; c < w + 3; ++c) g->At(r, c) = kJBIG2CellFarWhite;
    for (uint32_t c = 0; c < w; ++c)
        if (s.Black(int64_t(h) - 1, c))
            for (uint32_t r = h + 1; r < h + 3; ++r)
                for (uint32_t k = c; k <= c + 2; ++k) g->At(r, k) = kJBIG2CellWhite;
}

}  // namespace

// Overlays the two prepared grids at up to nine offsets and accepts the first that passes, not the
// best one. An offset fails where black meets far white, or where the differing cells are too many
// or too clustered. On success dy and dx give the candidate's origin in the stored grid, whose
// symbol starts at (1, 1); otherwise they are left alone.
bool JBIG2MatchAlign(JBIG2SymbolScratch* scratch, uint32_t hc, uint32_t wc, uint32_t hs, uint32_t ws,
                     const JBIG2MatchParams::Limits& limits, int32_t* dy, int32_t* dx) {
    const JBIG2ByteGrid& cand = scratch->candidate;
    const JBIG2ByteGrid& stored = scratch->stored;
    JBIG2ByteGrid& diff = scratch->difference;
    // Two more than the larger side covers both shapes and their near margins at each offset let
    // through below; the three margin rows and columns are sized for this reach.
    const int32_t H = int32_t(std::max(hc, hs)) + 2, W = int32_t(std::max(wc, ws)) + 2;
    const int32_t dh = int32_t(hs) - int32_t(hc), dw = int32_t(ws) - int32_t(wc);
    const int32_t diffRows = int32_t(hc) + 4, diffColumns = int32_t(wc) + 4;
    for (const auto& a : kAlignments) {
        const int32_t ax = a[0], ay = a[1];
        // Lets an offset through only if the far edges also lie within one cell of each other.
        // With heights 10 for the candidate and 11 for the stored symbol, dh is 1: ay 1 and ay 2
        // are tried, ay 0 is not.
        if (dh < ay - 2 || dh > ay || dw < ax - 2 || dw > ax) continue;
        JBIG2ByteGridClear(&diff, uint32_t(diffColumns), uint32_t(diffRows));
        bool refused = false;
        for (int32_t R = 0; R < H && !refused; ++R)
            for (int32_t C = 0; C < W; ++C) {
                const uint8_t s = stored.At(uint32_t(R), uint32_t(C));
                // Here the candidate's grid has not begun, so black in the stored symbol has no
                // counterpart.
                if (R < ay || C < ax) {
                    if (s == kJBIG2CellBlack) {
                        refused = true;
                        break;
                    }
                    continue;
                }
                const uint8_t t = cand.At(uint32_t(R - ay), uint32_t(C - ax));
                if (s == t) continue;
                if (s == kJBIG2CellBlack || t == kJBIG2CellBlack) {
                    // Black against plain white is tolerable contour noise and is only recorded;
                    // black against far white means a stroke one shape lacks.
                    if (s == kJBIG2CellFarWhite || t == kJBIG2CellFarWhite) {
                        refused = true;
                        break;
                    }
                    diff.At(uint32_t(R), uint32_t(C)) = 1;
                }
            }
        if (refused) continue;
        uint64_t sum = 0;
        for (int32_t r = 0; r < diffRows && !refused; ++r)
            for (int32_t c = 0; c < diffColumns; ++c) {
                if (diff.At(uint32_t(r), uint32_t(c)) != 1) continue;
                uint32_t n = 0;
                for (int32_t i = -1; i <= 1; ++i)
                    for (int32_t j = -1; j <= 1; ++j) {
                        const int32_t rr = r + i, cc = c + j;
                        if ((i || j) && rr >= 0 && cc >= 0 && rr < diffRows && cc < diffColumns &&
                            diff.At(uint32_t(rr), uint32_t(cc)) == 1)
                            ++n;
                    }
                if (n >= limits.neighbours) {
                    refused = true;
                    break;
                }
                // A differing cell costs 2 to the power of its differing neighbours, so clusters
                // weigh more than scattered noise. Three isolated cells cost 3, while three in a
                // row cost 2 + 4 + 2 = 8.
                sum += uint64_t(1) << n;
                if (sum > limits.weight) {
                    refused = true;
                    break;
                }
            }
        if (refused) continue;
        *dy = ay;
        *dx = ax;
        return true;
    }
    return false;
}

JBIG2EncSymDict::~JBIG2EncSymDict() { Clear(); }

void JBIG2EncSymDict::Clear() {
    // Slots may be null after a release or removal, which FreeNode accepts.
    for (uint32_t i = 0; i < count; ++i) FreeNode(items[i]);
    KEMemFree(items);
    items = nullptr;
    KEMemFree(buckets);
    buckets = nullptr;
    count = capacity = 0;
}

// Takes ownership of symbol whatever the outcome: each failure path deletes it. With matching set
// the node also gets a vote grid and a place in its bucket; without it the symbol can be reached
// by index only. The index is written, and count raised, only on success.
JBIG2DecodeStatus JBIG2EncSymDict::AddSymbol(SymbolBitmap* symbol, uint32_t holes, bool matching, uint32_t* index) {
    auto fail = [&](JBIG2DecodeStatus status) {
        delete symbol;
        return status;
    };
    if (!symbol) return kJBIG2BadParams;
    if (matching && (holes >= kJBIG2BucketHoles || symbol->width > kJBIG2MatchMaxSide ||
                     symbol->height > kJBIG2MatchMaxSide))
        return fail(kJBIG2BadParams);
    if (count == capacity) {
        const uint64_t wanted = uint64_t(capacity) + (growth ? growth : 500);
        if (wanted > kJBIG2MaxPoints) return fail(kJBIG2NoMemory);
        void* grown = KEMemRealloc(items, size_t(wanted) * sizeof(SymbolNode*));
        if (!grown) return fail(kJBIG2NoMemory);
        items = static_cast<SymbolNode**>(grown);
        capacity = uint32_t(wanted);
    }
    if (matching && !buckets) {
        // Made on the first matchable symbol; the chains rely on the heads starting as null.
        buckets = static_cast<SymbolNode**>(KEMemCalloc(uint32_t(kBucketCount), sizeof(SymbolNode*)));
        if (!buckets) return fail(kJBIG2NoMemory);
    }
    SymbolNode* node = new (std::nothrow) SymbolNode;
    if (!node) return fail(kJBIG2NoMemory);
    node->symbol = symbol;
    node->index = count;
    if (matching) {
        node->votes = new (std::nothrow) JBIG2ByteGrid;
        if (!node->votes || JBIG2ByteGridCreate(node->votes, symbol->width + 4, symbol->height + 4) != kJBIG2Ok) {
            // The node already owns symbol, so FreeNode replaces fail here; using both would
            // delete it twice.
            FreeNode(node);
            return kJBIG2NoMemory;
        }
        for (uint32_t r = 0; r < symbol->height; ++r)
            for (uint32_t c = 0; c < symbol->width; ++c)
                if (symbol->Row(r)[c] == kJBIG2CellBlack) node->votes->At(r + 1, c + 1) = 1;
        node->matching = 1;
        SymbolNode*& head = Bucket(holes, symbol->height, symbol->width);
        // Put at the head, so the newest symbol of a size is compared first.
        node->next = head;
        head = node;
    }
    items[count] = node;
    *index = count++;
    return kJBIG2Ok;
}

// Returns the first acceptable symbol, searching from the candidate's own size outwards to two
// cells in either dimension. Only symbols with the same hole count are considered.
bool JBIG2EncSymDict::FindMatch(const SymbolBitmap* candidate, uint32_t holes, const JBIG2MatchParams& params,
                                JBIG2SymbolScratch* scratch, uint32_t* index, int32_t* dy, int32_t* dx) {
    if (params.lossless || !count || !buckets || !candidate || holes >= kJBIG2BucketHoles) return false;
    const uint32_t hc = candidate->height, wc = candidate->width;
    if (hc > kJBIG2MatchMaxSide || wc > kJBIG2MatchMaxSide || !hc || !wc) return false;
    PrepareCandidate(*candidate, &scratch->candidate);
    uint32_t comparisons = 0;
    for (const auto& offset : kSizeOffsets) {
        const int32_t w = int32_t(wc) + offset[0], h = int32_t(hc) + offset[1];
        if (w < 0 || h < 0 || w > int32_t(kJBIG2MatchMaxSide) || h > int32_t(kJBIG2MatchMaxSide)) continue;
        for (SymbolNode* node = Bucket(holes, uint32_t(h), uint32_t(w)); node; node = node->next) {
            const SymbolBitmap& s = *node->symbol;
            const double area = double(s.height) * double(s.width);
            const double spread = double(s.blackCount) - double(candidate->blackCount);
            // A cheap test before the costly overlay: black counts may differ by at most a share
            // of the stored area. With a factor of 0.25, a symbol of 20 by 30 tolerates 150.
            if (std::floor(area * params.areaFactor) < std::fabs(spread)) continue;
            // Only symbols that pass the count test use up this limit. Reaching it reports no
            // match, which costs a further symbol but bounds the time.
            if (++comparisons > kJBIG2MaxComparisons) return false;
            const JBIG2MatchParams::Limits limits = params.Thresholds(s.height, s.width, s.blackCount);
            PrepareStored(s, &scratch->stored);
            if (JBIG2MatchAlign(scratch, hc, wc, s.height, s.width, limits, dy, dx)) {
                *index = node->index;
                return true;
            }
        }
    }
    return false;
}

// Adds the candidate's black cells to the votes of the symbol it matched, then redraws the symbol
// by majority. The symbol keeps its size: votes in the margin are counted but never enlarge it.
void JBIG2EncSymDict::MergeMatch(uint32_t index, const SymbolBitmap* candidate, int32_t dy, int32_t dx) {
    if (index >= count || !items[index] || !candidate) return;
    SymbolNode* node = items[index];
    const uint32_t s = ++node->samples;
    if (s >= 256 || !node->votes) return;
    // Vote cells are bytes that start at 1 at most and gain at most one per merge, so stopping
    // here keeps them from wrapping. Without votes the shape is final.
    if (s == 255) {
        delete node->votes;
        node->votes = nullptr;
        return;
    }
    JBIG2ByteGrid& votes = *node->votes;
    for (uint32_t r = 0; r < candidate->height; ++r)
        for (uint32_t c = 0; c < candidate->width; ++c) {
            if (candidate->Row(r)[c] != kJBIG2CellBlack) continue;
            const int64_t vr = int64_t(r) + dy, vc = int64_t(c) + dx;
            if (vr >= 0 && vc >= 0 && vr < int64_t(votes.height) && vc < int64_t(votes.width))
                ++votes.At(uint32_t(vr), uint32_t(vc));
        }
    // With fewer samples a majority says little, so the shape is left as it was.
    if (s < 5) return;
    SymbolBitmap& sym = *node->symbol;
    for (uint32_t r = 0; r < sym.height; ++r)
        for (uint32_t c = 0; c < sym.width; ++c) {
            uint8_t& cell = sym.Row(r)[c];
            // Black needs more than half: with 5 samples s / 2 is 2 and three votes are required,
            // with 6 samples four.
            if (votes.At(r + 1, c + 1) <= s / 2) {
                if (cell == kJBIG2CellBlack) cell = kJBIG2CellWhite;
                continue;
            }
            if (cell == kJBIG2CellBlack) continue;
            cell = kJBIG2CellBlack;
            // Cells around a new black cell no longer count as far white, or later candidates
            // would be refused for slight differences here. The reach is two cells each way
            // without the corners.
            for (int64_t i = -2; i <= 2; ++i)
                for (int64_t j = -2; j <= 2; ++j) {
                    if ((i == -2 || i == 2) && (j == -2 || j == 2)) continue;
                    const int64_t rr = int64_t(r) + i, cc = int64_t(c) + j;
                    if (rr < 0 || cc < 0 || rr >= int64_t(sym.height) || cc >= int64_t(sym.width)) continue;
                    uint8_t& near = sym.Row(uint32_t(rr))[cc];
                    if (near == kJBIG2CellFarWhite) near = kJBIG2CellWhite;
                }
        }
}

// Orders the symbols from first on by height, then width, and returns a map from old index minus
// first to new index, which the caller frees with KEMemFree. Null means failure only, as an empty
// range still gets an allocation. Both buffers are obtained before anything moves, so a failure
// leaves the store as it was.
uint32_t* JBIG2EncSymDict::SortNewSymbols(uint32_t first) {
    const uint32_t n = first < count ? count - first : 0;
    uint32_t* map = static_cast<uint32_t*>(KEMemAlloc(size_t(n ? n : 1) * sizeof(uint32_t)));
    if (!map) return nullptr;
    if (!n) return map;
    // A stable merge sort: equal sizes keep their order, and a page of very
    // many symbols costs n log n, not n squared.
    auto lower = [](const SymbolNode* a, const SymbolNode* b) {
        const SymbolBitmap* x = a ? a->symbol : nullptr;
        const SymbolBitmap* y = b ? b->symbol : nullptr;
        // Height in the upper half decides first: 10 by 50 sorts before 12 by 3. An empty slot
        // gets the largest key and ends up last.
        const uint64_t kx = x ? (uint64_t(x->height) << 32 | x->width) : ~uint64_t(0);
        const uint64_t ky = y ? (uint64_t(y->height) << 32 | y->width) : ~uint64_t(0);
        return kx < ky;
    };
    SymbolNode** scratch = static_cast<SymbolNode**>(KEMemAlloc(size_t(n) * sizeof(SymbolNode*)));
    if (!scratch) {
        KEMemFree(map);
        return nullptr;
    }
    SymbolNode** a = items + first;
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t lo = 0; lo < n; lo += 2 * width) {
            // The last run may be short or have no partner: with n 5 and width 2, the pass at lo 4
            // has mid and hi both 5 and just copies one item.
            const uint32_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            uint32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) scratch[k++] = lower(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid) scratch[k++] = a[i++];
            while (j < hi) scratch[k++] = a[j++];
        }
        std::copy(scratch, scratch + n, a);
    }
    KEMemFree(scratch);
    for (uint32_t j = 0; j < n; ++j) {
        SymbolNode* node = a[j];
        if (!node) continue;
        if (node->index >= first && node->index - first < n) map[node->index - first] = first + j;
        // Keeps node->index equal to the node's position in items, which FindMatch reports and
        // MergeMatch looks up. The bucket chains link nodes, not indices, so sorting leaves them
        // intact.
        node->index = first + j;
    }
    return map;
}

// Frees the symbols that cannot be matched again. Their slots become null and count stays, so the
// indices of the remaining symbols do not shift. Such nodes are in no bucket chain and need no
// unlinking.
void JBIG2EncSymDict::ReleasePageSymbols(uint32_t first) {
    for (uint32_t i = first; i < count; ++i)
        if (items[i] && !items[i]->matching) {
            FreeNode(items[i]);
            items[i] = nullptr;
        }
}

// The holes, height and width must be those the symbol was added with, since only that one bucket
// is searched.
JBIG2DecodeStatus JBIG2EncSymDict::RemoveSymbol(uint32_t holes, uint32_t height, uint32_t width, uint32_t index) {
    if (!buckets || holes >= kJBIG2BucketHoles || height >= kJBIG2BucketSides || width >= kJBIG2BucketSides)
        return kJBIG2BadParams;
    // Walks the links instead of the nodes, so that removing the head of a chain works like
    // removing any other node.
    for (SymbolNode** link = &Bucket(holes, height, width); *link; link = &(*link)->next) {
        SymbolNode* node = *link;
        if (node->index != index) continue;
        *link = node->next;
        // The slot is emptied before the node is freed, so items keeps no dangling pointer.
        if (index < count && items[index] == node) items[index] = nullptr;
        FreeNode(node);
        return kJBIG2Ok;
    }
    return kJBIG2BadParams;
}
