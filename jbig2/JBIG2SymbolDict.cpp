/*
 * Decodes a symbol dictionary: its header, then its new symbols, then the choice of symbols it
 * exports. Both decoders run the same loop, in which a height class sets the height, width
 * differences follow until an out-of-band value, and each finished bitmap is appended to the array
 * of new symbols. That array also ends the list of input symbols, so later symbols can be built
 * from earlier ones by index. DictState holds what the classes share, including the limits on
 * class count and storage, and Start has to succeed before its other methods are used. Export
 * comes last, because it takes symbols out of the new array.
 */
#include "jbig2/JBIG2SymbolDict.h"

#include <cstring>
#include <vector>

#include "jbig2/JBIG2GenericRegion.h"
#include "jbig2/JBIG2IntDecoders.h"
#include "jbig2/JBIG2MMRDecoder.h"
#include "jbig2/JBIG2RefinementRegion.h"
#include "jbig2/JBIG2TextRegion.h"
#include "support/KEExceptions.h"

// Fields are read strictly in stream order, since the flags decide how many bytes follow. Flags
// 0x0802 mean arithmetic coding, SDREFAGG 1, SDTEMPLATE 2 and SDRTEMPLATE 0: one pair of template
// offsets, two refinement pairs and the two counts follow, 16 bytes with the flags.
void JBIG2ReadSymbolDictionaryHeader(JBIG2ByteReader* reader, JBIG2SymbolDictHeader* h) {
    // Read in a statement of its own because the order of two reads within one expression is not
    // fixed.
    const uint32_t hi = reader->ReadByte();
    const uint32_t flags = (hi << 8) | reader->ReadByte();
    h->SDHUFF = flags & 1;
    h->SDREFAGG = (flags >> 1) & 1;
    h->SDRTEMPLATE = (flags >> 12) & 1;
    if (!h->SDHUFF) {
        h->SDHUFFDH = h->SDHUFFDW = 0;
        h->SDHUFFBMSIZE = h->SDHUFFAGGINST = 0;
        h->contextUsed = (flags >> 8) & 1;
        h->contextRetained = (flags >> 9) & 1;
        h->SDTEMPLATE = (flags >> 10) & 3;
        // Template 0 has four adaptive pixels, the others one. Entries of atX and atY that are not
        // read keep their former values.
        const int n = h->SDTEMPLATE == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i) {
            // The offsets are signed bytes: 0xFF is -1.
            h->atX[i] = int8_t(reader->ReadByte());
            h->atY[i] = int8_t(reader->ReadByte());
        }
    } else {
        h->SDHUFFDH = (flags >> 2) & 3;
        h->SDHUFFDW = (flags >> 4) & 3;
        h->SDHUFFBMSIZE = (flags >> 6) & 1;
        h->SDHUFFAGGINST = (flags >> 7) & 1;
        h->SDTEMPLATE = 0;
        // The context flags count in Huffman mode just when refinement is used, as that is the
        // part still coded arithmetically.
        h->contextUsed = h->SDREFAGG ? (flags >> 8) & 1 : 0;
        h->contextRetained = h->SDREFAGG ? (flags >> 9) & 1 : 0;
    }
    if (h->SDREFAGG && h->SDRTEMPLATE == 0)
        for (int i = 0; i < 2; ++i) {
            h->refAtX[i] = int8_t(reader->ReadByte());
            h->refAtY[i] = int8_t(reader->ReadByte());
        }
    h->SDNUMEXSYMS = reader->ReadU32();
    h->SDNUMNEWSYMS = reader->ReadU32();
}

// The smallest number of bits that can number count symbols: 0 for none or one, 3 for 5 to 8, 4
// for 9. The limit of 64 avoids an undefined shift.
uint32_t JBIG2SymbolCodeLength(uint64_t count) {
    uint32_t bits = 0;
    while (bits < 64 && (uint64_t(1) << bits) < count) ++bits;
    return bits;
}

