// Test-only writers of symbol dictionaries and text regions, arithmetic and
// Huffman coded: generic symbols, refinement and aggregate symbols, export
// runs, instances in strips with every reference corner, refined instances,
// symbol ID code tables and custom Huffman tables (with the coders of
// JBIG2TestCoders.h). Each writer also renders what a decoder must produce,
// so a fixture is checked against the outside decoder before the library
// decodes it.
#pragma once

#include <cmath>

#include "tests/jbig2/JBIG2TestCoders.h"

namespace jbig2test {

// One symbol instance of a text region: the symbol, its place (S along the
// strip as the decoder holds it when drawing, and T), and an optional
// refinement into refined with the size deltas and offsets.
struct Instance {
    uint32_t id = 0;
    int64_t s = 0, t = 0;
    bool refine = false;
    int32_t rdw = 0, rdh = 0, rdx = 0, rdy = 0;
    Image refined;
};

// Text region parameters the writers share.
struct TextParams {
    uint32_t w = 0, h = 0, x = 0, y = 0;
    bool huffman = false;
    bool refine = false;
    uint32_t logStrips = 0;
    uint32_t corner = 1;  // 0 bottom-left, 1 top-left, 2 bottom-right, 3 top-right
    bool transposed = false;
    uint32_t combop = 0;
    int regionOp = -1;  // the region's operator onto the page; -1: combop
    int defPixel = 0;
    int32_t dsOffset = 0;
    int rtemplate = 0;
    int32_t rat[4] = {-1, -1, -1, -1};  // RA1x, RA1y, RA2x, RA2y
    // Huffman selections FS, DS, DT, RDW, RDH, RDX, RDY, RSIZE.
    uint32_t sel[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<const JBIG2HuffmanTable*> custom;  // in reference order
    std::vector<uint8_t> idLengths;  // Huffman symbol ID code lengths (empty: all equal)
};

inline RefineParams InstanceRefineParams(const TextParams& tp, const Instance& in) {
    RefineParams rp;
    rp.templateId = tp.rtemplate;
    rp.dx = int32_t(std::floor(double(in.rdw) / 2)) + in.rdx;
    rp.dy = int32_t(std::floor(double(in.rdh) / 2)) + in.rdy;
    rp.atX[0] = tp.rat[0];
    rp.atY[0] = tp.rat[1];
    rp.atX[1] = tp.rat[2];
    rp.atY[1] = tp.rat[3];
    return rp;
}

// Draws the instances as a decoder must: the corner and transposition
// decide where the bitmap's top-left corner lies.
inline Image RenderText(const TextParams& tp, const std::vector<Image>& syms, const std::vector<Instance>& ins) {
    Image out(int32_t(tp.w), int32_t(tp.h));
    if (tp.defPixel)
        for (auto& p : out.px) p = 1;
    for (const Instance& in : ins) {
        const Image& b = in.refine ? in.refined : syms[in.id];
        const int64_t W = b.w, H = b.h;
        int64_t x, y;
        const bool right = tp.corner == 2 || tp.corner == 3, bottom = tp.corner == 0 || tp.corner == 2;
        if (!tp.transposed) {
            x = right ? in.s - W + 1 : in.s;
            y = bottom ? in.t - H + 1 : in.t;
        } else {
            x = right ? in.t - W + 1 : in.t;
            y = bottom ? in.s - H + 1 : in.s;
        }
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c) {
                const int64_t px = x + c, py = y + r;
                if (px < 0 || py < 0 || px >= out.w || py >= out.h) continue;
                const int d = out.Get(px, py), s = b.Get(c, r);
                const int v = tp.combop == 0 ? (d | s) : tp.combop == 1 ? (d & s) : tp.combop == 2 ? (d ^ s) : 1 - (d ^ s);
                out.Set(int32_t(px), int32_t(py), v);
            }
    }
    return out;
}

// The symbol ID code table of a Huffman text region: every run code is 6
// bits long; lengths are written with repeats (32) and zero runs (33, 34).
inline void PutSymbolIdTable(BitWriter& w, const std::vector<uint8_t>& lengths) {
    w.Align();
    for (int i = 0; i < 35; ++i) w.Put(6, 4);
    const std::vector<uint8_t> runLengths(35, 6);
    const std::vector<uint32_t> runCodes = CanonicalCodes(runLengths);
    size_t i = 0;
    while (i < lengths.size()) {
        size_t same = 1;
        while (i + same < lengths.size() && lengths[i + same] == lengths[i]) ++same;
        if (lengths[i] == 0 && same >= 11) {
            const size_t n = std::min<size_t>(same, 138);
            w.Put(runCodes[34], 6);
            w.Put(n - 11, 7);
            i += n;
        } else if (lengths[i] == 0 && same >= 3) {
            const size_t n = std::min<size_t>(same, 10);
            w.Put(runCodes[33], 6);
            w.Put(n - 3, 3);
            i += n;
        } else if (i > 0 && lengths[i] == lengths[i - 1] && same >= 3) {
            const size_t n = std::min<size_t>(same, 6);
            w.Put(runCodes[32], 6);
            w.Put(n - 3, 2);
            i += n;
        } else {
            w.Put(runCodes[lengths[i]], 6);
            ++i;
        }
    }
    w.Align();
}

// Writes text region instances, arithmetic or Huffman coded. Instances come
// in strips (each strip's T values within one strip height, strips in
// order); symbol sizes are those of the symbols the IDs name.
class TextCoder {
public:
    TextCoder(const TextParams& tp, const std::vector<Image>& syms) : tp_(tp), syms_(syms) {}

