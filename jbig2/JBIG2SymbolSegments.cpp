/*
 * Decodes symbol dictionary and text region segments. Both handlers parse their header, then
 * collect symbol arrays and code tables from the segments referred to, and pass them to the
 * arithmetic or Huffman decoder. A dictionary's result stays with its segment, where later
 * dictionaries and text regions borrow it, so referred segments must be decoded first and outlive
 * the call. A text region is drawn into a bitmap of its own or, when the outcome is the same,
 * straight into the page.
 */
#include "jbig2/JBIG2SymbolSegments.h"

#include <cstring>
#include <memory>

#include "jbig2/JBIG2SymbolDict.h"
#include "support/KEExceptions.h"

namespace {

struct TableDeleter {
    void operator()(JBIG2HuffmanTable* t) const noexcept { JBIG2FreeTable(t); }
};
using TablePtr = std::unique_ptr<JBIG2HuffmanTable, TableDeleter>;

constexpr uint8_t kSymbolDictionary = 0;
constexpr uint8_t kTables = 53;

// Whether every byte of the bitmap's rows is 0 (padding bits included, so
// that a page with stray bits there counts as drawn on).
bool IsBlank(const JBIG2Bitmap& bitmap) {
    static const uint8_t kZeros[256] = {};
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const uint8_t* row = bitmap.Row(y);
        for (uint32_t x = 0; x < bitmap.byteWidth; x += sizeof kZeros) {
            // The last block of a row may be shorter: a byteWidth of 300 is compared as 256 and
            // then 44 bytes.
            const uint32_t n = bitmap.byteWidth - x < sizeof kZeros ? bitmap.byteWidth - x : uint32_t(sizeof kZeros);
            if (memcmp(row + x, kZeros, n) != 0) return false;
        }
    }
    return true;
}

}  // namespace

void JBIG2FreeSymbolDictionaryResult(JBIG2Segment* segment) noexcept {
    segment->symbols.reset();
    segment->retainedContexts.reset();
}

JBIG2DecodeStatus JBIG2DecodeSymbolDictionarySegment(JBIG2Segment* segment) {
    // The old result goes first, so a failure further down leaves the segment without one.
    JBIG2FreeSymbolDictionaryResult(segment);
    JBIG2ByteReader reader = segment->DataReader();
    JBIG2SymbolDictHeader header;
    JBIG2ReadSymbolDictionaryHeader(&reader, &header);

    JBIG2SymbolArrayList symbols;
    JBIG2TableList tables;
    for (JBIG2Segment* s : segment->resolved) {
        if (s->type == kSymbolDictionary) {
            if (!s->done) return kJBIG2BadData;
            if (!s->symbols) return kJBIG2BadParams;
            // Only borrowed: the referred segment keeps ownership of its symbols, and likewise of
            // its table below.
            symbols.arrays.push_back(s->symbols.get());
        } else if (s->type == kTables && header.SDHUFF) {
            if (!s->table) return kJBIG2NoMemory;
            tables.tables.push_back(s->table);
        } else {
            return 6;
        }
    }
    JBIG2SymbolDictInput input;
    input.reader = &reader;
    input.symbols = &symbols;
    input.tables = &tables;
    JBIG2SymbolDictResult result;
    JBIG2DecodeStatus status;
    if (header.SDHUFF) {
        status = JBIG2DecodeSymbolDictionaryHuffman(header, input, &result);
    } else {
        if (header.contextUsed) {
            // The contexts of the last dictionary referred to that kept them.
            for (auto it = segment->resolved.rbegin(); it != segment->resolved.rend() && !input.retained; ++it)
                if ((*it)->type == kSymbolDictionary && (*it)->retainedContexts)
                    input.retained = (*it)->retainedContexts.get();
            // The header asks for inherited contexts, and decoding with fresh ones would give
            // wrong symbols, so their absence is an error.
            if (!input.retained) return 11;
        }
        status = JBIG2DecodeSymbolDictionaryArith(header, input, &result);
    }
    if (status != kJBIG2Ok) return status;
    // Moved over only after a complete decode, so no partial result becomes visible to other
    // segments.
    segment->symbols = std::move(result.exported);
    segment->retainedContexts = std::move(result.retained);
    return kJBIG2Ok;
}

