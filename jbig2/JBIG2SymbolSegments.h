// The handlers of symbol dictionary segments and text region segments:
// their headers, the segments they refer to, the symbol ID code table of a
// Huffman-coded text region, and the composition of immediate text regions
// into the page.
#pragma once

#include "jbig2/JBIG2RegionSegments.h"
#include "jbig2/JBIG2Segment.h"
#include "jbig2/JBIG2TextRegion.h"

// Decodes a symbol dictionary (type 0); its exported symbols (and retained
// contexts) stay with the segment. On failure the segment holds no result.
JBIG2DecodeStatus JBIG2DecodeSymbolDictionarySegment(JBIG2Segment* segment);
// Frees what a dictionary keeps: its own exported symbols and contexts.
void JBIG2FreeSymbolDictionaryResult(JBIG2Segment* segment) noexcept;

// Decodes a text region (type 4, 6 or 7). Type 4 keeps its bitmap; types 6
// and 7 are composed into the page. With collect set, the IDs the instances
// use are marked in marks instead, and nothing is composed (13 without an
// array).
JBIG2DecodeStatus JBIG2DecodeTextRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page, const JBIG2PageInfo& info,
                                               uint16_t collect, const JBIG2SymbolMarks& marks);

// Reads the symbol ID code lengths of a Huffman-coded text region (run
// codes, then one length per symbol) and builds the code table, which the
// caller frees with JBIG2FreeTable: 0, 3 for memory, 15 for malformed
// lengths.
JBIG2DecodeStatus JBIG2ReadSymbolIdTable(JBIG2ByteReader* reader, uint32_t symbolCount, JBIG2HuffmanTable** table);