namespace {

// Storage a dictionary may spend on its new symbols, counted in pixels with
// each bitmap's rows above and slack: a few header bytes and very little
// coded data cannot make it allocate without bound.
constexpr uint64_t kSymbolBudget = kJBIG2MaxBitmapPixels * 2;

// The state one dictionary decode shares between its height classes.
struct DictState {
    // Held by reference like input, so both must outlive the state.
    const JBIG2SymbolDictHeader& header;
    const JBIG2SymbolDictInput& input;
    JBIG2SymbolArrayList list;  // input arrays, then the new symbols
    std::unique_ptr<JBIG2SymbolArray> fresh;
    // Symbols in the input arrays. Index inputCount + k is the k-th new symbol, counted from 0.
    uint64_t inputCount = 0;
    // Budget used so far; it never goes down during a decode.
    uint64_t spent = 0;
    // Kept in 64 bits, like the widths, so that a sum can be tested for range after the addition
    // without overflowing.
    int64_t HCHEIGHT = 0;
    uint32_t classes = 0;

    DictState(const JBIG2SymbolDictHeader& h, const JBIG2SymbolDictInput& in) : header(h), input(in) {}

    JBIG2DecodeStatus Start() {
        if (!input.reader || !input.symbols) return kJBIG2BadParams;
        // Tested before the declared count is used as a capacity or a loop bound.
        if (header.SDNUMNEWSYMS > kJBIG2MaxSymbols) return kJBIG2NoMemory;
        fresh = std::make_unique<JBIG2SymbolArray>(header.SDNUMNEWSYMS);
        list.arrays = input.symbols->arrays;
        // Must be taken before fresh joins the list, or new symbols would be counted as input and
        // the index split would shift.
        inputCount = list.Total();
        list.arrays.push_back(fresh.get());
        return kJBIG2Ok;
    }
    // Uses the declared number of new symbols, not the number decoded so far, so the symbol code
    // length is the same for the whole dictionary.
    uint64_t Total() const { return inputCount + header.SDNUMNEWSYMS; }
    bool Done() const { return fresh->Count() >= header.SDNUMNEWSYMS; }

    // Next height class; bounded, since an empty class makes no symbol.
    JBIG2DecodeStatus NextClass(int64_t HCDH) {
        // With 3 new symbols, 4 classes are accepted and the fifth is bad data. Without the limit,
        // a stream of empty classes could keep the loop running.
        if (++classes > uint64_t(header.SDNUMNEWSYMS) + 1) return kJBIG2BadData;
        HCHEIGHT += HCDH;
        if (HCHEIGHT < 0) return kJBIG2BadParams;
        if (HCHEIGHT > INT32_MAX) return kJBIG2NoMemory;
        return kJBIG2Ok;
    }

    // Charges a w x h bitmap to the budget (or only checks it).
    JBIG2DecodeStatus Charge(int64_t w, int64_t h, bool charge = true) {
        if (w < 0 || h < 0) return kJBIG2BadParams;
        if (w > INT32_MAX || h > INT32_MAX) return kJBIG2NoMemory;
        // A 20 x 30 symbol costs 84 * 32 = 2688. The added margins make even an empty bitmap cost
        // something, so many tiny symbols use up the budget too.
        const uint64_t cost = (uint64_t(w) + 64) * (uint64_t(h) + 2);
        if (cost > kSymbolBudget || (charge && spent + cost > kSymbolBudget)) return kJBIG2NoMemory;
        if (charge) spent += cost;
        return kJBIG2Ok;
    }

    // A cleared symbol bitmap, charged to the budget.
    JBIG2DecodeStatus NewBitmap(int64_t w, int64_t h, std::unique_ptr<JBIG2Bitmap>* out, bool charge = true) {
        // Runs before the bitmap is made, so an oversized request is refused before memory is
        // asked for.
        const JBIG2DecodeStatus status = Charge(w, h, charge);
        if (status != kJBIG2Ok) return status;
        *out = std::make_unique<JBIG2Bitmap>();
        return JBIG2BitmapCreate(out->get(), int32_t(w), int32_t(h), 0);
    }

