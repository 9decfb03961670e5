// The JBIG2Decode and JBIG2Encode filter streams: the only way the rest of
// the library reaches the JBIG2 codec. Neither is incremental: the decoder
// gathers the whole stream (and its globals) at the first read and hands out
// the page rows, 0 for a black pixel; the encoder collects the image and
// encodes it when closed.
#pragma once

#include <cstdint>

#include "filters/KEFilter.h"

struct JBIG2SegmentList;

// Keeps decoded JBIG2Globals segments from one decode to the next (the Cos
// layer's per-thread cache gives one). A decode filter given a keeper and
// one of its entries asks at its first read for the segments kept for the
// entry: when there are some, it decodes its page with them and does not
// read its globals stream; otherwise it decodes the globals itself and,
// when the page decoded, hands the keeper the new segments with the bytes
// they were parsed from. The filter releases the entry when it is closed,
// or at once when it cannot be opened.
struct KEJBIG2GlobalsKeeper {
    // The segments kept for entry, their count and the globals bytes they
    // were parsed from (alive as long as the entry is not released); false
    // when none are kept.
    bool (*find)(void* entry, JBIG2SegmentList** segments, uint32_t* count, const uint8_t** bytes,
                 uint32_t* length) noexcept;
    // Takes segments and bytes (a KEMemAlloc block, or null for none) for
    // entry; frees them when the entry keeps others already or no longer
    // keeps anything.
    void (*keep)(void* entry, JBIG2SegmentList* segments, uint32_t count, uint8_t* bytes, uint32_t length) noexcept;
    void (*release)(void* entry) noexcept;
};

struct KEJBIG2DecodeParams {
    uint16_t options = 0;             // ORed into the filter's options (1: close closes the source)
    KEStm globals = nullptr;          // decoded JBIG2Globals data, owned by the filter from the open
    int32_t dataLength = 0;           // encoded bytes to read; 0 reads the source to its end
    const void* globalsDoc = nullptr; // document of the globals stream; carried only
    uint16_t globalsPresent = 0;      // carried only
    uint16_t useSuppliedSegments = 0; // decode with segmentList instead of parsing the globals
    JBIG2SegmentList* segmentList = nullptr;  // in/out: the globals' segments
    uint32_t segmentCount = 0;
    const uint8_t* globalsBytes = nullptr;  // used only without a globals stream
    int32_t globalsBytesLength = 0;
    uint16_t assembleFile = 0;        // hand out a JBIG2 file instead of decoding
    uint32_t* sizeRecord = nullptr;   // words 2 and 3 receive the page width and height
    const KEJBIG2GlobalsKeeper* keeper = nullptr;  // with keeperEntry: decoded globals kept between decodes
    void* keeperEntry = nullptr;      // released by the filter from the open on
};

struct KEJBIG2EncodeParams {
    uint16_t options = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int16_t JB2Quality = 10;
    int16_t InvertImage = 0;
    int16_t CompleteJB2File = 0;
    int16_t DoHalftoneCoding = 1;
};

// The encode filter's private part; the page encoder reads it as its parameters.
struct KEJBIG2EncodeFilterState {
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t quality = 10;
    uint16_t InvertImage = 0;
    uint16_t CompleteJB2File = 0;
    uint16_t DoHalftoneCoding = 1;
    int32_t bytesWritten = 0;
    int32_t pageBufferSize = 0;
    uint8_t* pageBuffer = nullptr;
};

KEStm KEFilterOpenJBIG2Decode(KEStm source, const KEJBIG2DecodeParams* params);
// How many times the calling thread's decode filters have parsed a globals
// block (an empty one is not counted); it wraps. What the tests of the
// globals cache count.
uint32_t KEJBIG2GlobalsParseCount() noexcept;
KEStm KEFilterOpenJBIG2Encode(KEStm destination, const KEJBIG2EncodeParams* params);

