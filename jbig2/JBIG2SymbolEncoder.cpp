/*
 * Writes the coded bodies of JBIG2 symbol dictionary and text region segments. The writers put a
 * fixed header into the output buffer, then hand a body to Coded, which starts an arithmetic coder
 * behind that header and flushes it afterwards. The dictionary bodies differ only in how they look
 * up a symbol and code its bitmap; both steps are passed as callables to CodeHeightClasses, which
 * fixes the order of the coded values. Text instances go through an integer encoder made over the
 * same coder. Nothing is rolled back on failure, so a buffer that got a status other than kJBIG2Ok
 * may already hold a header and partial data.
 */
#include "jbig2/JBIG2SymbolEncoder.h"

#include <cstring>
#include <initializer_list>

#include "jbig2/JBIG2EncBitmap.h"

namespace {

// Returned for null arguments, and also for indexes, counts or runs outside the range that can be
// coded.
constexpr JBIG2DecodeStatus kMissing = 10;

// Template 0 with its nominal AT pixels, as the dictionary header carries them.
const uint8_t kNominalAT[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

// Folds a null store, an index past the end, an empty slot and a slot without a bitmap into one
// null result, so callers need a single test.
const SymbolBitmap* StoredSymbol(const JBIG2EncSymDict* store, uint32_t index) {
    if (!store || index >= store->count || !store->items || !store->items[index]) return nullptr;
    return store->items[index]->symbol;
}

// Copies the black cells of symbol into bitmap (sized to the symbol).
JBIG2DecodeStatus PackSymbol(const SymbolBitmap* symbol, JBIG2EncBitmap* bitmap) {
    // The encoding lambdas pass the same bitmap for symbol after symbol, so the previous one's
    // storage is released before a new size is created.
    JBIG2EncBitmapFree(bitmap);
    JBIG2DecodeStatus status = JBIG2EncBitmapCreate(bitmap, symbol->width, symbol->height);
    if (status != kJBIG2Ok) return status;
    for (uint32_t r = 0; r < symbol->height; ++r) {
        const uint8_t* cells = symbol->Row(r);
        uint8_t* row = bitmap->Row(r);
        // Cells take a byte each and are packed eight to a byte, leftmost in the high bit: column
        // 10 sets 0x20 in byte 1. Only black cells are written, so the rows have to start out
        // cleared.
        for (uint32_t c = 0; c < symbol->width; ++c)
            if (cells[c] == kJBIG2CellBlack) row[c >> 3] = uint8_t(row[c >> 3] | (0x80 >> (c & 7)));
    }
    return kJBIG2Ok;
}

// A decoder symbol copied into a padded bitmap of its size, the bits past
// its last column cleared: a symbol cut from a wider bitmap may carry some.
JBIG2DecodeStatus PadSymbol(const JBIG2Bitmap* symbol, JBIG2PaddedBitmap* padded) {
    JBIG2DecodeStatus status = JBIG2BitmapCreate(padded, symbol->width, symbol->height, 0);
    // A symbol with no columns or no rows is valid and ends here, before the storage test, because
    // it has no pixels to copy.
    if (status != kJBIG2Ok || symbol->width == 0 || symbol->height == 0) return status;
    if (!symbol->HasStorage()) return kMissing;
    const uint32_t bytes = (uint32_t(symbol->width) + 7) / 8;
    // Number of pixels in a partly filled last byte. Width 10 gives 2 bytes and 2 used bits, so
    // the mask is 0xC0. Width 16 gives 0 and must skip the masking, since a shift by 8 would wipe
    // a byte full of real pixels.
    const uint32_t used = uint32_t(symbol->width) & 7;
    for (int32_t y = 0; y < symbol->height; ++y) {
        uint8_t* row = padded->Row(y);
        std::memcpy(row, symbol->Row(y), bytes);
        if (used) row[bytes - 1] &= uint8_t(0xFF << (8 - used));
    }
    return kJBIG2Ok;
}

// The coded part every dictionary coder shares: symbols first..end - 1 in
// height classes (runs of one height, each ended by OOB), each symbol's
// width as a difference and its bitmap coded by code(symbol), then the
// export runs (alternating, left out first). symbol(i) gives the symbol at
// index i, null when there is none (10).
template <typename SymbolAt, typename CodeBitmap>
JBIG2DecodeStatus CodeHeightClasses(JBIG2ArithEncoder* coder, uint32_t first, uint32_t end, const uint32_t* runs,
                                    uint32_t runCount, SymbolAt symbol, CodeBitmap code) {
    // Runs are cast to int32_t when coded, so larger values are refused before anything reaches
    // the coder.
    for (uint32_t r = 0; r < runCount; ++r)
        if (runs[r] > uint32_t(INT32_MAX)) return kMissing;
    // Checking the whole range first lets the loops below dereference symbol(i) without a test,
    // and keeps a gap in the list from leaving half a dictionary coded.
    for (uint32_t i = first; i < end; ++i)
        if (!symbol(i)) return kMissing;
    JBIG2IntEncoder ie;
    // Dictionaries without refinement or aggregation code no symbol IDs.
    JBIG2DecodeStatus status = JBIG2IntEncoderCreate(&ie, 0, coder);
    // Starts at 0 so that the first class codes its full height. Heights 12, 12, 15 with widths 8,
    // 10, 9 are coded as height 12, widths 8 and 2, OOB, then height 3, width 9, OOB.
    int64_t classHeight = 0;
    uint32_t i = first;
    while (status == kJBIG2Ok && i < end) {
        const int64_t height = symbol(i)->height;
        status = JBIG2IntEncoderEncode(&ie, kIADH, int32_t(height - classHeight));
        classHeight = height;
        int64_t width = 0;
        // A class takes neighbours of equal height in index order. Nothing is sorted, because the
        // index is the symbol's ID; equal heights that are not adjacent form separate classes.
        for (; status == kJBIG2Ok && i < end && int64_t(symbol(i)->height) == height; ++i) {
            const auto* s = symbol(i);
            status = JBIG2IntEncoderEncode(&ie, kIADW, int32_t(int64_t(s->width) - width));
            width = s->width;
            if (status == kJBIG2Ok) status = code(s);
        }
        // The decoder is not told how many symbols a class has; it reads width differences until
        // this OOB.
        if (status == kJBIG2Ok) status = JBIG2IntEncoderEncode(&ie, kIADW, kJBIG2OOB);
    }
    // The export runs come after the last class, where the decoder already knows how many symbols
    // they have to cover.
    for (uint32_t r = 0; status == kJBIG2Ok && r < runCount; ++r)
        status = JBIG2IntEncoderEncode(&ie, kIAEX, int32_t(runs[r]));
    JBIG2IntEncoderFree(&ie);
    return status;
}

// Export flags of the plain coders: no symbol left out, then exportCount
// exported (every symbol the dictionary knows).
template <typename SymbolAt, typename CodeBitmap>
JBIG2DecodeStatus CodeHeightClasses(JBIG2ArithEncoder* coder, uint32_t first, uint32_t end, uint32_t exportCount,
                                    SymbolAt symbol, CodeBitmap code) {
    const uint32_t runs[2] = {0, exportCount};
    return CodeHeightClasses(coder, first, end, runs, 2, symbol, code);
}

// Flags 0 (arithmetic, template 0, no refinement), the AT bytes, the
// export and new symbol counts.
JBIG2DecodeStatus PutDictionaryHeader(JBIG2EncBuffer* out, const uint8_t at[8], uint32_t exported,
                                      uint32_t newCount) {
    // The header takes 18 bytes: 2 of flags, 8 of AT pixels and two 4-byte counts, exported before
    // new.
    JBIG2DecodeStatus status = JBIG2EncBufferPutU32(out, 0x0000, 2);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutBytes(out, at, 8);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, exported, 4);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, newCount, 4);
    return status;
}

