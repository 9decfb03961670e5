// Cuts a page into symbols: large regions first (the segmenter), then the
// 8-connected components of what is left, each matched against the stored
// symbols or added to the store, with one instance per component.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2Common.h"
#include "jbig2/JBIG2EncBitmap.h"
#include "jbig2/JBIG2MatchParams.h"
#include "jbig2/JBIG2Segmenter.h"
#include "jbig2/JBIG2SymbolBitmap.h"
#include "jbig2/JBIG2SymbolInstances.h"
#include "jbig2/JBIG2SymbolStore.h"

// One 8-connected black component: its bounding box (inclusive) and its
// pixels as (row, column) points.
struct JBIG2Component {
    uint32_t top, left, bottom, right;
    const JBIG2PointList* points;
};

using JBIG2ComponentProc = JBIG2DecodeStatus (*)(const JBIG2Component& component, void* data);

// Calls proc for every component of bitmap, in the order of their first
// pixel in row order; a non-zero result of proc stops the walk and is
// returned. 0, or kJBIG2NoMemory.
JBIG2DecodeStatus JBIG2ForEachComponent(const JBIG2EncBitmap* bitmap, JBIG2PointList* points, JBIG2ComponentProc proc,
                                        void* data);

// Turns every component of residue into an instance of a stored or new
// symbol. 0, or kJBIG2NoMemory.
JBIG2DecodeStatus JBIG2ExtractSymbols(const JBIG2EncBitmap* residue, JBIG2EncSymDict* store,
                                      const JBIG2MatchParams& params, SymbolInstanceList* instances);

// What the analysis of one page leaves for coding it.
struct JBIG2PageAnalysis {
    JBIG2Segmenter segmenter;       // residue and halftone candidates
    SymbolInstanceList instances;   // every placed symbol of the page
    uint32_t firstNewSymbol = 0;    // the store's count when the page began
};

// Segments page, extracts and matches its symbols and orders the page's new
// symbols by height and width, renumbering the instances. 0, or a failure
// of segmentation or extraction (kJBIG2NoMemory, kJBIG2NoPage, kJBIG2BadParams).
JBIG2DecodeStatus JBIG2AnalysePage(JBIG2PageAnalysis* analysis, const JBIG2EncBitmap* page, JBIG2EncSymDict* store,
                                   const JBIG2MatchParams& params, bool doHalftoneCoding);
