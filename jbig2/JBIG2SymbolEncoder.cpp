#include "jbig2/JBIG2SymbolEncoder.h"

#include <initializer_list>

#include "jbig2/JBIG2EncBitmap.h"

namespace {

constexpr JBIG2DecodeStatus kMissing = 10;

// Template 0 with its nominal AT pixels, as the dictionary header carries them.
const uint8_t kNominalAT[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

const SymbolBitmap* StoredSymbol(const JBIG2EncSymDict* store, uint32_t index) {
    if (!store || index >= store->count || !store->items || !store->items[index]) return nullptr;
    return store->items[index]->symbol;
}

// Copies the black cells of symbol into bitmap (sized to the symbol).
JBIG2DecodeStatus PackSymbol(const SymbolBitmap* symbol, JBIG2EncBitmap* bitmap) {
    JBIG2EncBitmapFree(bitmap);
    JBIG2DecodeStatus status = JBIG2EncBitmapCreate(bitmap, symbol->width, symbol->height);
    if (status != kJBIG2Ok) return status;
    for (uint32_t r = 0; r < symbol->height; ++r) {
        const uint8_t* cells = symbol->Row(r);
        uint8_t* row = bitmap->Row(r);
        for (uint32_t c = 0; c < symbol->width; ++c)
            if (cells[c] == kJBIG2CellBlack) row[c >> 3] = uint8_t(row[c >> 3] | (0x80 >> (c & 7)));
    }
    return kJBIG2Ok;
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
    const JBIG2DecodeStatus flushed = coder.Flush();
    return status != kJBIG2Ok ? status : flushed;
}

}  // namespace

uint32_t JBIG2SymbolCodeLength(uint32_t count) {
    uint32_t n = 0;
    while (n < 32 && (uint64_t(1) << n) < count) ++n;
    return n;
}

JBIG2DecodeStatus JBIG2EncodeSymbolBitmaps(JBIG2ArithEncoder* coder, const JBIG2EncSymDict* store,
                                           uint32_t firstNew) {
    if (!coder || !store || firstNew > store->count) return kMissing;
    for (uint32_t i = firstNew; i < store->count; ++i)
        if (!StoredSymbol(store, i)) return kMissing;
    JBIG2IntEncoder ie;
    // Dictionaries without refinement or aggregation code no symbol IDs.
    JBIG2DecodeStatus status = JBIG2IntEncoderCreate(&ie, 0, coder);
    JBIG2EncBitmap bitmap;
    uint32_t classHeight = 0;
    uint32_t i = firstNew;
    while (status == kJBIG2Ok && i < store->count) {
        const uint32_t height = StoredSymbol(store, i)->height;
        status = JBIG2IntEncoderEncode(&ie, kIADH, int32_t(height - classHeight));
        classHeight = height;
        uint32_t width = 0;
        for (; status == kJBIG2Ok && i < store->count && StoredSymbol(store, i)->height == height; ++i) {
            const SymbolBitmap* symbol = StoredSymbol(store, i);
            status = JBIG2IntEncoderEncode(&ie, kIADW, int32_t(symbol->width - width));
            width = symbol->width;
            if (status == kJBIG2Ok) status = PackSymbol(symbol, &bitmap);
            if (status == kJBIG2Ok) status = coder->EncodeGenericTemplate0(&bitmap);
        }
        if (status == kJBIG2Ok) status = JBIG2IntEncoderEncode(&ie, kIADW, kJBIG2OOB);
    }
    // Export flags: no symbol left out, then every symbol the dictionary knows.
    if (status == kJBIG2Ok) status = JBIG2IntEncoderEncode(&ie, kIAEX, 0);
    if (status == kJBIG2Ok) status = JBIG2IntEncoderEncode(&ie, kIAEX, int32_t(store->count));
    JBIG2IntEncoderFree(&ie);
    return status;
}

JBIG2DecodeStatus JBIG2WriteSymbolDictionaryData(JBIG2EncBuffer* out, const JBIG2EncSymDict* store,
                                                 uint32_t firstNew) {
    if (!out || !store || firstNew > store->count || store->count > uint32_t(INT32_MAX)) return kMissing;
    JBIG2DecodeStatus status = JBIG2EncBufferPutU32(out, 0x0000, 2);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutBytes(out, kNominalAT, 8);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, store->count, 4);
    if (status == kJBIG2Ok) status = JBIG2EncBufferPutU32(out, store->count - firstNew, 4);
    if (status != kJBIG2Ok) return status;
    return Coded(out, [&](JBIG2ArithEncoder* coder) { return JBIG2EncodeSymbolBitmaps(coder, store, firstNew); });
}

JBIG2DecodeStatus JBIG2EncodeTextInstances(JBIG2IntEncoder* ie, const SymbolInstanceList* instances,
                                           const JBIG2EncSymDict* store) {
    if (!ie || !instances || !store || (instances->count && !instances->items)) return kMissing;
    const uint32_t count = instances->count;
    for (uint32_t k = 0; k < count; ++k) {
        const JBIG2SymbolInstance& instance = instances->items[k];
        if (!StoredSymbol(store, instance.symbol) || instance.left < 0 || instance.top < 0) return kMissing;
    }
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
        if (status == kJBIG2Ok) status = JBIG2IntEncoderEncode(ie, kIAFS, int32_t(instance->left - firstS));
        firstS = instance->left;
        while (status == kJBIG2Ok) {
            status = JBIG2IntEncoderEncode(ie, kIAID, int32_t(instance->symbol));
            ++k;
            if (status != kJBIG2Ok) break;
            if (k < count && instances->items[k].top == t) {
                // The decoder's position stands on the last column of this symbol.
                const int64_t end = int64_t(instance->left) + StoredSymbol(store, instance->symbol)->width - 1;
                status = JBIG2IntEncoderEncode(ie, kIADS, int32_t(instances->items[k].left - end));
                instance = &instances->items[k];
            } else {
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
    const uint32_t codeLength = JBIG2SymbolCodeLength(store->count);
    return Coded(out, [&](JBIG2ArithEncoder* coder) {
        JBIG2IntEncoder ie;
        JBIG2DecodeStatus result = JBIG2IntEncoderCreate(&ie, codeLength, coder);
        if (result == kJBIG2Ok) result = JBIG2EncodeTextInstances(&ie, instances, store);
        JBIG2IntEncoderFree(&ie);
        return result;
    });
}
