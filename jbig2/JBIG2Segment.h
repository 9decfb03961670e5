// Segments of JBIG2 data: the header of each segment, where its data lies,
// what it refers to, and the result it keeps once decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jbig2/JBIG2ArithDecoder.h"
#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2ByteReader.h"
#include "jbig2/JBIG2Huffman.h"
#include "jbig2/JBIG2PatternDict.h"
#include "jbig2/JBIG2SymbolArray.h"

// Status of a segment type the decoder does not decode (and of a coder
// the encoder does not have).
constexpr JBIG2DecodeStatus kJBIG2NotSupported = 17;

struct JBIG2Segment {
    uint32_t number = 0;
    uint8_t type = 0;
    uint16_t pageAssociationSize = 0;  // 1: the page association takes 4 bytes
    uint16_t deferredNonRetain = 0;
    uint16_t retain = 0;
    std::vector<uint16_t> referredRetain;
    std::vector<uint32_t> referred;
    uint32_t pageAssociation = 0;
    uint32_t dataLength = 0;
    const uint8_t* data = nullptr;  // the segment's data, dataLength bytes
    uint16_t done = 0;
    uint32_t needed = 0;
    uint16_t undeclaredLength = 0;
    uint32_t rowCount = 0;
    std::vector<JBIG2Segment*> resolved;

    // Results.
    std::unique_ptr<JBIG2Bitmap> bitmap;  // intermediate regions
    JBIG2HuffmanTable* table = nullptr;   // tables segments
    uint32_t endRow = 0;                  // end of stripe
    std::unique_ptr<JBIG2SymbolArray> symbols;        // symbol dictionaries: the exported symbols
    std::unique_ptr<JBIG2ContextSet> retainedContexts;  // and the contexts they keep
    std::unique_ptr<JBIG2PatternList> patterns;  // pattern dictionaries

    JBIG2Segment() = default;
    ~JBIG2Segment() { JBIG2FreeTable(table); }
    JBIG2Segment(const JBIG2Segment&) = delete;
    JBIG2Segment& operator=(const JBIG2Segment&) = delete;

    JBIG2ByteReader DataReader() const { return JBIG2ByteReader(data, dataLength); }
};

// The segments of a globals stream or of a page, in data order.
struct JBIG2SegmentList {
    std::vector<std::unique_ptr<JBIG2Segment>> segments;
};
void JBIG2SegmentListFree(JBIG2SegmentList* list) noexcept;

// Whether a segment type is one the decoder knows (decoded or accepted).
bool JBIG2KnownSegmentType(uint8_t type);
// Region segment types: intermediate and immediate text, halftone, generic
// and refinement regions.
bool JBIG2IsRegionType(uint8_t type);

// Whether the bytes at the reader's position hold a whole segment header
// (through its data length field; a referred-to count of 5 or 6 counts as
// whole, for the header reader to refuse). Looks only, never raises.
bool JBIG2SegmentHeaderAhead(const JBIG2ByteReader& reader);

// Reads a segment header at the reader's position and places the segment's
// data (measuring an undeclared length); the reader ends after the data.
JBIG2DecodeStatus JBIG2ParseSegmentHeader(JBIG2ByteReader* reader, JBIG2Segment* segment);
// The same for the segments of any page of a file (page associations above 1
// are kept, not refused).
JBIG2DecodeStatus JBIG2ParseSegmentHeaderAnyPage(JBIG2ByteReader* reader, JBIG2Segment* segment);