// Runs body over a coder started at the end of out, then flushes; the
// first failure wins.
template <typename Body>
JBIG2DecodeStatus Coded(JBIG2EncBuffer* out, Body body) {
    JBIG2ArithEncoder coder;
    JBIG2DecodeStatus status = coder.AllocContexts(16);
    if (status != kJBIG2Ok) return status;
    coder.Start(out);
    status = body(&coder);
    // The flush happens even when body failed, but its status counts only if body succeeded, so
    // the original cause is reported.
    const JBIG2DecodeStatus flushed = coder.Flush();
    return status != kJBIG2Ok ? status : flushed;
}

}  // namespace

// For 5 symbols, 4 is too small and 8 is enough, so the result is 3. The shift is done in 64 bits
// so that counts above 2^31 can reach 32 without overflow.
uint32_t JBIG2SymbolCodeLength(uint32_t count) {
    uint32_t n = 0;
    while (n < 32 && (uint64_t(1) << n) < count) ++n;
    return n;
}

// Symbols below firstNew are not coded again but are counted in the export run. With firstNew
// equal to the store's count there are no classes, only the runs.
JBIG2DecodeStatus JBIG2EncodeSymbolBitmaps(JBIG2ArithEncoder* coder, const JBIG2EncSymDict* store,
                                           uint32_t firstNew) {
    if (!coder || !store || firstNew > store->count) return kMissing;
    JBIG2EncBitmap bitmap;
    return CodeHeightClasses(
        coder, firstNew, store->count, store->count, [&](uint32_t i) { return StoredSymbol(store, i); },
        [&](const SymbolBitmap* symbol) {
            JBIG2DecodeStatus status = PackSymbol(symbol, &bitmap);
            return status == kJBIG2Ok ? coder->EncodeGenericTemplate0(&bitmap) : status;
        });
}