    // Export runs alternate between not exported and exported, starting
    // with not exported, until they cover every index. Each run but a
    // leading empty one moves on, so more runs than indexes plus one mean
    // damaged data.
    template <typename ReadRun>
    JBIG2DecodeStatus Export(ReadRun readRun, JBIG2SymbolDictResult* result) {
        // Counts the symbols really decoded, unlike Total.
        const uint64_t total = inputCount + fresh->Count();
        std::vector<uint8_t> flags(size_t(total), 0);
        uint64_t index = 0, runs = 0;
        uint8_t current = 0;
        while (index < total) {
            // With 3 symbols the longest useful sequence is 0, 1, 1, 1, which is 4 runs.
            if (++runs > total + 1) return kJBIG2BadData;
            uint16_t oob = 0;
            const int64_t run = readRun(&oob);
            if (oob || run < 0 || uint64_t(run) > total - index) return kJBIG2BadData;
            // Runs of 1, 3 and 1 over 5 symbols leave the flags 0, 1, 1, 1, 0.
            if (current) std::memset(flags.data() + index, 1, size_t(run));
            index += uint64_t(run);
            current ^= 1;
        }
        auto exported = std::make_unique<JBIG2SymbolArray>(header.SDNUMEXSYMS);
        // Rising index order puts all input symbols before the new ones, as AppendBorrowed
        // requires.
        for (uint64_t i = 0; i < total; ++i) {
            if (!flags[size_t(i)]) continue;
            JBIG2DecodeStatus status;
            if (i < inputCount) {
                JBIG2Bitmap* symbol = list.SymbolAt(i);
                if (!symbol) return kJBIG2BadParams;
                // The bitmap stays with its input array, which therefore has to outlive the
                // exported one.
                status = exported->AppendBorrowed(symbol);
            } else {
                // Moves ownership and leaves a null slot in fresh. New symbols that are not
                // exported are freed with fresh.
                status = exported->AppendOwned(fresh->Release(uint32_t(i - inputCount)));
            }
            if (status != kJBIG2Ok) return status;
        }
        result->exported = std::move(exported);
        return kJBIG2Ok;
    }

    // Text region parameters of an aggregate symbol.
    JBIG2TextRegionParams AggregateParams(const JBIG2Bitmap& symbol, uint32_t instances, uint32_t codeLength) const {
        // An aggregate symbol is drawn as a small text region of the symbol's own size. Apart from
        // the values taken from the header and the arguments, the settings are constants and not
        // read from the stream.
        JBIG2TextRegionParams p;
        p.SBHUFF = header.SDHUFF;
        p.SBREFINE = 1;
        p.SBW = uint32_t(symbol.width);
        p.SBH = uint32_t(symbol.height);
        p.SBNUMINSTANCES = instances;
        p.SBSTRIPS = 1;
        // Includes new symbols not decoded yet, so an id in range may still have no bitmap behind
        // it.
        p.SBNUMSYMS = uint32_t(Total());
        p.SBSYMCODELEN = uint8_t(codeLength);
        // At least one bit, even when a single symbol makes the code length 0.
        p.symbolIdBits = uint8_t(codeLength ? codeLength : 1);
        // Points into this state, so the parameters must not be used after it is gone.
        p.symbols = &list;
        p.SBDEFPIXEL = 0;
        p.SBCOMBOP = kJBIG2Or;
        p.TRANSPOSED = 0;
        p.REFCORNER = 1;
        p.SBDSOFFSET = 0;
        p.SBHUFFFS = p.SBHUFFDS = p.SBHUFFDT = 0;
        p.SBHUFFRDW = p.SBHUFFRDH = p.SBHUFFRDX = p.SBHUFFRDY = 1;
        p.SBHUFFRSIZE = 0;
        p.SBRTEMPLATE = header.SDRTEMPLATE;
        for (int i = 0; i < 2; ++i) {
            p.refAtX[i] = header.refAtX[i];
            p.refAtY[i] = header.refAtY[i];
        }
        return p;
    }

