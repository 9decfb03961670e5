// Segment headers and the fixed segments of the encoder's output: the file
// header, page information, end of page and end of file.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2EncBuffer.h"

// Segment types the encoder writes.
enum JBIG2EncSegmentType : uint8_t {
    kJBIG2SegSymbolDictionary = 0,
    kJBIG2SegTextRegion = 6,
    kJBIG2SegPatternDictionary = 16,
    kJBIG2SegHalftoneRegion = 22,
    kJBIG2SegGenericRegion = 38,
    kJBIG2SegPageInformation = 48,
    kJBIG2SegEndOfPage = 49,
    kJBIG2SegEndOfFile = 51,
};

// A segment header, written with a placeholder data length.
struct JBIG2EncSegmentHeader {
    uint32_t number = 0;
    uint8_t type = 0;
    // Referred-to count in the top three bits, retention bits below.
    uint8_t countAndRetention = 0;
    const uint32_t* referred = nullptr;  // (countAndRetention >> 5) numbers
    uint32_t page = 0;  // above 255 takes the 4-byte form (flag bit 6)
};

// Appends the header and sets *lengthAt to the position of its data length
// field; 0, 3 (the buffer cannot grow) or 13 (a referred-to count above 4,
// or referred-to numbers missing).
JBIG2DecodeStatus JBIG2WriteSegmentHeader(JBIG2EncBuffer* out, const JBIG2EncSegmentHeader& header,
                                          uint32_t* lengthAt);
// Sets the data length of the segment whose length field is at lengthAt to
// the bytes written after it.
void JBIG2EndSegment(JBIG2EncBuffer* out, uint32_t lengthAt);

// The header of a symbol dictionary. The first one of an encoder (store
// empty at the start of its page) refers to nothing and asks to be
// retained; a later one refers to the previous dictionary and retains both.
// In a complete file the dictionary is global (page association 0);
// otherwise it belongs to the page, in the 4-byte form above page 255.
JBIG2DecodeStatus JBIG2WriteSymbolDictionaryHeader(JBIG2EncBuffer* out, uint32_t number, uint32_t page,
                                                   uint32_t previousDictionary, bool first, bool global,
                                                   uint32_t* lengthAt);
// The header of an immediate region that uses one dictionary (a text region
// its symbol dictionary, a halftone region its pattern dictionary).
JBIG2DecodeStatus JBIG2WriteRegionHeader(JBIG2EncBuffer* out, uint8_t type, uint32_t number, uint32_t page,
                                         uint32_t dictionary, uint32_t* lengthAt);

// The file header for sequential organisation: with an open page count the
// flags say the count is unknown and no count follows; otherwise the count
// follows as 4 bytes.
JBIG2DecodeStatus JBIG2WriteFileHeader(JBIG2EncBuffer* out, bool openPageCount, uint32_t pageCount);
// A page information segment for a width x height page: no resolution,
// default pixel 0, combination operator overridden by the regions, not
// striped.
JBIG2DecodeStatus JBIG2WritePageInformation(JBIG2EncBuffer* out, uint32_t number, uint32_t page, uint32_t width,
                                            uint32_t height);
JBIG2DecodeStatus JBIG2WriteEndOfPage(JBIG2EncBuffer* out, uint32_t number, uint32_t page);

// A writer of standalone segment streams: its own segment counter and buffer.
struct JBIG2SegmentStreamWriter {
    uint32_t nextSegment = 0;
    JBIG2EncBuffer buffer;
};
// Appends an end-of-file segment with the writer's next number.
JBIG2DecodeStatus JBIG2WriteEndOfFile(JBIG2SegmentStreamWriter* writer);