// The table is coded in two levels: 35 four-bit lengths define a small run code, and that code
// then spells out the length for each symbol. The caller receives ownership of the final table;
// the run table is freed on every path by its TablePtr.
JBIG2DecodeStatus JBIG2ReadSymbolIdTable(JBIG2ByteReader* reader, uint32_t symbolCount, JBIG2HuffmanTable** table) {
    *table = nullptr;
    reader->Align();
    uint8_t runLengths[35];
    for (uint8_t& l : runLengths) l = uint8_t(reader->ReadBits(4));
    TablePtr runs(JBIG2BuildIndexTable(runLengths, 35));
    if (!runs) return kJBIG2BadData;
    std::vector<uint8_t> lengths(symbolCount, 0);
    uint32_t i = 0;
    JBIG2HuffmanDecoder decoder(reader, runs.get());
    while (i < symbolCount) {
        const JBIG2HuffmanEntry* e = decoder.DecodeEntry();
        if (!e) return kJBIG2BadData;
        const uint32_t code = e->value;
        // Codes 0 to 31 are a length in themselves, for one symbol.
        if (code < 32) {
            lengths[i++] = uint8_t(code);
            continue;
        }
        uint32_t repeat;
        uint8_t length = 0;
        // Code 32 repeats the previous length 3 to 6 times, code 33 writes 3 to 10 zeros and code
        // 34 writes 11 to 138. For example, code 32 followed by the bits 01 copies the last length
        // 4 times.
        if (code == 32) {
            // There is no previous length to repeat at the first symbol.
            if (i == 0) return kJBIG2BadData;
            length = lengths[i - 1];
            repeat = 3 + reader->ReadBits(2);
        } else if (code == 33) {
            repeat = 3 + reader->ReadBits(3);
        } else {
            repeat = 11 + reader->ReadBits(7);
        }
        // Keeps the run inside lengths. The loop condition guarantees i < symbolCount, so the
        // subtraction cannot wrap.
        if (repeat > symbolCount - i) return kJBIG2BadData;
        for (uint32_t k = 0; k < repeat; ++k) lengths[i++] = length;
    }
    // The symbol data that follows starts on a byte boundary.
    reader->Align();
    *table = JBIG2BuildIndexTable(lengths.data(), symbolCount);
    return *table ? kJBIG2Ok : kJBIG2NoMemory;
}