    // Refinement of one input or earlier new symbol into symbol.
    JBIG2DecodeStatus RefineOne(JBIG2ArithDecoder* decoder, uint32_t id, int32_t rdx, int32_t rdy,
                                JBIG2Bitmap* symbol) {
        // The new array grows as symbols finish, so an id of the current or a later symbol gives
        // null. With 10 input symbols and 2 finished ones, id 11 is found and 12 is bad data.
        const JBIG2Bitmap* reference = list.SymbolAt(id);
        if (!reference) return kJBIG2BadData;
        JBIG2RefinementRegionParams rp;
        rp.width = symbol->width;
        rp.height = symbol->height;
        rp.templateId = header.SDRTEMPLATE ? 1 : 0;
        rp.reference = reference;
        rp.referenceDX = rdx;
        rp.referenceDY = rdy;
        rp.TPGRON = 0;
        for (int i = 0; i < 2; ++i) {
            rp.atX[i] = header.refAtX[i];
            rp.atY[i] = header.refAtY[i];
        }
        return rp.templateId == 0 ? decoder->DecodeRefinementT0(rp, symbol)
                                  : JBIG2DecodeRefinementT1(decoder, rp, symbol);
    }
};

}  // namespace

// One arithmetic decoder runs through the whole segment: class heights, widths, bitmaps and export
// runs share its state, so the order of the reads is part of the format.
JBIG2DecodeStatus JBIG2DecodeSymbolDictionaryArith(const JBIG2SymbolDictHeader& header,
                                                   const JBIG2SymbolDictInput& input, JBIG2SymbolDictResult* result) {
    DictState st(header, input);
    JBIG2DecodeStatus status = st.Start();
    if (status != kJBIG2Ok) return status;
    JBIG2ArithDecoder decoder;
    decoder.reader = input.reader;
    decoder.InitDec();
    status = decoder.NewContexts(16);
    if (status != kJBIG2Ok) return status;
    if (header.contextUsed) {
        const JBIG2ContextSet* kept = input.retained;
        if (!kept || !kept->state) return 11;
        // Equal sizes are required before the copies below, which use the kept set's size for
        // both.
        if (kept->bits != decoder.contexts->bits) return kJBIG2BadData;
        std::memcpy(decoder.contexts->state, kept->state, kept->Size());
        std::memcpy(decoder.contexts->mps, kept->mps, kept->Size());
    }
    const uint32_t codeLength = JBIG2SymbolCodeLength(st.Total());
    JBIG2IntDecoders ints;
    ints.decoder = &decoder;
    // The code length goes in here because symbol ids are decoded with that many bits, so it has
    // to be known first.
    status = JBIG2IntDecodersAlloc(&ints, codeLength);
    if (status != kJBIG2Ok) return status;

    while (!st.Done()) {
        uint16_t oob = 0;
        const int64_t HCDH = JBIG2IntDecode(&ints, kIADH, &oob);
        if (oob) return kJBIG2BadData;
        status = st.NextClass(HCDH);
        if (status != kJBIG2Ok) return status;
        int64_t SYMWIDTH = 0;
        for (;;) {
            const int64_t DW = JBIG2IntDecode(&ints, kIADW, &oob);
            // Out-of-band ends the class. It is tested before Done, because the last class too is
            // closed by this value after the last symbol.
            if (oob) break;
            if (st.Done()) return kJBIG2BadData;
            // Widths are differences from the previous symbol of the class: 12, -2, 3 give 12, 10,
            // 13. A negative sum is refused by Charge.
            SYMWIDTH += DW;
            std::unique_ptr<JBIG2Bitmap> symbol;
            status = st.NewBitmap(SYMWIDTH, st.HCHEIGHT, &symbol);
            if (status != kJBIG2Ok) return status;
            if (!header.SDREFAGG) {
                JBIG2GenericRegionParams gp;
                gp.MMR = 0;
                gp.width = symbol->width;
                gp.height = symbol->height;
                gp.templateId = header.SDTEMPLATE;
                gp.TPGDON = 0;
                gp.USESKIP = 0;
                for (int i = 0; i < 4; ++i) {
                    gp.atX[i] = header.atX[i];
                    gp.atY[i] = header.atY[i];
                }
                status = decoder.DecodeGenericRegion(gp, symbol.get());
            } else {
                const int64_t instances = JBIG2IntDecode(&ints, kIAAI, &oob);
                if (oob || instances < 0) return kJBIG2BadData;
                // A single instance is coded as an id and an offset, without the text region
                // around it. A count of 0 decodes nothing and leaves the symbol blank.
                if (instances == 1) {
                    // Ids have no out-of-band value, hence the null; RefineOne checks whether the
                    // id has a bitmap.
                    const uint32_t id = uint32_t(JBIG2IntDecode(&ints, kIAID, nullptr));
                    const int32_t rdx = JBIG2IntDecode(&ints, kIARDX, &oob);
                    const int32_t rdy = JBIG2IntDecode(&ints, kIARDY, &oob);
                    if (oob) return kJBIG2BadData;
                    status = st.RefineOne(&decoder, id, rdx, rdy, symbol.get());
                } else if (instances > 1) {
                    const JBIG2TextRegionParams tp = st.AggregateParams(*symbol, uint32_t(instances), codeLength);
                    // Passes the same integer decoders on, so the nested region continues their
                    // statistics and the same coded data.
                    status = JBIG2DecodeTextRegionArith(&ints, symbol.get(), 0, JBIG2SymbolMarks(), tp);
                }
            }
            if (status != kJBIG2Ok) return status;
            // Appended when complete, which is what lets the next symbol refer to it. Ownership
            // passes here even if the append fails.
            status = st.fresh->AppendOwned(symbol.release());
            if (status != kJBIG2Ok) return status;
        }
    }
    // Filled locally and moved out at the end, so an error leaves the caller's result untouched.
    JBIG2SymbolDictResult out;
    status = st.Export([&](uint16_t* o) { return int64_t(JBIG2IntDecode(&ints, kIAEX, o)); }, &out);
    if (status != kJBIG2Ok) return status;
    if (header.contextRetained) {
        // Copied because the decoder and its contexts end with this function, while a later
        // dictionary may start from them.
        out.retained = std::make_unique<JBIG2ContextSet>();
        status = out.retained->Alloc(decoder.contexts->bits);
        if (status != kJBIG2Ok) return status;
        std::memcpy(out.retained->state, decoder.contexts->state, decoder.contexts->Size());
        std::memcpy(out.retained->mps, decoder.contexts->mps, decoder.contexts->Size());
    }
    *result = std::move(out);
    return kJBIG2Ok;
}

