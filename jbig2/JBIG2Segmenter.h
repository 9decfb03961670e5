// Takes the large solid regions out of a page before its symbols are cut:
// pictures, shaded areas and big graphics. Regions are found on a bitmap
// reduced to one pixel per 4 x 4 cell; each large one becomes a symbol used
// once or, when halftone coding is on and it looks dithered, a halftone
// candidate. What is left is the residue from which symbols are extracted.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"
#include "jbig2/JBIG2EncBitmap.h"
#include "jbig2/JBIG2SymbolBitmap.h"
#include "jbig2/JBIG2SymbolInstances.h"

struct JBIG2EncSymDict;

// A region to be coded as a halftone region at (left, top) of the page.
struct JBIG2HalftoneCandidate {
    JBIG2EncBitmap* bitmap = nullptr;  // owned
    uint32_t top = 0;
    uint32_t left = 0;
};

// Bound on the pixels of large regions and symbols used once on a page:
// this many times the page's pixels plus the slack.
constexpr uint64_t kJBIG2RegionAreaFactor = 8;
constexpr uint64_t kJBIG2RegionAreaSlack = uint64_t(1) << 22;

// Missing page bitmap.
constexpr JBIG2DecodeStatus kJBIG2NoPage = 9;

// What a large region is taken for.
enum JBIG2RegionKind : int32_t { kJBIG2RegionGraphic = 0, kJBIG2RegionText = 1, kJBIG2RegionHalftone = 2 };

// A rectangle of cells of the reduced bitmap, inclusive.
struct JBIG2CellBox {
    uint32_t firstRow, lastRow, firstColumn, lastColumn;
};

struct JBIG2Segmenter {
    uint8_t scale = 4;
    const JBIG2EncBitmap* page = nullptr;  // not owned
    JBIG2EncBitmap residue;                // the page without its large regions
    JBIG2EncBitmap reduced;                // one pixel per scale x scale cell
    JBIG2HalftoneCandidate* candidates = nullptr;
    uint32_t candidateCount = 0;
    uint32_t candidateCapacity = 0;
    // Area still allowed for the rectangles of large regions on this page;
    // regions whose rectangles overlap could otherwise ask for many times
    // the page's size.
    uint64_t areaLeft = 0;

    JBIG2Segmenter() = default;
    ~JBIG2Segmenter();
    JBIG2Segmenter(const JBIG2Segmenter&) = delete;
    JBIG2Segmenter& operator=(const JBIG2Segmenter&) = delete;

    // Runs the whole segmentation of page: 0, kJBIG2NoMemory, kJBIG2NoPage,
    // or kJBIG2BadParams (missing store or instance list, or a region that
    // could not be classified).
    JBIG2DecodeStatus Segment(bool doHalftoneCoding, JBIG2EncSymDict* store, SymbolInstanceList* instances);
    // Builds the reduced bitmap. 0 or kJBIG2NoMemory.
    JBIG2DecodeStatus Reduce();
    // Classifies the large region with the given cell box and number of
    // black cells. 0 with kind set, or kJBIG2NoMemory.
    JBIG2DecodeStatus Classify(const JBIG2CellBox& box, uint32_t cells, JBIG2RegionKind* kind) const;
    // Whether rows r0..r1 and columns c0..c1 of the page hold a 25 x 25
    // black square where the search looks.
    bool HasSolidBlock(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) const;
    // Whether diagonal runs of three black pixels are rare in the rectangle
    // (low is set then). 0, kJBIG2NoMemory.
    JBIG2DecodeStatus DiagonalTest(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, bool* low) const;
    // Moves the pixels of the region's cells (points, in reduced
    // coordinates) into a new symbol used once, with its instance.
    JBIG2DecodeStatus ExtractBigSymbol(const JBIG2CellBox& box, const JBIG2PointList* points, JBIG2EncSymDict* store,
                                       SymbolInstanceList* instances);
    // Moves the pixels of the region's rectangle into a halftone candidate
    // and marks its cells visited.
    JBIG2DecodeStatus ExtractHalftone(const JBIG2CellBox& box, uint8_t* visited);
    void FreeCandidates() noexcept;
};

// The share of value changes along the rows and columns of the rectangle
// (rows r0..r1, columns c0..c1 of bitmap, inclusive, inside it). 0 with
// density set, or kJBIG2BadParams for a missing bitmap.
JBIG2DecodeStatus JBIG2TransitionDensity(const JBIG2EncBitmap* bitmap, uint32_t r0, uint32_t r1, uint32_t c0,
                                         uint32_t c1, double* density);