    // Arithmetic: into mq with symbol IDs of codeLength bits.
    void Arith(MQCoder& mq, const std::vector<std::vector<Instance>>& strips, uint32_t codeLength) {
        Walk(strips, [&](Kind k, int64_t v, bool oob) {
            static const uint32_t procs[] = {IADT, IAFS, IADS, IAIT, IARI, IARDW, IARDH, IARDX, IARDY};
            if (k == kId) mq.Id(uint32_t(v), codeLength);
            else mq.Int(procs[k], v, oob);
        }, [&](const Instance& in) {
            mq.Refine(in.refined, syms_[in.id], InstanceRefineParams(tp_, in));
        });
    }
    // Huffman: tables as selected; IDs with codes (or idBits plain bits
    // when codes is empty); refinements each in their own data part.
    void Huffman(BitWriter& w, const std::vector<std::vector<Instance>>& strips, const std::vector<uint8_t>& idLengths,
                 uint32_t idBits, MQCoder& mq) {
        uint32_t user = 0;
        auto pick = [&](uint32_t sel, uint32_t t0, uint32_t t1, uint32_t t2) -> const JBIG2HuffmanTable* {
            if (sel == 3) return tp_.custom.at(user++);
            return B(sel == 0 ? t0 : sel == 1 ? t1 : t2);
        };
        const JBIG2HuffmanTable* fs = pick(tp_.sel[0], 6, 7, 0);
        const JBIG2HuffmanTable* ds = pick(tp_.sel[1], 8, 9, 10);
        const JBIG2HuffmanTable* dt = pick(tp_.sel[2], 11, 12, 13);
        const JBIG2HuffmanTable* rd[4];
        for (int i = 0; i < 4; ++i) rd[i] = pick(tp_.sel[3 + i], 14, 15, 0);
        const JBIG2HuffmanTable* rsize = pick(tp_.sel[7], 1, 0, 0);
        const std::vector<uint32_t> codes = CanonicalCodes(idLengths);
        Walk(strips, [&](Kind k, int64_t v, bool oob) {
            switch (k) {
                case kDT: PutValue(w, dt, v); break;
                case kFS: PutValue(w, fs, v); break;
                case kDS: PutValue(w, ds, v, oob); break;
                case kIT: w.Put(uint64_t(v), tp_.logStrips); break;
                case kRI: w.Put(uint64_t(v), 1); break;
                case kId:
                    if (idLengths.empty()) w.Put(uint64_t(v), idBits);
                    else w.Put(codes.at(size_t(v)), idLengths[size_t(v)]);
                    break;
                default: PutValue(w, rd[k - kRDW], v); break;
            }
        }, [&](const Instance& in) {
            mq.Restart();
            mq.Refine(in.refined, syms_[in.id], InstanceRefineParams(tp_, in));
            const Bytes part = mq.Finish();
            PutValue(w, rsize, int64_t(part.size()));
            w.Bytes_(part);
        });
    }

private:
    enum Kind { kDT = 0, kFS, kDS, kIT, kRI, kRDW, kRDH, kRDX, kRDY, kId };

