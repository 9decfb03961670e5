#include "jbig2/JBIG2TextRegion.h"

#include <memory>

#include "jbig2/JBIG2RefinementRegion.h"
#include "support/KEExceptions.h"

namespace {

// The values an instance loop asks for. Every value of a strip reports into
// one out-of-band flag.
class InstanceSource {
public:
    virtual ~InstanceSource() = default;
    virtual int64_t DT(uint16_t* oob) = 0;
    virtual int64_t FS(uint16_t* oob) = 0;
    virtual int64_t DS(uint16_t* oob) = 0;
    virtual int64_t IT(uint16_t* oob) = 0;
    virtual uint32_t ID() = 0;
    virtual int RI(uint16_t* oob) = 0;
    // RDW, RDH, RDX, RDY in that order.
    virtual void RefinementDeltas(int32_t d[4], uint16_t* oob) = 0;
    // Decodes the refined instance once its parameters are known.
    virtual JBIG2DecodeStatus Refine(const JBIG2RefinementRegionParams& p, JBIG2Bitmap* out) = 0;
};

JBIG2DecodeStatus RunRefinement(JBIG2ArithDecoder* decoder, const JBIG2RefinementRegionParams& p,
                                JBIG2Bitmap* out) {
    return p.templateId == 0 ? decoder->DecodeRefinementT0(p, out) : JBIG2DecodeRefinementT1(decoder, p, out);
}

// floor(v / 2) for either sign.
int64_t HalfDown(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

JBIG2DecodeStatus DecodeInstances(InstanceSource& src, JBIG2Bitmap* region, uint16_t markFlag,
                                  const JBIG2SymbolMarks& marks, const JBIG2TextRegionParams& p) {
    if (markFlag && !marks.marks) return kJBIG2BadParams;
    if (!p.symbols) return kJBIG2BadParams;
    const int64_t strips = int64_t(p.SBSTRIPS & 0xFF);
    uint16_t oob = 0;
    int64_t STRIPT = -(src.DT(&oob) * strips);
    int64_t FIRSTS = 0;
    uint32_t NINSTANCES = 0;
    while (NINSTANCES < p.SBNUMINSTANCES) {
        STRIPT += src.DT(&oob) * strips;
        FIRSTS += src.FS(&oob);
        int64_t CURS = FIRSTS;
        oob = 0;
        for (;;) {
            const int64_t CURT = strips >= 2 ? src.IT(&oob) : 0;
            const int64_t T = STRIPT + CURT;
            const uint32_t id = src.ID();
            if (markFlag) {
                if (id >= marks.count) return kJBIG2BadData;
                marks.marks[id] = 1;
            }
            const int RI = p.SBREFINE ? src.RI(&oob) : 0;
            const JBIG2Bitmap* symbol = p.symbols->SymbolAt(id);
            if (!symbol) return kJBIG2BadParams;
            std::unique_ptr<JBIG2Bitmap> refined;
            if (RI) {
                int32_t d[4];
                src.RefinementDeltas(d, &oob);
                JBIG2RefinementRegionParams rp;
                const int64_t w = int64_t(symbol->width) + d[0], h = int64_t(symbol->height) + d[1];
                if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return kJBIG2BadData;
                rp.width = int32_t(w);
                rp.height = int32_t(h);
                rp.templateId = p.SBRTEMPLATE ? 1 : 0;
                rp.reference = symbol;
                rp.referenceDX = int32_t(HalfDown(d[0]) + d[2]);
                rp.referenceDY = int32_t(HalfDown(d[1]) + d[3]);
                rp.TPGRON = 0;
                for (int i = 0; i < 2; ++i) {
                    rp.atX[i] = p.refAtX[i];
                    rp.atY[i] = p.refAtY[i];
                }
                // Pixels of the reference outside the symbol read as 0, so
                // a reference grown by positive RDW or RDH is the symbol
                // itself.
                refined = std::make_unique<JBIG2Bitmap>();
                // Every pixel is decoded, so the fill value does not matter.
                JBIG2DecodeStatus status = JBIG2BitmapCreate(refined.get(), rp.width, rp.height, 0);
                if (status != kJBIG2Ok) return status;
                status = src.Refine(rp, refined.get());
                if (status != kJBIG2Ok) return status;
                symbol = refined.get();
            }
            const int64_t W = symbol->width, H = symbol->height;
            if (!p.TRANSPOSED && (p.REFCORNER == 2 || p.REFCORNER == 3)) CURS += W - 1;
            if (p.TRANSPOSED && (p.REFCORNER == 0 || p.REFCORNER == 2)) CURS += H - 1;
            int64_t x, y;
            if (!p.TRANSPOSED) {
                x = (p.REFCORNER == 2 || p.REFCORNER == 3) ? CURS - W + 1 : CURS;
                y = (p.REFCORNER == 0 || p.REFCORNER == 2) ? T - H + 1 : T;
            } else {
                x = (p.REFCORNER == 2 || p.REFCORNER == 3) ? T - W + 1 : T;
                y = (p.REFCORNER == 0 || p.REFCORNER == 2) ? CURS - H + 1 : CURS;
            }
            if (symbol->HasStorage()) JBIG2BitmapComposeClipped(region, symbol, x, y, p.SBCOMBOP);
            refined.reset();
            if (!p.TRANSPOSED && (p.REFCORNER == 0 || p.REFCORNER == 1)) CURS += W - 1;
            if (p.TRANSPOSED && (p.REFCORNER == 1 || p.REFCORNER == 3)) CURS += H - 1;
            ++NINSTANCES;
            const int64_t IDS = src.DS(&oob);
            // The strip ends at out of band, and at the last instance
            // declared: damaged data cannot make a strip run on for ever.
            if (oob || NINSTANCES >= p.SBNUMINSTANCES) break;
            CURS += IDS + p.SBDSOFFSET;
        }
    }
    return kJBIG2Ok;
}

class ArithSource final : public InstanceSource {
public:
    explicit ArithSource(JBIG2IntDecoders* d) : d_(d) {}
    int64_t DT(uint16_t* oob) override { return JBIG2IntDecode(d_, kIADT, oob); }
    int64_t FS(uint16_t* oob) override { return JBIG2IntDecode(d_, kIAFS, oob); }
    int64_t DS(uint16_t* oob) override { return JBIG2IntDecode(d_, kIADS, oob); }
    int64_t IT(uint16_t* oob) override { return JBIG2IntDecode(d_, kIAIT, oob); }
    uint32_t ID() override { return uint32_t(JBIG2IntDecode(d_, kIAID, nullptr)); }
    int RI(uint16_t* oob) override { return JBIG2IntDecode(d_, kIARI, oob) != 0; }
    void RefinementDeltas(int32_t d[4], uint16_t* oob) override {
        d[0] = JBIG2IntDecode(d_, kIARDW, oob);
        d[1] = JBIG2IntDecode(d_, kIARDH, oob);
        d[2] = JBIG2IntDecode(d_, kIARDX, oob);
        d[3] = JBIG2IntDecode(d_, kIARDY, oob);
    }
    JBIG2DecodeStatus Refine(const JBIG2RefinementRegionParams& p, JBIG2Bitmap* out) override {
        return RunRefinement(d_->decoder, p, out);
    }

private:
    JBIG2IntDecoders* d_;
};

class HuffmanSource final : public InstanceSource {
public:
    HuffmanSource(JBIG2ArithDecoder* decoder, const JBIG2TextRegionParams& p) : decoder_(decoder), p_(p) {
        reader_ = decoder->reader;
        uint32_t user = 0;
        const JBIG2TableList* list = p.tables;
        fs_ = JBIG2SelectHuffmanTable(p.SBHUFFFS, &user, 6, 7, 0, list);
        ds_ = JBIG2SelectHuffmanTable(p.SBHUFFDS, &user, 8, 9, 10, list);
        dt_ = JBIG2SelectHuffmanTable(p.SBHUFFDT, &user, 11, 12, 13, list);
        rd_[0] = JBIG2SelectHuffmanTable(p.SBHUFFRDW, &user, 14, 15, 0, list);
        rd_[1] = JBIG2SelectHuffmanTable(p.SBHUFFRDH, &user, 14, 15, 0, list);
        rd_[2] = JBIG2SelectHuffmanTable(p.SBHUFFRDX, &user, 14, 15, 0, list);
        rd_[3] = JBIG2SelectHuffmanTable(p.SBHUFFRDY, &user, 14, 15, 0, list);
        rsize_ = JBIG2SelectHuffmanTable(p.SBHUFFRSIZE, &user, 1, 0, 0, list);
        logStrips_ = 0;
        while ((1u << logStrips_) < (p.SBSTRIPS & 0xFF)) ++logStrips_;
    }
    bool TablesFound() const {
        return fs_ && ds_ && dt_ && rd_[0] && rd_[1] && rd_[2] && rd_[3] && rsize_ &&
               (p_.symbolIdTable || p_.symbolIdBits <= 32);
    }
    int64_t DT(uint16_t* oob) override { return Value(dt_, oob); }
    int64_t FS(uint16_t* oob) override { return Value(fs_, oob); }
    int64_t DS(uint16_t* oob) override { return Value(ds_, oob); }
    int64_t IT(uint16_t*) override { return reader_->ReadBits(logStrips_); }
    uint32_t ID() override {
        if (!p_.symbolIdTable) return reader_->ReadBits(p_.symbolIdBits);
        const JBIG2HuffmanEntry* e = JBIG2HuffmanDecoder(reader_, p_.symbolIdTable).DecodeEntry();
        if (!e) KERaiseFatal(kJBIG2Malformed);
        return e->value;
    }
    int RI(uint16_t*) override { return int(reader_->ReadBit()); }
    void RefinementDeltas(int32_t d[4], uint16_t* oob) override {
        for (int i = 0; i < 4; ++i) d[i] = int32_t(Value(rd_[i], oob));
    }
    JBIG2DecodeStatus Refine(const JBIG2RefinementRegionParams& p, JBIG2Bitmap* out) override {
        uint16_t ignored = 0;
        const uint32_t size = uint32_t(Value(rsize_, &ignored));
        reader_->Align();
        if (size == 0 || size > reader_->BytesLeft()) return kJBIG2BadData;
        // The refinement data is exactly the next size bytes; the contexts
        // carry over from one instance's data to the next.
        JBIG2ByteReader part(reader_->data + reader_->position, size);
        decoder_->reader = &part;
        struct Restore {
            JBIG2ArithDecoder* d;
            JBIG2ByteReader* r;
            ~Restore() { d->reader = r; }
        } restore{decoder_, reader_};
        decoder_->InitDec();
        const JBIG2DecodeStatus status = RunRefinement(decoder_, p, out);
        reader_->position += size;
        reader_->Align();
        return status;
    }

private:
    int64_t Value(const JBIG2HuffmanTable* table, uint16_t* oob) {
        return JBIG2HuffmanDecoder(reader_, table).DecodeValue(oob);
    }

    JBIG2ArithDecoder* decoder_;
    const JBIG2TextRegionParams& p_;
    JBIG2ByteReader* reader_;
    const JBIG2HuffmanTable *fs_, *ds_, *dt_, *rd_[4], *rsize_;
    uint32_t logStrips_;
};

}  // namespace

const JBIG2HuffmanTable* JBIG2SelectHuffmanTable(uint32_t selection, uint32_t* userIndex, uint32_t table0,
                                                 uint32_t table1, uint32_t table2, const JBIG2TableList* list) {
    if (selection <= 2) {
        const uint32_t n = selection == 0 ? table0 : selection == 1 ? table1 : table2;
        if (n == 0) KERaiseFatal(kJBIG2Malformed);
        const JBIG2HuffmanTable* table = JBIG2StandardTable(n);
        if (!table) KERaiseFatal(kJBIG2Malformed);
        return table;
    }
    if (selection != 3 || !userIndex || !list) KERaiseFatal(kJBIG2Malformed);
    if (*userIndex >= list->tables.size()) return nullptr;
    return list->tables[(*userIndex)++];
}

JBIG2DecodeStatus JBIG2DecodeTextRegionArith(JBIG2IntDecoders* decoders, JBIG2Bitmap* region, uint16_t markFlag,
                                             const JBIG2SymbolMarks& marks, const JBIG2TextRegionParams& params) {
    if (!decoders || !decoders->decoder || !region) return kJBIG2BadParams;
    ArithSource src(decoders);
    return DecodeInstances(src, region, markFlag, marks, params);
}

JBIG2DecodeStatus JBIG2DecodeTextRegionHuffman(JBIG2ArithDecoder* decoder, JBIG2Bitmap* region, uint16_t markFlag,
                                               const JBIG2SymbolMarks& marks, const JBIG2TextRegionParams& params) {
    if (!decoder || !decoder->reader || !decoder->contexts || !region) return kJBIG2BadParams;
    if (markFlag && !marks.marks) return kJBIG2BadParams;
    HuffmanSource src(decoder, params);
    if (!src.TablesFound()) return kJBIG2BadParams;
    return DecodeInstances(src, region, markFlag, marks, params);
}
