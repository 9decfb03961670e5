// The symbol-mode parts of the page coder: page analysis and the data of
// symbol dictionaries, text regions and halftone regions.
#include <new>

#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/JBIG2Segment.h"
#include "jbig2/JBIG2SymbolEncoder.h"
#include "jbig2/JBIG2SymbolExtract.h"

JBIG2DecodeStatus JBIG2PageCoder::AnalysePage(JBIG2EncSymDict* store, uint16_t doHalftoneCoding) {
    if (!page || !store) return kJBIG2BadParams;
    ReleaseAnalysis(store);
    analysis = new (std::nothrow) JBIG2PageAnalysis;
    if (!analysis) return kJBIG2NoMemory;
    firstNewSymbol = store->count;
    const JBIG2DecodeStatus status =
        JBIG2AnalysePage(analysis, page, store, tolerances, doHalftoneCoding != 0);
    segmenter = &analysis->segmenter;
    instances = &analysis->instances;
    candidates = analysis->segmenter.candidates;
    candidateCount = analysis->segmenter.candidateCount;
    return status;
}

JBIG2DecodeStatus JBIG2PageCoder::EncodeSymbolDictionaryData(JBIG2EncBuffer* out, JBIG2EncSymDict* store) {
    return JBIG2WriteSymbolDictionaryData(out, store, firstNewSymbol);
}

JBIG2DecodeStatus JBIG2PageCoder::EncodeTextRegionData(JBIG2EncBuffer* out, JBIG2EncSymDict* store) {
    if (!page) return kJBIG2BadParams;
    // The region covers the whole page: the residue has the page's size.
    return JBIG2WriteTextRegionData(out, page->width, page->height, instances, store);
}

// The store's symbol count; an encoder without a store has none.
uint32_t JBIG2PageCoder::StoreCount(const JBIG2EncSymDict* store) const { return store ? store->count : 0; }

bool JBIG2PageCoder::HasInstances() const { return instances && instances->count > 0; }

void JBIG2PageCoder::ReleaseAnalysis(JBIG2EncSymDict* store) {
    if (!analysis) return;
    // Symbols used once (large regions and components that take no part in
    // matching) are not kept for later pages.
    if (store && firstNewSymbol <= store->count) store->ReleasePageSymbols(firstNewSymbol);
    delete analysis;
    analysis = nullptr;
    segmenter = nullptr;
    instances = nullptr;
    candidates = nullptr;
    candidateCount = 0;
}
