// The coded contents of the symbol-mode segments: the new symbols of a
// symbol dictionary (arithmetic coding, template 0, no refinement) and the
// instances of a text region (one strip, top-left corner, no refinement).
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ArithEncoder.h"
#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2Common.h"
#include "jbig2/JBIG2EncBuffer.h"
#include "jbig2/JBIG2IntEncoder.h"
#include "jbig2/JBIG2SymbolInstances.h"
#include "jbig2/JBIG2SymbolStore.h"

// The smallest n with 2^n at least count (0 for 0 or 1).
uint32_t JBIG2SymbolCodeLength(uint32_t count);

// Appends the dictionary data: flags, the nominal AT pixels, the export and
// new symbol counts, then the symbols from firstNew on, coded by height
// class, and the export runs (none unexported, then all store->count).
// 0, 3 (memory), or 10 (missing output, store or a symbol in the range).
JBIG2DecodeStatus JBIG2WriteSymbolDictionaryData(JBIG2EncBuffer* out, const JBIG2EncSymDict* store,
                                                 uint32_t firstNew);
// The coded part alone, with the coder already started over the output.
JBIG2DecodeStatus JBIG2EncodeSymbolBitmaps(JBIG2ArithEncoder* coder, const JBIG2EncSymDict* store,
                                           uint32_t firstNew);

// The same coded part for symbols held elsewhere. From a list of encoder
// symbols (indexes below first are the symbols of referred dictionaries),
// each bitmap coded with template 0 and the four AT pixels at[0..7] (x, y
// pairs) of the dictionary header; every one of the count symbols is
// exported.
JBIG2DecodeStatus JBIG2EncodeSymbolBitmapsAT(JBIG2ArithEncoder* coder, const SymbolBitmap* const* symbols,
                                             uint32_t count, uint32_t first, const int8_t at[8]);
// From an array of decoder bitmaps (symbols first..count - 1 are coded, with
// the nominal AT pixels), exporting exportCount symbols. A missing entry or
// missing array gives 10.
JBIG2DecodeStatus JBIG2EncodeSymbolBitmapsList(JBIG2ArithEncoder* coder, const JBIG2Bitmap* const* symbols,
                                               uint32_t count, uint32_t first, uint32_t exportCount);
// The same with the export flags given as runs over the input and new
// symbols, alternating, the first run left out.
JBIG2DecodeStatus JBIG2EncodeSymbolBitmapsList(JBIG2ArithEncoder* coder, const JBIG2Bitmap* const* symbols,
                                               uint32_t count, uint32_t first, const uint32_t* runs,
                                               uint32_t runCount);
// Whole dictionary data around them: flags 0, the AT bytes, the export and
// new symbol counts, the coded part. The list form writes a dictionary that
// refers to nothing: all count symbols are new and exported.
JBIG2DecodeStatus JBIG2WriteSymbolDictionaryDataAT(JBIG2EncBuffer* out, const SymbolBitmap* const* symbols,
                                                   uint32_t count, uint32_t first, const int8_t at[8]);
JBIG2DecodeStatus JBIG2WriteSymbolDictionaryDataList(JBIG2EncBuffer* out, const JBIG2Bitmap* const* symbols,
                                                     uint32_t count);
// A dictionary whose new symbols are the count symbols and whose export
// flags are the runs; it exports the symbols of the runs' odd entries.
JBIG2DecodeStatus JBIG2WriteSymbolDictionaryDataList(JBIG2EncBuffer* out, const JBIG2Bitmap* const* symbols,
                                                     uint32_t count, const uint32_t* runs, uint32_t runCount);

// Appends the text region data for a region of width x height at (0, 0):
// region information, flags, the instance count and the coded instances.
// 0, 3, or 10 (missing output, store or instances, or an instance whose
// symbol is not in the store).
JBIG2DecodeStatus JBIG2WriteTextRegionData(JBIG2EncBuffer* out, uint32_t width, uint32_t height,
                                           const SymbolInstanceList* instances, const JBIG2EncSymDict* store);
// The coded part alone, with the integer encoder made over a started coder.
JBIG2DecodeStatus JBIG2EncodeTextInstances(JBIG2IntEncoder* ie, const SymbolInstanceList* instances,
                                           const JBIG2EncSymDict* store);