// The decoder takes its AT pixels from the dictionary header, so at must hold the same values that
// were written there.
JBIG2DecodeStatus JBIG2EncodeSymbolBitmapsAT(JBIG2ArithEncoder* coder, const SymbolBitmap* const* symbols,
                                             uint32_t count, uint32_t first, const int8_t at[8]) {
    if (!coder || (count && !symbols) || first > count || !at) return kMissing;
    JBIG2EncBitmap bitmap;
    return CodeHeightClasses(
        coder, first, count, count, [&](uint32_t i) { return symbols[i]; },
        [&](const SymbolBitmap* symbol) {
            JBIG2DecodeStatus status = PackSymbol(symbol, &bitmap);
            return status == kJBIG2Ok ? coder->EncodeGenericAT(&bitmap, at) : status;
        });
}

JBIG2DecodeStatus JBIG2EncodeSymbolBitmapsList(JBIG2ArithEncoder* coder, const JBIG2Bitmap* const* symbols,
                                               uint32_t count, uint32_t first, uint32_t exportCount) {
    const uint32_t runs[2] = {0, exportCount};
    return JBIG2EncodeSymbolBitmapsList(coder, symbols, count, first, runs, 2);
}

JBIG2DecodeStatus JBIG2EncodeSymbolBitmapsList(JBIG2ArithEncoder* coder, const JBIG2Bitmap* const* symbols,
                                               uint32_t count, uint32_t first, const uint32_t* runs,
                                               uint32_t runCount) {
    if (!coder || (count && !symbols) || first > count || (runCount && !runs)) return kMissing;
    return CodeHeightClasses(
        coder, first, count, runs, runCount,
        [&](uint32_t i) -> const JBIG2Bitmap* {
            // Decoder bitmaps have signed sizes; a negative one is treated like a missing entry,
            // which the range check in CodeHeightClasses then refuses.
            const JBIG2Bitmap* symbol = symbols[i];
            return symbol && symbol->width >= 0 && symbol->height >= 0 ? symbol : nullptr;
        },
        [&](const JBIG2Bitmap* symbol) {
            JBIG2PaddedBitmap padded;
            JBIG2DecodeStatus status = PadSymbol(symbol, &padded);
            return status == kJBIG2Ok ? coder->EncodeGenericTemplate0(&padded) : status;
        });
}

JBIG2DecodeStatus JBIG2WriteSymbolDictionaryData(JBIG2EncBuffer* out, const JBIG2EncSymDict* store,
                                                 uint32_t firstNew) {
    if (!out || !store || firstNew > store->count || store->count > uint32_t(INT32_MAX)) return kMissing;
    // With 7 symbols in the store and firstNew 5, the header declares 7 exported and 2 new.
    const JBIG2DecodeStatus status = PutDictionaryHeader(out, kNominalAT, store->count, store->count - firstNew);
    if (status != kJBIG2Ok) return status;
    return Coded(out, [&](JBIG2ArithEncoder* coder) { return JBIG2EncodeSymbolBitmaps(coder, store, firstNew); });
}

JBIG2DecodeStatus JBIG2WriteSymbolDictionaryDataAT(JBIG2EncBuffer* out, const SymbolBitmap* const* symbols,
                                                   uint32_t count, uint32_t first, const int8_t at[8]) {
    if (!out || (count && !symbols) || first > count || !at || count > uint32_t(INT32_MAX)) return kMissing;
    uint8_t atBytes[8];
    // Negative offsets become two's complement bytes, the form kNominalAT already has: the pair 3,
    // -1 is stored as 0x03, 0xFF.
    for (int i = 0; i < 8; ++i) atBytes[i] = uint8_t(at[i]);
    const JBIG2DecodeStatus status = PutDictionaryHeader(out, atBytes, count, count - first);
    if (status != kJBIG2Ok) return status;
    return Coded(out, [&](JBIG2ArithEncoder* coder) {
        return JBIG2EncodeSymbolBitmapsAT(coder, symbols, count, first, at);
    });
}

JBIG2DecodeStatus JBIG2WriteSymbolDictionaryDataList(JBIG2EncBuffer* out, const JBIG2Bitmap* const* symbols,
                                                     uint32_t count) {
    const uint32_t runs[2] = {0, count};
    return JBIG2WriteSymbolDictionaryDataList(out, symbols, count, runs, 2);
}