    template <typename Put, typename Refine>
    void Walk(const std::vector<std::vector<Instance>>& strips, Put put, Refine refine) {
        const int64_t strip = int64_t(1) << tp_.logStrips;
        const bool right = tp_.corner == 2 || tp_.corner == 3, bottom = tp_.corner == 0 || tp_.corner == 2;
        auto pre = [&](int64_t W, int64_t H) { return !tp_.transposed ? (right ? W - 1 : 0) : (bottom ? H - 1 : 0); };
        auto post = [&](int64_t W, int64_t H) { return !tp_.transposed ? (right ? 0 : W - 1) : (bottom ? 0 : H - 1); };
        // Strip T starts at least a strip above the first strip, so every
        // DT is positive, as the standard DT tables need.
        auto floorStrip = [&](int64_t t) { return t - ((t % strip) + strip) % strip; };
        int64_t stripT = std::min(-strip, floorStrip(strips.front().front().t) - strip), firstS = 0;
        put(kDT, -stripT / strip, false);
        for (const auto& ins : strips) {
            const int64_t t0 = floorStrip(ins.front().t);
            put(kDT, (t0 - stripT) / strip, false);
            stripT = t0;
            int64_t curs = 0;
            for (size_t i = 0; i < ins.size(); ++i) {
                const Instance& in = ins[i];
                const Image& b = in.refine ? in.refined : syms_[in.id];
                const int64_t start = in.s - pre(b.w, b.h);
                if (i == 0) {
                    put(kFS, start - firstS, false);
                    firstS = start;
                } else {
                    put(kDS, start - curs - tp_.dsOffset, false);
                }
                if (strip > 1) put(kIT, in.t - stripT, false);
                put(kId, in.id, false);
                if (tp_.refine) put(kRI, in.refine ? 1 : 0, false);
                if (in.refine) {
                    put(kRDW, in.rdw, false);
                    put(kRDH, in.rdh, false);
                    put(kRDX, in.rdx, false);
                    put(kRDY, in.rdy, false);
                    refine(in);
                }
                curs = in.s + post(b.w, b.h);
            }
            put(kDS, 0, true);
        }
    }

