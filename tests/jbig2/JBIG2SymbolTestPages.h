// Whole pages of symbol dictionaries and text regions for the symbol
// tests: the test fixture, page decoding, the outside decoder's check, and
// symbols, refined copies and instances in strips made from seeds.
#pragma once

#include <functional>

#include "jbig2/JBIG2DecodePage.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestPages.h"
#include "tests/jbig2/JBIG2TestSymbolWriter.h"

namespace jbig2test {

class JBIG2SymbolText : public LibraryTest {
protected:
    // The writers encode with the thread's standard tables.
    void SetUp() override {
        LibraryTest::SetUp();
        JBIG2StandardTablesAcquire();
    }
    void TearDown() override {
        JBIG2StandardTablesRelease();
        LibraryTest::TearDown();
    }
};

// The page must decode alike in jbig2dec (as a file) and here (embedded).
// A few codings jbig2dec does not decode (reused contexts, aggregates with
// refinement template 0 or Huffman coding, refined instances of Huffman
// text regions) are checked against the writer's rendering alone.
inline void ExpectPage(const FileWriter& file, const Image& expected, const std::string& name, bool outsideToo = true) {
    FileWriter whole = file, embedded = file;
    Image outside;
    if (outsideToo) {
        ASSERT_TRUE(OutsideDecode(whole.Finish(), &outside)) << name << ": jbig2dec refused the fixture";
        ASSERT_TRUE(outside == expected) << name << ": jbig2dec disagrees with the writer";
    }
    const PageResult r = DecodePage(embedded.Embedded());
    ASSERT_EQ(0, r.code) << name;
    ASSERT_EQ(0, r.status) << name;
    EXPECT_TRUE(r.image == expected) << name;
}

inline Image Paste(Image page, const Image& region, int32_t x0, int32_t y0, int op = 0) {
    for (int32_t y = 0; y < region.h; ++y)
        for (int32_t x = 0; x < region.w; ++x) {
            if (x0 + x >= page.w || y0 + y >= page.h) continue;
            const int d = page.Get(x0 + x, y0 + y), s = region.Get(x, y);
            page.Set(x0 + x, y0 + y, op == 4 ? s : op == 3 ? 1 - (d ^ s) : op == 2 ? d ^ s : op == 1 ? d & s : d | s);
        }
    return page;
}

// Symbols of a few heights, grouped in height classes of increasing height.
inline std::vector<std::vector<NewSymbol>> SymbolClasses(uint32_t seed, const std::vector<std::pair<int, int>>& sizes) {
    std::vector<std::vector<NewSymbol>> classes;
    uint32_t k = 0;
    for (const auto& [w, h] : sizes) {
        NewSymbol s;
        s.img = RandomImage(seed + k++, w, h, 0.2);
        s.img.Set(0, 0, 1);
        if (classes.empty() || classes.back().front().img.h != h) classes.emplace_back();
        classes.back().push_back(s);
    }
    return classes;
}

inline std::vector<Image> Flatten(const std::vector<Image>& inputs, const std::vector<std::vector<NewSymbol>>& classes) {
    std::vector<Image> all = inputs;
    for (auto& c : classes)
        for (auto& s : c) all.push_back(s.img);
    return all;
}

// A refined copy of a symbol: resized by (rdw, rdh) and with a few pixels
// changed.
inline Image RefinedOf(const Image& sym, int32_t rdw, int32_t rdh, uint32_t seed) {
    Image out(sym.w + rdw, sym.h + rdh);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) out.Set(x, y, sym.Get(x, y) ^ (rng() % 9 == 0 ? 1 : 0));
    return out;
}

// Instances in strips over a region: a few per strip, some overhanging the
// region's edges, some refined.
inline std::vector<std::vector<Instance>> Strips(uint32_t seed, const TextParams& tp, const std::vector<Image>& syms,
                                          bool refine) {
    std::mt19937 rng(seed);
    const int32_t strip = 1 << tp.logStrips;
    std::vector<std::vector<Instance>> strips;
    const int32_t along = int32_t(tp.transposed ? tp.h : tp.w), across = int32_t(tp.transposed ? tp.w : tp.h);
    for (int32_t t0 = -strip; t0 < across + strip; t0 += strip * int32_t(2 + rng() % 3)) {
        std::vector<Instance> ins;
        int64_t s = int64_t(rng() % 9) - 4;
        const int n = 1 + int(rng() % 4);
        for (int i = 0; i < n; ++i) {
            Instance in;
            in.id = uint32_t(rng() % syms.size());
            in.s = s;
            in.t = t0 + int64_t(rng() % uint32_t(strip));
            if (refine && rng() % 2) {
                in.refine = true;
                in.rdw = int32_t(rng() % 5) - 2;
                in.rdh = int32_t(rng() % 5) - 2;
                in.rdx = int32_t(rng() % 3) - 1;
                in.rdy = int32_t(rng() % 3) - 1;
                const Image& sym = syms[in.id];
                if (sym.w + in.rdw < 1) in.rdw = 0;
                if (sym.h + in.rdh < 1) in.rdh = 0;
                in.refined = RefinedOf(sym, in.rdw, in.rdh, seed + uint32_t(i) * 7 + uint32_t(t0 + 100));
            }
            ins.push_back(in);
            s += 3 + int64_t(rng() % uint32_t(std::max(1, along / 3)));
        }
        strips.push_back(ins);
    }
    return strips;
}

inline std::vector<Instance> AllOf(const std::vector<std::vector<Instance>>& strips) {
    std::vector<Instance> all;
    for (auto& s : strips) all.insert(all.end(), s.begin(), s.end());
    return all;
}

// A page of one dictionary and one text region, for damaging.
inline FileWriter TextPage(bool huffman, bool refagg, uint32_t seed) {
    DictParams dp;
    dp.huffman = huffman;
    const auto classes = SymbolClasses(seed, {{3, 5}, {6, 5}, {4, 9}, {7, 9}});
    std::vector<Image> syms = Flatten({}, classes);
    FileWriter file;
    file.Page(48, 32);
    uint32_t dict = file.Segment(0, {}, DictionaryData(dp, {}, classes, std::vector<bool>(syms.size(), true)));
    if (refagg) {
        DictParams second;
        second.huffman = huffman;
        second.refagg = true;
        std::vector<std::vector<NewSymbol>> more(1);
        NewSymbol r;
        r.aggregate = 1;
        r.ref = 2;
        r.img = RefinedOf(syms[2], 0, 0, seed);
        more[0].push_back(r);
        NewSymbol a;
        a.aggregate = 2;
        Instance i1, i2;
        i1.id = 0;
        i2.id = 4;
        i2.s = 2;
        i2.t = 1;
        a.parts = {i1, i2};
        TextParams agg;
        agg.w = 9;
        agg.h = 9;
        agg.refine = true;
        std::vector<Image> all = syms;
        all.push_back(r.img);
        a.img = RenderText(agg, all, a.parts);
        more[0].push_back(a);
        dict = file.Segment(0, {dict}, DictionaryData(second, syms, more, std::vector<bool>(syms.size() + 2, true)));
        syms = Flatten(syms, more);
    }
    TextParams tp;
    tp.w = 48;
    tp.h = 32;
    tp.huffman = huffman;
    tp.refine = !huffman;
    tp.logStrips = 1;
    file.Segment(6, {dict}, TextRegionData(tp, syms, Strips(seed, tp, syms, !huffman), uint32_t(syms.size())));
    return file;
}

}  // namespace jbig2test