JBIG2DecodeStatus JBIG2WriteSymbolDictionaryDataList(JBIG2EncBuffer* out, const JBIG2Bitmap* const* symbols,
                                                     uint32_t count, const uint32_t* runs, uint32_t runCount) {
    if (!out || (count && !symbols) || count > uint32_t(INT32_MAX) || (runCount && !runs)) return kMissing;
    uint64_t exported = 0;
    // Odd entries are the exported runs: 2, 3, 1, 4 exports 3 + 4 = 7. The 64-bit sum cannot wrap
    // before the limit is tested.
    for (uint32_t r = 1; r < runCount; r += 2) exported += runs[r];
    if (exported > uint32_t(INT32_MAX)) return kMissing;
    const JBIG2DecodeStatus status = PutDictionaryHeader(out, kNominalAT, uint32_t(exported), count);
    if (status != kJBIG2Ok) return status;
    return Coded(out, [&](JBIG2ArithEncoder* coder) {
        return JBIG2EncodeSymbolBitmapsList(coder, symbols, count, 0, runs, runCount);
    });
}

JBIG2DecodeStatus JBIG2EncodeTextInstances(JBIG2IntEncoder* ie, const SymbolInstanceList* instances,
                                           const JBIG2EncSymDict* store) {
    if (!ie || !instances || !store || (instances->count && !instances->items)) return kMissing;
    const uint32_t count = instances->count;
    for (uint32_t k = 0; k < count; ++k) {
        // Every instance is checked before the first value is coded. The lookups further down rely
        // on this when they use a symbol's width without a null test.
        const JBIG2SymbolInstance& instance = instances->items[k];
        if (!StoredSymbol(store, instance.symbol) || instance.left < 0 || instance.top < 0) return kMissing;
    }
    // Has to come before the next statement, which reads the first instance.
    if (count == 0) return kJBIG2Ok;
    // The decoder starts its strip position at minus the first value.
    int64_t stripT = -int64_t(instances->items[0].top);
    int64_t firstS = 0;
    JBIG2DecodeStatus status = JBIG2IntEncoderEncode(ie, kIADT, instances->items[0].top);
    uint32_t k = 0;
    while (status == kJBIG2Ok && k < count) {
        const JBIG2SymbolInstance* instance = &instances->items[k];
        const int64_t t = instance->top;
        status = JBIG2IntEncoderEncode(ie, kIADT, int32_t(t - stripT));
        stripT = t;
        // The first symbol of a strip is placed relative to the first symbol of the strip before,
        // not to its last. Strips starting at 100 and then 90 code 100 and -10.
        if (status == kJBIG2Ok) status = JBIG2IntEncoderEncode(ie, kIAFS, int32_t(instance->left - firstS));
        firstS = instance->left;
        while (status == kJBIG2Ok) {
            status = JBIG2IntEncoderEncode(ie, kIAID, int32_t(instance->symbol));
            // From here k names the next instance while instance still points at the one just
            // coded; the distance below needs both.
            ++k;
            if (status != kJBIG2Ok) break;
            // Only consecutive instances with the same top share a strip, so the order of the list
            // decides how many strips are coded.
            if (k < count && instances->items[k].top == t) {
                // The decoder's position stands on the last column of this symbol.
                const int64_t end = int64_t(instance->left) + StoredSymbol(store, instance->symbol)->width - 1;
                status = JBIG2IntEncoderEncode(ie, kIADS, int32_t(instances->items[k].left - end));
                instance = &instances->items[k];
            } else {
                // OOB in place of a distance closes the strip; the outer loop then opens another
                // at k, if instances remain.
                status = JBIG2IntEncoderEncode(ie, kIADS, kJBIG2OOB);
                break;
            }
        }
    }
    return status;
}

JBIG2DecodeStatus JBIG2WriteTextRegionData(JBIG2EncBuffer* out, uint32_t width, uint32_t height,
                                           const SymbolInstanceList* instances, const JBIG2EncSymDict* store) {
    if (!out || !instances || !store) return kMissing;
    JBIG2DecodeStatus status = kJBIG2Ok;
    for (uint32_t value : {width, height, 0u, 0u})
        if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, value, 4);
    // Combined with the page by XOR; the symbols are ORed into the region,
    // one strip, top-left reference corner.
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutByte(out, 0x02);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, 0x0010, 2);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, instances->count, 4);
    if (status != kJBIG2Ok) return status;
    // The decoder derives the ID length from the number of symbols it is given, so the store must
    // hold as many symbols as the dictionaries the region refers to export.
    const uint32_t codeLength = JBIG2SymbolCodeLength(store->count);
    return Coded(out, [&](JBIG2ArithEncoder* coder) {
        JBIG2IntEncoder ie;
        JBIG2DecodeStatus result = JBIG2IntEncoderCreate(&ie, codeLength, coder);
        if (result == kJBIG2Ok) result = JBIG2EncodeTextInstances(&ie, instances, store);
        // Reached on failure too, and before Coded flushes the coder this encoder was made over.
        JBIG2IntEncoderFree(&ie);
        return result;
    });
}