    const TextParams& tp_;
    const std::vector<Image>& syms_;
};

// Text region segment data (type 4, 6 or 7): header, then for Huffman the
// symbol ID table, then the coded instances. numSyms is the count of all
// symbols of the dictionaries referred to.
inline Bytes TextRegionData(const TextParams& tp, const std::vector<Image>& syms,
                            const std::vector<std::vector<Instance>>& strips, uint32_t numSyms) {
    Bytes d = FileWriter::RegionInfo(tp.w, tp.h, tp.x, tp.y, uint8_t(tp.regionOp < 0 ? int(tp.combop) : tp.regionOp));
    uint32_t flags = (tp.huffman ? 1 : 0) | (tp.refine ? 2 : 0) | tp.logStrips << 2 | tp.corner << 4 |
                     (tp.transposed ? 0x40 : 0) | tp.combop << 7 | uint32_t(tp.defPixel) << 9 |
                     (uint32_t(tp.dsOffset) & 0x1F) << 10 | uint32_t(tp.rtemplate) << 15;
    d.push_back(uint8_t(flags >> 8));
    d.push_back(uint8_t(flags));
    if (tp.huffman) {
        uint32_t h = 0;
        for (int i = 0; i < 7; ++i) h |= tp.sel[i] << (2 * i);
        h |= (tp.sel[7] & 1) << 14;
        d.push_back(uint8_t(h >> 8));
        d.push_back(uint8_t(h));
    }
    if (tp.refine && tp.rtemplate == 0)
        for (int i = 0; i < 4; ++i) d.push_back(uint8_t(int8_t(tp.rat[i])));
    uint32_t count = 0;
    for (auto& s : strips) count += uint32_t(s.size());
    FileWriter::U32(d, count);
    TextCoder coder(tp, syms);
    MQCoder mq;
    if (!tp.huffman) {
        coder.Arith(mq, strips, CodeLength(numSyms));
        const Bytes coded = mq.Finish();
        d.insert(d.end(), coded.begin(), coded.end());
        return d;
    }
    BitWriter w;
    std::vector<uint8_t> lengths = tp.idLengths;
    if (lengths.empty()) lengths.assign(numSyms, uint8_t(std::max<uint32_t>(1, CodeLength(numSyms))));
    PutSymbolIdTable(w, lengths);
    coder.Huffman(w, strips, lengths, 0, mq);
    d.insert(d.end(), w.out.begin(), w.out.end());
    return d;
}

// One new symbol of a dictionary: a plain bitmap, a refinement of symbol
// ref (by the offsets), or an aggregate of instances (top-left corner,
// coordinates in the symbol, strips of one T each).
struct NewSymbol {
    Image img;
    int aggregate = 0;  // 0 plain, 1 refinement, 2 aggregate
    uint32_t ref = 0;
    int32_t rdx = 0, rdy = 0;
    std::vector<Instance> parts;
};

// Instances split into strips of one T each (strips of height 1), in order.
inline std::vector<std::vector<Instance>> ByT(const std::vector<Instance>& parts) {
    std::vector<std::vector<Instance>> strips;
    for (const Instance& in : parts) {
        if (strips.empty() || strips.back().front().t != in.t) strips.emplace_back();
        strips.back().push_back(in);
    }
    return strips;
}

struct DictParams {
    bool huffman = false;
    bool refagg = false;
    int templateId = 0;
    int32_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    int rtemplate = 0;
    int32_t rat[4] = {-1, -1, -1, -1};
    bool contextUsed = false, contextRetained = false;
    uint32_t selDH = 0, selDW = 0, selBMSIZE = 0, selAGG = 0;
    // Huffman: classes of blank symbols are MMR coded (one V0 code a row),
    // padded with this many zero bytes inside their size.
    bool mmrBlank = false;
    uint32_t mmrPadding = 0;
    std::vector<const JBIG2HuffmanTable*> custom;
};

// A symbol dictionary's data. inputs are the symbols of the dictionaries it
// refers to (in order); classes group new symbols by height; exported has
// one flag per input and new symbol.
inline Bytes DictionaryData(const DictParams& dp, const std::vector<Image>& inputs,
                            const std::vector<std::vector<NewSymbol>>& classes, const std::vector<bool>& exported,
                            MQCoder* shared = nullptr) {
    uint32_t newCount = 0;
    for (auto& c : classes) newCount += uint32_t(c.size());
    Bytes d;
    uint32_t flags = (dp.huffman ? 1 : 0) | (dp.refagg ? 2 : 0) | uint32_t(dp.rtemplate) << 12;
    if (dp.huffman)
        flags |= dp.selDH << 2 | dp.selDW << 4 | dp.selBMSIZE << 6 | dp.selAGG << 7;
    else
        flags |= uint32_t(dp.templateId) << 10;
    flags |= (dp.contextUsed ? 0x100 : 0) | (dp.contextRetained ? 0x200 : 0);
    d.push_back(uint8_t(flags >> 8));
    d.push_back(uint8_t(flags));
    if (!dp.huffman)
        for (int i = 0; i < (dp.templateId == 0 ? 8 : 2); ++i) d.push_back(uint8_t(int8_t(dp.at[i])));
    if (dp.refagg && dp.rtemplate == 0)
        for (int i = 0; i < 4; ++i) d.push_back(uint8_t(int8_t(dp.rat[i])));
    uint32_t exportCount = 0;
    for (bool e : exported) exportCount += e ? 1 : 0;
    FileWriter::U32(d, exportCount);
    FileWriter::U32(d, newCount);

    std::vector<Image> all = inputs;  // symbols by index, new ones as they come
    const uint32_t codeLength = CodeLength(inputs.size() + newCount);
    GenericParams gp;
    gp.templateId = dp.templateId;
    for (int i = 0; i < 4; ++i) {
        gp.atX[i] = dp.at[2 * i];
        gp.atY[i] = dp.at[2 * i + 1];
    }
    TextParams agg;
    agg.refine = true;
    agg.corner = 1;
    agg.rtemplate = dp.rtemplate;
    std::copy(dp.rat, dp.rat + 4, agg.rat);
    agg.sel[3] = agg.sel[4] = agg.sel[5] = agg.sel[6] = 1;
    auto refineParams = [&](const NewSymbol& s) {
        RefineParams rp;
        rp.templateId = dp.rtemplate;
        rp.dx = s.rdx;
        rp.dy = s.rdy;
        rp.atX[0] = dp.rat[0];
        rp.atY[0] = dp.rat[1];
        rp.atX[1] = dp.rat[2];
        rp.atY[1] = dp.rat[3];
        return rp;
    };
    auto runs = [&](auto put) {
        size_t i = 0;
        bool current = false;
        while (i < exported.size()) {
            size_t n = 0;
            while (i + n < exported.size() && exported[i + n] == current) ++n;
            put(int64_t(n));
            i += n;
            current = !current;
        }
    };

    if (!dp.huffman) {
        std::unique_ptr<MQCoder> own;
        MQCoder& mq = shared ? *shared : *(own = std::make_unique<MQCoder>());
        int32_t height = 0;
        for (const auto& cls : classes) {
            mq.Int(IADH, cls.front().img.h - height);
            height = cls.front().img.h;
            int32_t width = 0;
            for (const NewSymbol& s : cls) {
                mq.Int(IADW, s.img.w - width);
                width = s.img.w;
                if (!dp.refagg) {
                    mq.Generic(s.img, gp);
                } else if (s.aggregate == 1) {
                    mq.Int(IAAI, 1);
                    mq.Id(s.ref, codeLength);
                    mq.Int(IARDX, s.rdx);
                    mq.Int(IARDY, s.rdy);
                    mq.Refine(s.img, all[s.ref], refineParams(s));
                } else {
                    mq.Int(IAAI, int64_t(s.parts.size()));
                    TextCoder(agg, all).Arith(mq, ByT(s.parts), codeLength);
                }
                all.push_back(s.img);
            }
            mq.Int(IADW, 0, true);
        }
        runs([&](int64_t n) { mq.Int(IAEX, n); });
        const Bytes coded = mq.Finish();
        d.insert(d.end(), coded.begin(), coded.end());
        return d;
    }

    uint32_t user = 0;
    auto pick = [&](uint32_t sel, uint32_t t0, uint32_t t1) -> const JBIG2HuffmanTable* {
        if (sel == 3) return dp.custom.at(user++);
        return B(sel == 0 ? t0 : t1);
    };
    const JBIG2HuffmanTable* dh = pick(dp.selDH, 4, 5);
    const JBIG2HuffmanTable* dw = pick(dp.selDW, 2, 3);
    const JBIG2HuffmanTable* bmsize = dp.selBMSIZE ? pick(3, 0, 0) : B(1);
    const JBIG2HuffmanTable* aggInst = dp.selAGG ? pick(3, 0, 0) : B(1);
    BitWriter w;
    MQCoder mq;
    const uint32_t idBits = std::max<uint32_t>(1, codeLength);
    int32_t height = 0;
    for (const auto& cls : classes) {
        PutValue(w, dh, cls.front().img.h - height);
        height = cls.front().img.h;
        int32_t width = 0;
        for (const NewSymbol& s : cls) {
            PutValue(w, dw, s.img.w - width);
            width = s.img.w;
            if (!dp.refagg) continue;
            if (s.aggregate == 1) {
                PutValue(w, aggInst, 1);
                w.Put(s.ref, idBits);
                PutValue(w, B(15), s.rdx);
                PutValue(w, B(15), s.rdy);
                mq.Restart();
                mq.Refine(s.img, all[s.ref], refineParams(s));
                const Bytes part = mq.Finish();
                PutValue(w, B(1), int64_t(part.size()));
                w.Bytes_(part);
            } else {
                PutValue(w, aggInst, int64_t(s.parts.size()));
                TextCoder(agg, all).Huffman(w, ByT(s.parts), {}, idBits, mq);
            }
            all.push_back(s.img);
        }
        PutValue(w, dw, 0, true);
        if (dp.refagg) continue;
        bool blank = dp.mmrBlank;
        for (const NewSymbol& s : cls)
            for (uint8_t p : s.img.px) blank = blank && p == 0;
        if (blank) {
            // An all-white MMR bitmap: each row is one V0 code.
            BitWriter mmr;
            for (int32_t y = 0; y < height; ++y) mmr.Put(1, 1);
            mmr.Align();
            for (uint32_t i = 0; i < dp.mmrPadding; ++i) mmr.Put(0, 8);
            PutValue(w, bmsize, int64_t(mmr.out.size()));
            w.Bytes_(mmr.out);
            w.Align();
            for (const NewSymbol& s : cls) all.push_back(s.img);
            continue;
        }
        // The collective bitmap, stored plainly.
        PutValue(w, bmsize, 0);
        w.Align();
        for (int32_t y = 0; y < height; ++y) {
            BitWriter row;
            for (const NewSymbol& s : cls)
                for (int32_t x = 0; x < s.img.w; ++x) row.Put(uint64_t(s.img.Get(x, y)), 1);
            w.Bytes_(row.out);
        }
        for (const NewSymbol& s : cls) all.push_back(s.img);
    }
    runs([&](int64_t n) { PutValue(w, B(1), n); });
    d.insert(d.end(), w.out.begin(), w.out.end());
    return d;
}

}  // namespace jbig2test