JBIG2DecodeStatus JBIG2DecodeTextRegionSegment(JBIG2Segment* segment, JBIG2Bitmap* page, const JBIG2PageInfo& info,
                                               uint16_t collect, const JBIG2SymbolMarks& marks) {
    // Checked before anything is read, since collecting needs an array to mark in.
    if (collect && !marks.marks) return kJBIG2BadParams;
    JBIG2ByteReader reader = segment->DataReader();
    JBIG2RegionInfo regionInfo;
    JBIG2ReadRegionInfo(&reader, &regionInfo);
    if (!regionInfo.SizeUsable()) return kJBIG2BadParams;
    const uint32_t width = regionInfo.width, height = regionInfo.height;

    JBIG2TextRegionParams p;
    const uint32_t flags = uint32_t(reader.ReadByte()) << 8 | reader.ReadByte();
    p.SBHUFF = flags & 1;
    p.SBREFINE = (flags >> 1) & 1;
    const uint32_t logStrips = (flags >> 2) & 3;
    // Strip heights are powers of two: 1, 2, 4 or 8.
    p.SBSTRIPS = 1u << logStrips;
    p.REFCORNER = uint8_t((flags >> 4) & 3);
    p.TRANSPOSED = (flags >> 6) & 1;
    p.SBCOMBOP = uint8_t((flags >> 7) & 3);
    p.SBDEFPIXEL = (flags >> 9) & 1;
    const uint32_t dsBits = (flags >> 10) & 0x1F;
    // A five-bit two's complement field with the range -16 to 15: 31 becomes -1, 16 becomes -16
    // and 15 stays 15.
    p.SBDSOFFSET = int8_t(dsBits >= 16 ? int32_t(dsBits) - 32 : int32_t(dsBits));
    p.SBRTEMPLATE = (flags >> 15) & 1;
    if (p.SBHUFF) {
        const uint32_t h = uint32_t(reader.ReadByte()) << 8 | reader.ReadByte();
        p.SBHUFFFS = h & 3;
        p.SBHUFFDS = (h >> 2) & 3;
        p.SBHUFFDT = (h >> 4) & 3;
        p.SBHUFFRDW = (h >> 6) & 3;
        p.SBHUFFRDH = (h >> 8) & 3;
        p.SBHUFFRDX = (h >> 10) & 3;
        p.SBHUFFRDY = (h >> 12) & 3;
        p.SBHUFFRSIZE = (h >> 14) & 1;
    }
    // Only refinement template 0 has adaptive pixels. Their four signed bytes are present in the
    // data only then, so reading them otherwise would misplace the instance count.
    if (p.SBREFINE && p.SBRTEMPLATE == 0)
        for (int i = 0; i < 2; ++i) {
            p.refAtX[i] = int8_t(reader.ReadByte());
            p.refAtY[i] = int8_t(reader.ReadByte());
        }
    p.SBNUMINSTANCES = reader.ReadU32();

    JBIG2SymbolArrayList symbols;
    JBIG2TableList tables;
    for (JBIG2Segment* s : segment->resolved) {
        if (s->type == kSymbolDictionary) {
            if (!s->done) return kJBIG2BadData;
            if (!s->symbols) return kJBIG2BadParams;
            // The order of the references matters: symbol IDs count through the arrays one after
            // another.
            symbols.arrays.push_back(s->symbols.get());
        } else if (s->type == kTables) {
            if (!s->table) return kJBIG2BadParams;
            tables.tables.push_back(s->table);
        } else {
            return 6;
        }
    }
    if (symbols.arrays.empty()) return kJBIG2BadData;
    const uint64_t total = symbols.Total();
    // Must precede the narrowing to SBNUMSYMS, or a sum above 32 bits would be cut to a small
    // count.
    if (total > UINT32_MAX) return kJBIG2NoMemory;
    p.SBW = width;
    p.SBH = height;
    p.SBNUMSYMS = uint32_t(total);
    p.SBSYMCODELEN = uint8_t(JBIG2SymbolCodeLength(total));
    p.symbols = &symbols;
    p.tables = &tables;

    // An immediate region that covers the whole page and starts empty draws
    // straight into the page when the result is the same: its symbols combine
    // with the operator that composes it into the page (OR or XOR), or the
    // page is still blank and the region goes onto it by OR, XOR or REPLACE
    // (a page encoder's usual single region). No page-sized region is then
    // made, cleared and composed.
    const uint32_t pageOp = page ? JBIG2RegionOperator(regionInfo, info) : kJBIG2Or;
    // A collecting pass must not draw, and a type 4 region has to keep a bitmap of its own. A
    // region whose default pixel is black is not empty at the start, so it cannot go straight into
    // the page either.
    const bool covers = !collect && segment->type != 4 && page && page->HasStorage() && regionInfo.x == 0 &&
                        regionInfo.y == 0 && width == uint32_t(page->width) && height == uint32_t(page->height) &&
                        !p.SBDEFPIXEL;
    const bool sameOp = p.SBCOMBOP == pageOp && (pageOp == kJBIG2Or || pageOp == kJBIG2Xor);
    const bool ontoBlank = (p.SBCOMBOP == kJBIG2Or || p.SBCOMBOP == kJBIG2Xor) &&
                           (pageOp == kJBIG2Or || pageOp == kJBIG2Xor || pageOp == kJBIG2Replace);
    // IsBlank may scan the whole page, so it is evaluated last and only when the operators alone
    // do not settle the matter.
    const bool direct = covers && (sameOp || (ontoBlank && IsBlank(*page)));
    auto region = std::make_unique<JBIG2Bitmap>();
    JBIG2DecodeStatus status = kJBIG2Ok;
    if (!direct) status = JBIG2BitmapCreate(region.get(), int32_t(width), int32_t(height), p.SBDEFPIXEL);
    if (status != kJBIG2Ok) return status;
    JBIG2Bitmap* target = direct ? page : region.get();
    JBIG2ArithDecoder decoder;
    decoder.reader = &reader;
    // Made for both codings, since the Huffman decoder is handed this object too.
    status = decoder.NewContexts(16);
    if (status != kJBIG2Ok) return status;
    if (!p.SBHUFF) {
        // Initialising the arithmetic decoder consumes data bytes, so it must not happen before a
        // Huffman-coded region, whose ID table starts at this position.
        decoder.InitDec();
        JBIG2IntDecoders ints;
        ints.decoder = &decoder;
        status = JBIG2IntDecodersAlloc(&ints, p.SBSYMCODELEN);
        if (status == kJBIG2Ok) status = JBIG2DecodeTextRegionArith(&ints, target, collect, marks, p);
    } else {
        JBIG2HuffmanTable* idTable = nullptr;
        status = JBIG2ReadSymbolIdTable(&reader, p.SBNUMSYMS, &idTable);
        // Takes ownership before the status is looked at and holds the table until the region is
        // decoded; p only borrows it.
        TablePtr idOwner(idTable);
        p.symbolIdTable = idTable;
        if (status == kJBIG2Ok) status = JBIG2DecodeTextRegionHuffman(&decoder, target, collect, marks, p);
    }
    // After a collecting pass only the marks matter, and a direct region is already on the page.
    if (status != kJBIG2Ok || collect || direct) return status;
    if (segment->type == 4) {
        segment->bitmap = std::move(region);
        return kJBIG2Ok;
    }
    // Tested this late because type 4 regions and collecting passes work without a page.
    if (!page) return kJBIG2BadData;
    return JBIG2ComposeOnPage(page, info, region.get(), regionInfo.x, regionInfo.y,
                              JBIG2RegionOperator(regionInfo, info));
}
