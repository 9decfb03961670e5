// Text regions: symbol instances placed strip by strip into a region
// bitmap, with arithmetic or Huffman coding, each instance optionally
// refined. Text region segments use it, and symbol dictionaries build
// aggregate symbols with it.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ArithDecoder.h"
#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2Huffman.h"
#include "jbig2/JBIG2IntDecoders.h"
#include "jbig2/JBIG2SymbolArray.h"

struct JBIG2TextRegionParams {
    uint16_t SBHUFF = 0;
    uint16_t SBREFINE = 0;
    uint32_t SBW = 0;
    uint32_t SBH = 0;
    uint32_t SBNUMINSTANCES = 0;
    uint32_t SBSTRIPS = 1;  // 1, 2, 4 or 8
    uint32_t SBNUMSYMS = 0;
    // Huffman symbol IDs: codes of this table, or, without a table, IDs
    // written in symbolIdBits bits.
    const JBIG2HuffmanTable* symbolIdTable = nullptr;
    uint8_t symbolIdBits = 0;
    uint8_t SBSYMCODELEN = 0;
    const JBIG2SymbolArrayList* symbols = nullptr;
    const JBIG2TableList* tables = nullptr;
    uint16_t SBDEFPIXEL = 0;
    uint8_t SBCOMBOP = 0;
    uint16_t TRANSPOSED = 0;
    uint8_t REFCORNER = 0;  // 0 bottom-left, 1 top-left, 2 bottom-right, 3 top-right
    int8_t SBDSOFFSET = 0;
    uint8_t SBHUFFFS = 0, SBHUFFDS = 0, SBHUFFDT = 0;
    uint8_t SBHUFFRDW = 0, SBHUFFRDH = 0, SBHUFFRDX = 0, SBHUFFRDY = 0;
    uint16_t SBHUFFRSIZE = 0;
    uint16_t SBRTEMPLATE = 0;
    int32_t refAtX[2] = {-1, -1};
    int32_t refAtY[2] = {-1, -1};
};

// Where decoded symbol IDs are recorded instead of (or besides) drawing:
// marks[id] = 1 for each ID used; an ID at or beyond count gives 15.
struct JBIG2SymbolMarks {
    uint16_t* marks = nullptr;
    uint32_t count = 0;
};

// Draws the instances into region (made by the caller with SBW x SBH
// pixels of SBDEFPIXEL). The arithmetic form needs the integer decoders set
// up over a started decoder with a 16-bit context table; the Huffman form
// reads through the decoder's reader and uses the decoder (context table
// made, not started) only for refinements. Returns 0; 13 for marks asked
// without an array, an ID with no symbol or a missing custom table; 15 for
// an unused ID beyond the marks or a bad refinement size; 3 for memory.
JBIG2DecodeStatus JBIG2DecodeTextRegionArith(JBIG2IntDecoders* decoders, JBIG2Bitmap* region, uint16_t markFlag,
                                             const JBIG2SymbolMarks& marks, const JBIG2TextRegionParams& params);
JBIG2DecodeStatus JBIG2DecodeTextRegionHuffman(JBIG2ArithDecoder* decoder, JBIG2Bitmap* region, uint16_t markFlag,
                                               const JBIG2SymbolMarks& marks, const JBIG2TextRegionParams& params);

// Picks a Huffman table by a 2-bit selection: 0 to 2 the standard table
// numbered by table0 to table2, 3 the next custom table of the list (null
// when none is left). A standard table number of 0, selection 3 without an
// index or list, and selections above 3 raise kJBIG2Malformed.
const JBIG2HuffmanTable* JBIG2SelectHuffmanTable(uint32_t selection, uint32_t* userIndex, uint32_t table0,
                                                 uint32_t table1, uint32_t table2, const JBIG2TableList* list);
