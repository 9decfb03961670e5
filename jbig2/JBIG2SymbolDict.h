// Symbol dictionaries: new symbols decoded height class by height class
// (generic coding, refinement of one earlier symbol, aggregation of several,
// or Huffman-coded widths over a collective bitmap), then the runs that say
// which input and new symbols the dictionary exports.
#pragma once

#include <cstdint>
#include <memory>

#include "jbig2/JBIG2ArithDecoder.h"
#include "jbig2/JBIG2ByteReader.h"
#include "jbig2/JBIG2SymbolArray.h"

struct JBIG2SymbolDictHeader {
    uint16_t SDHUFF = 0;
    uint16_t SDREFAGG = 0;
    uint8_t SDHUFFDH = 0;
    uint8_t SDHUFFDW = 0;
    uint16_t SDHUFFBMSIZE = 0;
    uint16_t SDHUFFAGGINST = 0;
    uint16_t contextUsed = 0;
    uint16_t contextRetained = 0;
    uint8_t SDTEMPLATE = 0;
    uint16_t SDRTEMPLATE = 0;
    int32_t atX[4] = {0, 0, 0, 0};
    int32_t atY[4] = {0, 0, 0, 0};
    int32_t refAtX[2] = {0, 0};
    int32_t refAtY[2] = {0, 0};
    uint32_t SDNUMEXSYMS = 0;
    uint32_t SDNUMNEWSYMS = 0;
};

// Reads the header at the start of a dictionary segment's data; the reader
// ends at the coded data. Data running out raises kJBIG2OutOfData.
void JBIG2ReadSymbolDictionaryHeader(JBIG2ByteReader* reader, JBIG2SymbolDictHeader* header);

// What a dictionary decodes from: the reader at its coded data, the input
// symbols (the exported arrays of the dictionaries it refers to), its
// custom tables, and for an arithmetic dictionary that reuses contexts the
// contexts retained by an earlier one.
struct JBIG2SymbolDictInput {
    JBIG2ByteReader* reader = nullptr;
    const JBIG2SymbolArrayList* symbols = nullptr;
    const JBIG2TableList* tables = nullptr;
    const JBIG2ContextSet* retained = nullptr;
};

// What it produces: the exported symbols, and the contexts kept when the
// header asks for them to be retained.
struct JBIG2SymbolDictResult {
    std::unique_ptr<JBIG2SymbolArray> exported;
    std::unique_ptr<JBIG2ContextSet> retained;
};

// Both return 0; 3 for memory or sizes beyond the limits; 9 when more
// symbols are made or exported than declared; 11 when contexts are to be
// reused and none were retained; 13 for impossible sizes or a missing
// symbol; 15 for malformed data. Nothing is left in the result on failure.
JBIG2DecodeStatus JBIG2DecodeSymbolDictionaryArith(const JBIG2SymbolDictHeader& header,
                                                   const JBIG2SymbolDictInput& input, JBIG2SymbolDictResult* result);
JBIG2DecodeStatus JBIG2DecodeSymbolDictionaryHuffman(const JBIG2SymbolDictHeader& header,
                                                     const JBIG2SymbolDictInput& input,
                                                     JBIG2SymbolDictResult* result);

// Bits of a symbol ID for count symbols: ceil(log2 count), 0 below 2.
uint32_t JBIG2SymbolCodeLength(uint64_t count);
