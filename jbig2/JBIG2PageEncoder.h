// The page encoder behind the JBIG2Encode filter: one bi-level page in,
// a sequence of JBIG2 segments out. Quality 10 codes the page losslessly as
// one generic region; other qualities code it with symbols (a symbol
// dictionary and a text region, optionally a pattern dictionary and
// halftone regions) that approximate the page.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2EncBitmap.h"
#include "jbig2/JBIG2EncBuffer.h"
#include "jbig2/JBIG2MatchParams.h"
#include "jbig2/KEJBIG2Filters.h"

struct JBIG2EncSymDict;
struct SymbolInstanceList;
struct JBIG2Segmenter;
struct JBIG2HalftoneCandidate;
struct JBIG2PageAnalysis;

// The quality that codes losslessly.
constexpr uint8_t kJBIG2LosslessQuality = 10;


// The per-page working record.
struct JBIG2PageCoder {
    JBIG2EncBitmap* page = nullptr;             // owned from the start of the page
    JBIG2EncBitmap* residue = nullptr;          // the page without its large regions
    const JBIG2EncBitmap* generic = nullptr;    // coded as a generic region (lossless mode)
    SymbolInstanceList* instances = nullptr;
    JBIG2Segmenter* segmenter = nullptr;
    uint32_t firstNewSymbol = 0;
    JBIG2MatchParams tolerances;  // from the page's quality
    JBIG2HalftoneCandidate* candidates = nullptr;
    uint32_t candidateCount = 0;
    JBIG2PageAnalysis* analysis = nullptr;  // symbol mode: owns segmenter, instances, candidates

    ~JBIG2PageCoder() { Release(nullptr); }

    // Writes the page's segments into out (symbol dictionaries go to
    // dictionaryOut, which the page encoder makes the same buffer);
    // numbers the segments from *nextSegment on. 0, or a failure code.
    JBIG2DecodeStatus WriteSegments(JBIG2EncBuffer* out, JBIG2EncBuffer* dictionaryOut, uint32_t pageNumber,
                                    uint32_t* nextSegment, uint32_t* lastDictionary, JBIG2EncSymDict* store,
                                    uint16_t completeFile, uint16_t doHalftoneCoding);
    // Frees the per-page data.
    void Release(JBIG2EncSymDict* store);

    // Pieces of WriteSegments.
    JBIG2DecodeStatus WriteGenericRegion(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber);
    JBIG2DecodeStatus WritePatternDictionary(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber);
    // Symbol mode: segments whose headers are written here and whose data
    // comes from the symbol and halftone coders.
    JBIG2DecodeStatus WriteSymbolDictionary(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber,
                                            uint32_t lastDictionary, JBIG2EncSymDict* store, bool storeWasEmpty,
                                            uint16_t completeFile);
    JBIG2DecodeStatus WriteTextRegion(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber,
                                      uint32_t dictionary, JBIG2EncSymDict* store);
    JBIG2DecodeStatus WriteHalftoneRegion(JBIG2EncBuffer* out, uint32_t number, uint32_t pageNumber,
                                          uint32_t patternDictionary, uint32_t candidate);

    // The symbol-mode parts (JBIG2PageSymbolMode.cpp, and the halftone
    // coder in JBIG2HalftoneEncoder.cpp): the page analysis (segmentation,
    // component extraction and matching into the store) and the data of the
    // symbol-mode segments.
    JBIG2DecodeStatus AnalysePage(JBIG2EncSymDict* store, uint16_t doHalftoneCoding);
    JBIG2DecodeStatus EncodeSymbolDictionaryData(JBIG2EncBuffer* out, JBIG2EncSymDict* store);
    JBIG2DecodeStatus EncodeTextRegionData(JBIG2EncBuffer* out, JBIG2EncSymDict* store);
    JBIG2DecodeStatus EncodeHalftoneRegionData(JBIG2EncBuffer* out, uint32_t candidate);
    uint32_t StoreCount(const JBIG2EncSymDict* store) const;
    bool HasInstances() const;
    // Frees the page analysis and the page's symbols used only once.
    void ReleaseAnalysis(JBIG2EncSymDict* store);
};

// The encoder: pages encoded one after the other into one output.
struct JBIG2EncState {
    uint32_t pageNumber = 1;
    JBIG2PageCoder* coder = nullptr;
    JBIG2EncBuffer output;
    JBIG2EncSymDict* store = nullptr;
    uint32_t nextSegment = 0;
    uint32_t lastDictionary = 0;

    JBIG2EncState() = default;
    ~JBIG2EncState();
    JBIG2EncState(const JBIG2EncState&) = delete;
    JBIG2EncState& operator=(const JBIG2EncState&) = delete;

    // Makes the page coder and the output buffer: 0, or 3.
    JBIG2DecodeStatus Init();
    JBIG2DecodeStatus WriteFileHeader(bool openPageCount, uint32_t pageCount);
    // Encodes one page, taking the bitmap over (it is freed whatever the
    // result). 0, or 3 (memory), 10 (no bitmap or output), 13, or
    // kJBIG2NotSupported (a page with halftone regions).
    JBIG2DecodeStatus EncodePage(JBIG2EncBitmap* page, uint8_t quality, uint16_t completeFile,
                                 uint16_t doHalftoneCoding);
};

// Encodes the page held in rows (Height rows of (Width + 7) / 8 bytes, 0
// for black unless InvertImage is set) as the parameters say. Returns a
// KEMemAlloc block with the bytes and their count in *outLength, or null
// (with *outLength untouched) when the page cannot be encoded: no rows, a
// width or height that is not positive or too large, a page buffer shorter
// than the page, or any failure of the encoder. Never an empty block.
uint8_t* JBIG2EncodePage(const uint8_t* rows, const KEJBIG2EncodeFilterState* params, uint32_t* outLength);

// The same over a rows block of rowsLength bytes, as a page of an embedded
// stream (no file header); qualities outside 4 to 10 code losslessly.
// *outLength is 0 on failure.
uint8_t* JBIG2EncodeRows(const uint8_t* rows, uint32_t rowsLength, int32_t width, int32_t height, int32_t quality,
                         uint16_t invertImage, uint16_t doHalftoneCoding, uint32_t* outLength);

// A complete one-page file around page data (and globals, when given), in a
// new KEMemAlloc block; null (with *outLength 0) without page data or
// memory.
uint8_t* JBIG2MakeFile(const uint8_t* globals, uint32_t globalsLength, const uint8_t* page, uint32_t pageLength,
                       uint32_t* outLength);