// Differs from the arithmetic form in that, without refinement, a class first lists all its widths
// and then holds one joint bitmap that is cut up. With refinement, each symbol is decoded and
// appended on its own.
JBIG2DecodeStatus JBIG2DecodeSymbolDictionaryHuffman(const JBIG2SymbolDictHeader& header,
                                                     const JBIG2SymbolDictInput& input,
                                                     JBIG2SymbolDictResult* result) {
    DictState st(header, input);
    JBIG2DecodeStatus status = st.Start();
    if (status != kJBIG2Ok) return status;
    // Selection 3 takes the referred-to tables in order; with none referred
    // to it is malformed.
    const JBIG2TableList* tables = input.tables && !input.tables->tables.empty() ? input.tables : nullptr;
    uint32_t user = 0;
    // The four selections must stay in this order, as they share user, the position in the list of
    // custom tables.
    const JBIG2HuffmanTable* dhTable = JBIG2SelectHuffmanTable(header.SDHUFFDH, &user, 4, 5, 0, tables);
    const JBIG2HuffmanTable* dwTable = JBIG2SelectHuffmanTable(header.SDHUFFDW, &user, 2, 3, 0, tables);
    // This selector and the next are single bits, so a set bit is translated to 3, the choice that
    // means a custom table.
    const JBIG2HuffmanTable* bmsizeTable = JBIG2SelectHuffmanTable(header.SDHUFFBMSIZE ? 3 : 0, &user, 1, 0, 0, tables);
    const JBIG2HuffmanTable* aggTable = JBIG2SelectHuffmanTable(header.SDHUFFAGGINST ? 3 : 0, &user, 1, 0, 0, tables);
    if (!dhTable || !dwTable || !bmsizeTable || !aggTable) return kJBIG2BadData;
    const JBIG2HuffmanTable* b1 = JBIG2StandardTable(1);
    const JBIG2HuffmanTable* b15 = JBIG2StandardTable(15);
    // The thread has to hold the standard tables, through JBIG2StandardTablesAcquire, for the
    // whole decode.
    if (!b1 || !b15) KERaiseFatal(kJBIG2Malformed);
    const uint32_t codeLength = JBIG2SymbolCodeLength(st.Total());
    if (codeLength > 32) return kJBIG2BadParams;
    const uint32_t idBits = codeLength ? codeLength : 1;

    JBIG2ByteReader* reader = input.reader;
    reader->Align();
    auto value = [&](const JBIG2HuffmanTable* table, uint16_t* oob) -> int64_t {
        return JBIG2HuffmanDecoder(reader, table).DecodeValue(oob);
    };
    // Used for refinement alone. One decoder and one set of contexts serve all refined symbols of
    // the dictionary.
    JBIG2ArithDecoder decoder;
    decoder.reader = reader;
    if (header.SDREFAGG) {
        status = decoder.NewContexts(16);
        if (status != kJBIG2Ok) return status;
    }

    std::vector<int64_t> widths;
    while (!st.Done()) {
        uint16_t oob = 0;
        const int64_t HCDH = value(dhTable, &oob);
        if (oob) return kJBIG2BadData;
        status = st.NextClass(HCDH);
        if (status != kJBIG2Ok) return status;
        int64_t SYMWIDTH = 0, TOTWIDTH = 0;
        widths.clear();
        for (;;) {
            const int64_t DW = value(dwTable, &oob);
            if (oob) break;
            // Symbols of the class whose widths are known but which are not yet cut out count as
            // well, as fresh grows just after the class's bitmap is read.
            if (st.fresh->Count() + widths.size() >= header.SDNUMNEWSYMS) return kJBIG2BadData;
            SYMWIDTH += DW;
            if (SYMWIDTH < 0) return kJBIG2BadParams;
            TOTWIDTH += SYMWIDTH;
            if (!header.SDREFAGG) {
                // The joint bitmap's width is a 32-bit value, so the sum is refused before it gets
                // too wide.
                if (TOTWIDTH > INT32_MAX) return kJBIG2NoMemory;
                widths.push_back(SYMWIDTH);
                continue;
            }
            std::unique_ptr<JBIG2Bitmap> symbol;
            status = st.NewBitmap(SYMWIDTH, st.HCHEIGHT, &symbol);
            if (status != kJBIG2Ok) return status;
            const int64_t instances = value(aggTable, &oob);
            if (oob || instances < 0) return kJBIG2BadData;
            if (instances == 1) {
                const uint32_t id = reader->ReadBits(idBits);
                const int32_t rdx = int32_t(value(b15, &oob));
                const int32_t rdy = int32_t(value(b15, &oob));
                const int64_t size = value(b1, &oob);
                reader->Align();
                if (size <= 0 || uint64_t(size) > reader->BytesLeft()) return kJBIG2BadData;
                // The refinement data is exactly the next size bytes.
                JBIG2ByteReader part(reader->data + reader->position, uint32_t(size));
                decoder.reader = &part;
                // Each refined symbol's data is a separate run of bytes, so the decoder starts
                // afresh on it.
                decoder.InitDec();
                status = st.RefineOne(&decoder, id, rdx, rdy, symbol.get());
                // Done before part goes out of scope; otherwise the decoder would keep a pointer
                // to a dead reader.
                decoder.reader = reader;
                // Moves on by the declared size, whatever the decoder consumed, so the next symbol
                // starts at the right byte.
                reader->position += uint32_t(size);
                reader->Align();
            } else if (instances > 1) {
                const JBIG2TextRegionParams tp = st.AggregateParams(*symbol, uint32_t(instances), codeLength);
                status = JBIG2DecodeTextRegionHuffman(&decoder, symbol.get(), 0, JBIG2SymbolMarks(), tp);
            }
            if (status != kJBIG2Ok) return status;
            status = st.fresh->AppendOwned(symbol.release());
            if (status != kJBIG2Ok) return status;
        }
        // These symbols were appended one by one, and no joint bitmap follows.
        if (header.SDREFAGG) continue;

        // The class's symbols side by side in one collective bitmap, stored
        // plainly (size 0) or MMR-coded in exactly size bytes.
        const int64_t size = value(bmsizeTable, &oob);
        reader->Align();
        if (size < 0 || uint64_t(size) > reader->BytesLeft()) return kJBIG2BadData;
        // A total width of 35 takes 5 bytes per row, so a class 20 high needs 100 bytes. The next
        // line compares that with the data left before any bitmap is made.
        const uint64_t rowBytes = (uint64_t(TOTWIDTH) + 7) / 8;
        if (size == 0 && rowBytes * uint64_t(st.HCHEIGHT) > reader->BytesLeft()) return kJBIG2BadData;
        std::unique_ptr<JBIG2Bitmap> collective;
        // Checked against the budget but not charged, since the same pixels are charged symbol by
        // symbol below.
        status = st.NewBitmap(TOTWIDTH, st.HCHEIGHT, &collective, false);
        if (status != kJBIG2Ok) return status;
        if (size == 0) {
            const int used = int(TOTWIDTH & 7);
            for (int32_t y = 0; y < collective->height; ++y) {
                uint8_t* row = collective->Row(y);
                for (uint64_t i = 0; i < rowBytes; ++i) row[i] = reader->ReadByte();
                // Clears the padding bits of the last byte. For a width of 35, used is 3 and the
                // mask is 0xE0, which keeps the top three bits.
                if (used) row[rowBytes - 1] &= uint8_t(0xFF00 >> used);
            }
        } else {
            status = JBIG2MMRDecodeConfined(reader, uint32_t(size), collective.get(), 0);
            if (status != kJBIG2Ok) return status;
        }
        reader->Align();
        // Left edge of the next symbol: widths 12, 10 and 13 start at 0, 12 and 22.
        uint32_t x = 0;
        for (int64_t w : widths) {
            // Charged before the cut, so the budget stops the loop before another bitmap is
            // allocated.
            status = st.Charge(w, st.HCHEIGHT);
            if (status != kJBIG2Ok) return status;
            std::unique_ptr<JBIG2Bitmap> symbol(
                JBIG2BitmapExtract(collective.get(), x, 0, uint32_t(w), uint32_t(st.HCHEIGHT)));
            if (!symbol) return kJBIG2NoMemory;
            x += uint32_t(w);
            status = st.fresh->AppendOwned(symbol.release());
            if (status != kJBIG2Ok) return status;
        }
    }
    JBIG2SymbolDictResult out;
    // Export runs are read with standard table 1, straight after the last class.
    status = st.Export([&](uint16_t* o) { return value(b1, o); }, &out);
    if (status != kJBIG2Ok) return status;
    *result = std::move(out);
    return kJBIG2Ok;
}
