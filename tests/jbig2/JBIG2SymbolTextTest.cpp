// Symbol dictionaries and text regions decoded as whole pages. Every page
// written here is first decoded by jbig2dec and must match what the writer
// rendered; then the library must produce the same page.
#include <fstream>
#include <functional>

#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/JBIG2SymbolSegments.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestSymbolWriter.h"

namespace {

using namespace jbig2test;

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

struct PageResult {
    KEErrorCode code = 0;
    JBIG2DecodeStatus status = -1;
    Image image;
};

// Decodes a page; with keep, the parsed globals are handed back (or, when
// *keep holds a list, reused) instead of freed.
PageResult DecodePage(const Bytes& page, const Bytes& globalsBytes = {}, JBIG2SegmentList** keep = nullptr) {
    PageResult r;
    JBIG2SegmentList* globals = keep ? *keep : nullptr;
    const uint16_t reuse = globals ? 1 : 0;
    uint32_t count = 0, w = 0, h = 0;
    uint8_t* block = nullptr;
    r.code = KECatchRaise([&] {
        r.status = JBIG2DecodePageStatus(globalsBytes.empty() ? nullptr : globalsBytes.data(),
                                         uint32_t(globalsBytes.size()), page.data(), uint32_t(page.size()), reuse,
                                         &globals, &count, &block, &w, &h);
    });
    if (keep) {
        *keep = globals;
        globals = nullptr;
    }
    if (r.code == 0 && r.status == 0) {
        r.image = Image(int32_t(w), int32_t(h));
        const uint32_t stride = (w + 7) / 8;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                r.image.Set(int32_t(x), int32_t(y), ((block[y * stride + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1);
    }
    JBIG2Free(block);
    JBIG2SegmentListFree(globals);
    return r;
}

// The page must decode alike in jbig2dec (as a file) and here (embedded).
// A few codings jbig2dec does not decode (reused contexts, aggregates with
// refinement template 0 or Huffman coding, refined instances of Huffman
// text regions) are checked against the writer's rendering alone.
void ExpectPage(const FileWriter& file, const Image& expected, const std::string& name, bool outsideToo = true) {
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

Image Paste(Image page, const Image& region, int32_t x0, int32_t y0, int op = 0) {
    for (int32_t y = 0; y < region.h; ++y)
        for (int32_t x = 0; x < region.w; ++x) {
            if (x0 + x >= page.w || y0 + y >= page.h) continue;
            const int d = page.Get(x0 + x, y0 + y), s = region.Get(x, y);
            page.Set(x0 + x, y0 + y, op == 4 ? s : op == 3 ? 1 - (d ^ s) : op == 2 ? d ^ s : op == 1 ? d & s : d | s);
        }
    return page;
}

// Symbols of a few heights, grouped in height classes of increasing height.
std::vector<std::vector<NewSymbol>> SymbolClasses(uint32_t seed, const std::vector<std::pair<int, int>>& sizes) {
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

std::vector<Image> Flatten(const std::vector<Image>& inputs, const std::vector<std::vector<NewSymbol>>& classes) {
    std::vector<Image> all = inputs;
    for (auto& c : classes)
        for (auto& s : c) all.push_back(s.img);
    return all;
}

// A refined copy of a symbol: resized by (rdw, rdh) and with a few pixels
// changed.
Image RefinedOf(const Image& sym, int32_t rdw, int32_t rdh, uint32_t seed) {
    Image out(sym.w + rdw, sym.h + rdh);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) out.Set(x, y, sym.Get(x, y) ^ (rng() % 9 == 0 ? 1 : 0));
    return out;
}

// Instances in strips over a region: a few per strip, some overhanging the
// region's edges, some refined.
std::vector<std::vector<Instance>> Strips(uint32_t seed, const TextParams& tp, const std::vector<Image>& syms,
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

std::vector<Instance> AllOf(const std::vector<std::vector<Instance>>& strips) {
    std::vector<Instance> all;
    for (auto& s : strips) all.insert(all.end(), s.begin(), s.end());
    return all;
}

// Text regions with every reference corner, transposed or not, each strip
// size, each combination operator, offsets and default pixels, refined
// instances, arithmetic and Huffman coded, on arithmetic and Huffman
// dictionaries.
TEST_F(JBIG2SymbolText, TextRegionsPlaceInstancesLikeTheOutsideDecoder) {
    const struct {
        bool huffman;
        uint32_t corner;
        bool transposed;
        uint32_t logStrips;
        uint32_t combop;
        int32_t dsOffset;
        int defPixel;
        bool refine;
        int rtemplate;
    } cases[] = {
        {false, 1, false, 0, 0, 0, 0, false, 0}, {false, 0, false, 1, 0, 2, 0, false, 0},
        {false, 2, false, 2, 2, -3, 0, false, 0}, {false, 3, false, 3, 0, 15, 0, false, 0},
        {false, 0, true, 0, 0, -16, 0, false, 0}, {false, 1, true, 1, 1, 0, 1, false, 0},
        {false, 2, true, 2, 3, 1, 0, false, 0}, {false, 3, true, 3, 0, 0, 0, false, 0},
        {false, 1, false, 1, 0, 0, 0, true, 0}, {false, 2, true, 2, 0, -1, 0, true, 1},
        {true, 1, false, 0, 0, 0, 0, false, 0}, {true, 0, false, 1, 2, 3, 0, false, 0},
        {true, 2, true, 2, 0, -5, 0, false, 0}, {true, 3, true, 3, 1, 0, 1, false, 0},
        {true, 3, false, 1, 0, 0, 0, true, 0}, {true, 0, true, 0, 0, 2, 0, true, 1},
    };
    uint32_t seed = 100;
    for (const auto& c : cases) {
        const std::string name = std::string(c.huffman ? "huffman" : "arith") + " corner " +
                                 std::to_string(c.corner) + (c.transposed ? " transposed" : "") + " strips " +
                                 std::to_string(1 << c.logStrips) + (c.refine ? " refined" : "");
        ++seed;
        DictParams dp;
        dp.huffman = c.huffman;
        dp.templateId = int(seed % 4);
        const auto classes = SymbolClasses(seed, {{1, 1}, {3, 7}, {5, 7}, {9, 7}, {4, 10}, {6, 10}, {11, 13}});
        const std::vector<Image> syms = Flatten({}, classes);
        TextParams tp;
        tp.w = 60;
        tp.h = 40;
        tp.x = 7;
        tp.y = 5;
        tp.huffman = c.huffman;
        tp.refine = c.refine;
        tp.logStrips = c.logStrips;
        tp.corner = c.corner;
        tp.transposed = c.transposed;
        tp.combop = c.combop;
        tp.dsOffset = c.dsOffset;
        tp.defPixel = c.defPixel;
        tp.rtemplate = c.rtemplate;
        tp.rat[0] = -1;
        tp.rat[1] = -1;
        tp.rat[2] = 1;
        tp.rat[3] = -1;
        const auto strips = Strips(seed, tp, syms, c.refine);
        FileWriter file;
        file.Page(80, 50, 0x40);  // region operators override the default
        const uint32_t dict =
            file.Segment(0, {}, DictionaryData(dp, {}, classes, std::vector<bool>(syms.size(), true)));
        file.Segment(6, {dict}, TextRegionData(tp, syms, strips, uint32_t(syms.size())));
        const Image region = RenderText(tp, syms, AllOf(strips));
        ExpectPage(file, Paste(Image(80, 50), region, 7, 5, int(c.combop)), name, !(c.huffman && c.refine));
    }
}

// Dictionaries made of refinements and aggregates of earlier symbols, of
// symbols of a dictionary referred to, re-exporting some of those, and
// reusing its arithmetic contexts; Huffman dictionaries with custom tables.
TEST_F(JBIG2SymbolText, DictionariesBuildOnEarlierSymbols) {
    CustomTable dhTable;  // heights differences 0 to 15, one line
    dhTable.low = 0;
    dhTable.lines = {{1, 4}};
    dhTable.lowerLength = 2;
    dhTable.upperLength = 3;
    CustomTable dwTable;  // widths differences -8 to 23, with out of band
    dwTable.oob = true;
    dwTable.low = -8;
    dwTable.lines = {{3, 3}, {2, 3}, {2, 4}};
    dwTable.lowerLength = 4;
    dwTable.upperLength = 4;
    dwTable.oobLength = 3;
    const auto dh = dhTable.Build(), dw = dwTable.Build();
    ASSERT_TRUE(dh && dw);

    const struct {
        const char* name;
        bool huffman, contextReuse, customTables, refagg;
        int rtemplate;
        bool outside;
    } cases[] = {
        {"arith", false, false, false, true, 1, true},
        {"arith, refinement template 0", false, false, false, true, 0, false},
        {"arith, contexts reused", false, true, false, true, 1, false},
        {"huffman, plain", true, false, false, false, 0, true},
        {"huffman, custom tables, plain", true, false, true, false, 0, true},
        {"huffman", true, false, false, true, 1, false},
        {"huffman, custom tables", true, false, true, true, 0, false},
    };
    uint32_t seed = 500;
    for (const auto& c : cases) {
        ++seed;
        // The first dictionary: plain symbols.
        DictParams first;
        first.huffman = c.huffman;
        first.templateId = 1;
        first.contextRetained = c.contextReuse;
        if (c.customTables) {
            first.selDH = first.selDW = 3;
            first.custom = {dh.get(), dw.get()};
        }
        const auto classes1 = SymbolClasses(seed, {{4, 6}, {7, 6}, {5, 9}, {8, 9}, {3, 12}});
        const std::vector<Image> syms1 = Flatten({}, classes1);
        // Exports all but the second.
        std::vector<bool> export1(syms1.size(), true);
        export1[1] = false;
        std::vector<Image> exported1;
        for (size_t i = 0; i < syms1.size(); ++i)
            if (export1[i]) exported1.push_back(syms1[i]);
        MQCoder shared;
        const Bytes data1 = DictionaryData(first, {}, classes1, export1, c.huffman ? nullptr : &shared);

        // The second: refinements and aggregates of the first's exports and
        // of its own new symbols.
        DictParams second;
        second.huffman = c.huffman;
        second.refagg = c.refagg;
        second.rtemplate = c.rtemplate;
        second.rat[0] = -1;
        second.rat[1] = -1;
        second.rat[2] = -1;
        second.rat[3] = -1;
        std::vector<std::vector<NewSymbol>> classes2(2);
        {
            NewSymbol r;  // refinement of input 0
            r.aggregate = 1;
            r.ref = 0;
            r.img = RefinedOf(exported1[0], 0, 0, seed);
            classes2[0].push_back(r);
            NewSymbol r2;  // refinement of input 2 with an offset
            r2.aggregate = 1;
            r2.ref = 2;
            r2.rdx = 1;
            r2.rdy = -1;
            r2.img = Image(exported1[2].w + 1, exported1[0].h);
            for (int32_t y = 0; y < r2.img.h; ++y)
                for (int32_t x = 0; x < r2.img.w; ++x) r2.img.Set(x, y, exported1[2].Get(x - 1, y + 1) ^ ((x + y) % 5 == 0));
            classes2[0].push_back(r2);
            // An aggregate of three instances: input 1, input 3 and the
            // dictionary's own first new symbol, then one of a single
            // refined instance.
            NewSymbol a;
            a.aggregate = 2;
            const uint32_t firstNew = uint32_t(exported1.size());
            std::vector<Image> all = exported1;
            all.push_back(r.img);
            all.push_back(r2.img);
            Instance i1, i2, i3;
            i1.id = 1;
            i1.s = 0;
            i1.t = 0;
            i2.id = 3;
            i2.s = 3;
            i2.t = 2;
            i3.id = firstNew;
            i3.s = 5;
            i3.t = 0;
            i3.refine = true;
            i3.rdw = 1;
            i3.rdh = -1;
            i3.refined = RefinedOf(all[firstNew], 1, -1, seed + 2);
            a.parts = {i1, i3, i2};
            TextParams agg;
            agg.w = 16;
            agg.h = 12;
            agg.refine = true;
            agg.rtemplate = c.rtemplate;
            agg.rat[0] = agg.rat[1] = agg.rat[2] = agg.rat[3] = -1;
            // Instances that are not refined still send RI = 0.
            a.img = RenderText(agg, all, a.parts);
            classes2[1].push_back(a);
        }
        if (!c.refagg) classes2 = SymbolClasses(seed + 20, {{2, 5}, {9, 7}, {4, 10}});
        const std::vector<Image> syms2 = Flatten(exported1, classes2);
        // Re-exports inputs 0 and 3, and new symbols 0 and 2.
        std::vector<bool> export2(syms2.size(), false);
        export2[0] = export2[3] = true;
        export2[exported1.size()] = export2[exported1.size() + 2] = true;
        std::vector<Image> exported2;
        for (size_t i = 0; i < syms2.size(); ++i)
            if (export2[i]) exported2.push_back(syms2[i]);
        const Bytes data2 = DictionaryData(second, exported1, classes2, export2);
        // A third dictionary, coded as the first, goes on from the first's
        // contexts when they are reused.
        DictParams third = first;
        third.contextRetained = false;
        third.contextUsed = c.contextReuse;
        const auto classes3 = SymbolClasses(seed + 50, {{6, 6}, {7, 6}, {5, 8}});
        const std::vector<Image> syms3 = Flatten({}, classes3);
        if (c.contextReuse) shared.KeepPixelContexts();
        std::vector<bool> export3(exported1.size(), false);
        export3.resize(exported1.size() + syms3.size(), true);
        const Bytes data3 = DictionaryData(third, exported1, classes3, export3, c.contextReuse ? &shared : nullptr);

        // A text region over both dictionaries' exports.
        std::vector<Image> textSyms = exported1;
        textSyms.insert(textSyms.end(), exported2.begin(), exported2.end());
        textSyms.insert(textSyms.end(), syms3.begin(), syms3.end());
        TextParams tp;
        tp.w = 70;
        tp.h = 30;
        tp.huffman = c.huffman;
        const auto strips = Strips(seed, tp, textSyms, false);
        FileWriter file;
        file.Page(70, 30);
        std::vector<uint32_t> refs1;
        uint32_t t1 = 0, t2 = 0;
        if (c.customTables) {
            t1 = file.Segment(53, {}, dhTable.Data());
            t2 = file.Segment(53, {}, dwTable.Data());
            refs1 = {t1, t2};
        }
        const uint32_t d1 = file.Segment(0, refs1, data1);
        const uint32_t d2 = file.Segment(0, {d1}, data2);
        const uint32_t d3 = file.Segment(0, c.customTables ? std::vector<uint32_t>{t1, t2, d1} : std::vector<uint32_t>{d1}, data3);
        file.Segment(6, {d1, d2, d3}, TextRegionData(tp, textSyms, strips, uint32_t(textSyms.size())));
        ExpectPage(file, RenderText(tp, textSyms, AllOf(strips)), c.name, c.outside);
    }
}

// Dictionaries of one symbol use symbol IDs of no bits (arithmetic) or one
// bit (Huffman); Huffman classes of blank symbols come MMR coded, padded
// inside their size, and the next class is read right after that size.
TEST_F(JBIG2SymbolText, SmallDictionariesAndMMRClasses) {
    for (int huffman = 0; huffman < 2; ++huffman) {
        DictParams dp;
        dp.huffman = huffman;
        const auto classes = SymbolClasses(70 + uint32_t(huffman), {{6, 5}});
        const std::vector<Image> syms = Flatten({}, classes);
        TextParams tp;
        tp.w = 40;
        tp.h = 20;
        tp.huffman = huffman;
        const auto strips = Strips(71, tp, syms, !huffman);
        tp.refine = !huffman;
        FileWriter file;
        file.Page(40, 20);
        const uint32_t dict = file.Segment(0, {}, DictionaryData(dp, {}, classes, {true}));
        file.Segment(6, {dict}, TextRegionData(tp, syms, strips, 1));
        ExpectPage(file, RenderText(tp, syms, AllOf(strips)), huffman ? "huffman, one symbol" : "arith, one symbol");
    }
    for (uint32_t padding : {0u, 3u}) {
        DictParams dp;
        dp.huffman = true;
        dp.mmrBlank = true;
        dp.mmrPadding = padding;
        auto classes = SymbolClasses(80, {{4, 3}, {9, 3}, {5, 6}, {7, 9}, {3, 9}});
        for (auto* s : {&classes[0][0], &classes[0][1], &classes[2][0]}) s->img = Image(s->img.w, s->img.h);
        std::swap(classes[2][0], classes[2][1]);
        const std::vector<Image> syms = Flatten({}, classes);
        TextParams tp;
        tp.w = 40;
        tp.h = 20;
        tp.huffman = true;
        const auto strips = Strips(81, tp, syms, false);
        FileWriter file;
        file.Page(40, 20);
        const uint32_t dict = file.Segment(0, {}, DictionaryData(dp, {}, classes, std::vector<bool>(syms.size(), true)));
        file.Segment(6, {dict}, TextRegionData(tp, syms, strips, uint32_t(syms.size())));
        ExpectPage(file, RenderText(tp, syms, AllOf(strips)), "MMR classes, padding " + std::to_string(padding));
    }
}

// An intermediate text region is kept for a refinement region that refers
// to it, and used up by it.
TEST_F(JBIG2SymbolText, IntermediateTextRegionIsRefined) {
    DictParams dp;
    const auto classes = SymbolClasses(900, {{6, 8}, {9, 8}, {4, 11}});
    const std::vector<Image> syms = Flatten({}, classes);
    TextParams tp;
    tp.w = 40;
    tp.h = 24;
    const auto strips = Strips(901, tp, syms, false);
    const Image text = RenderText(tp, syms, AllOf(strips));
    const Image refined = RefinedOf(text, 0, 0, 902);
    RefineParams rp;
    FileWriter file;
    file.Page(50, 30, 0x02);
    const uint32_t dict = file.Segment(0, {}, DictionaryData(dp, {}, classes, std::vector<bool>(syms.size(), true)));
    tp.x = 3;
    tp.y = 2;
    const uint32_t region = file.Segment(4, {dict}, TextRegionData(tp, syms, strips, uint32_t(syms.size())));
    file.Refinement(refined, rp, 3, 2, EncodeRefinement(refined, text, rp), {region});
    ExpectPage(file, Paste(Image(50, 30), refined, 3, 2), "intermediate");
    // Refined a second time: the region was used up.
    file.Refinement(refined, rp, 3, 2, EncodeRefinement(refined, text, rp), {region});
    const PageResult r = DecodePage(file.Embedded());
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(kJBIG2BadData, r.status);
}

std::string CorpusPath(const std::string& relative) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/" + relative;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// jbig2dec on a page with its globals (two files).
bool OutsideDecodeWithGlobals(const Bytes& globals, const Bytes& page, Image* out) {
    char dir[] = "/tmp/jbig2symXXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string g = std::string(dir) + "/g.jb2", p = std::string(dir) + "/p.jb2", o = std::string(dir) + "/o.pbm";
    std::ofstream(g, std::ios::binary).write(reinterpret_cast<const char*>(globals.data()), std::streamsize(globals.size()));
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
    const std::string cmd = "jbig2dec -q -e -t pbm -o " + o + " " + g + " " + p + " >/dev/null 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0 && ReadPbm(o, out);
    std::remove(g.c_str());
    std::remove(p.c_str());
    std::remove(o.c_str());
    rmdir(dir);
    return ok;
}

// Pages of the corpus whose text regions use a dictionary of the globals,
// and a whole file with its dictionary among the page's segments.
TEST_F(JBIG2SymbolText, CorpusPages) {
    const Bytes globals = ReadFile(CorpusPath("img/jbig2/twopage.sym"));
    ASSERT_FALSE(globals.empty());
    // The second page also reuses the globals as the first page left them:
    // the dictionary decoded once serves both.
    JBIG2SegmentList* kept = nullptr;
    for (const char* page : {"img/jbig2/twopage.0000", "img/jbig2/twopage.0001"}) {
        const Bytes data = ReadFile(CorpusPath(page));
        Image outside;
        ASSERT_TRUE(OutsideDecodeWithGlobals(globals, data, &outside)) << page;
        const PageResult r = DecodePage(data, globals);
        ASSERT_EQ(0, r.code) << page;
        ASSERT_EQ(0, r.status) << page;
        EXPECT_TRUE(r.image == outside) << page;
        const PageResult again = DecodePage(data, globals, &kept);
        EXPECT_EQ(0, again.status) << page;
        EXPECT_TRUE(again.image == outside) << page;
    }
    ASSERT_NE(nullptr, kept);
    JBIG2SegmentListFree(kept);
    // A file whose dictionary belongs to no page: it becomes the globals of
    // the page's segments.
    const Bytes file = ReadFile(CorpusPath("img/jbig2/text-page-200dpi.symbol.jb2"));
    ASSERT_GT(file.size(), 24u);
    Image reference;
    ASSERT_TRUE(ReadPbm(CorpusPath("img/pbm/text-page-200dpi.pbm"), &reference));
    ASSERT_EQ(0, file[13 + 4]);  // a symbol dictionary first, with no references
    const size_t dictEnd = 13 + 11 + ((size_t(file[20]) << 24) | (size_t(file[21]) << 16) | (size_t(file[22]) << 8) | file[23]);
    ASSERT_LT(dictEnd, file.size());
    const PageResult r = DecodePage(Bytes(file.begin() + long(dictEnd), file.end()), Bytes(file.begin() + 13, file.begin() + long(dictEnd)));
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(0, r.status);
    EXPECT_TRUE(r.image == reference);
}

// A page of one dictionary and one text region, for damaging.
FileWriter TextPage(bool huffman, bool refagg, uint32_t seed) {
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

// Cut and damaged pages end with a status or a raise, never a fault.
TEST_F(JBIG2SymbolText, CutAndDamagedPages) {
    std::mt19937 rng(77);
    uint32_t failures = 0, trials = 0;
    for (int kind = 0; kind < 4; ++kind) {
        FileWriter fixture = TextPage(kind & 1, kind & 2, 1000 + uint32_t(kind));
        FileWriter whole = fixture;
        const Bytes good = fixture.Embedded();
        const PageResult clean = DecodePage(good);
        ASSERT_EQ(0, clean.status) << kind;
        // jbig2dec decodes no Huffman aggregates.
        if (kind != 3) {
            Image outside;
            ASSERT_TRUE(OutsideDecode(whole.Finish(), &outside)) << kind;
            ASSERT_TRUE(clean.image == outside) << kind;
        }
        for (int trial = 0; trial < 60; ++trial) {
            Bytes bad = good;
            if (trial % 2)
                bad.resize(rng() % bad.size());
            else
                for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
            const PageResult r = DecodePage(bad);
            ++trials;
            if (r.code != 0 || r.status != 0) ++failures;
        }
    }
    // Much of the damage is noticed; what is not still decodes without harm.
    EXPECT_GT(failures, trials / 4);
}

// A hand-made Huffman dictionary header: flags, export and new counts.
Bytes HuffmanDictHeader(uint16_t flags, uint32_t exported, uint32_t fresh) {
    Bytes d = {uint8_t(flags >> 8), uint8_t(flags)};
    FileWriter::U32(d, exported);
    FileWriter::U32(d, fresh);
    return d;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Malformed dictionaries and text regions end in the status or raise their
// fault calls for.
TEST_F(JBIG2SymbolText, MalformedSegments) {
    CustomTable table;
    table.low = 0;
    table.lines = {{1, 4}};
    table.lowerLength = 2;
    table.upperLength = 3;

    // One 1 x 1 symbol in a Huffman dictionary, then export runs.
    auto oneSymbol = [](const std::vector<int64_t>& runs, uint32_t exported = 1) {
        BitWriter w;
        PutValue(w, B(4), 1);
        PutValue(w, B(2), 1);
        PutValue(w, B(2), 0, true);
        PutValue(w, B(1), 0);
        w.Bytes_({0x80});
        for (int64_t r : runs) PutValue(w, B(1), r);
        return Cat(HuffmanDictHeader(1, exported, 1), w.out);
    };
    // Empty height classes, more than symbols can fill.
    auto emptyClasses = [] {
        BitWriter w;
        for (int i = 0; i < 8; ++i) {
            PutValue(w, B(4), 1);
            PutValue(w, B(2), 0, true);
            PutValue(w, B(1), 0);
            w.Align();
        }
        return Cat(HuffmanDictHeader(1, 0, 2), w.out);
    };
    DictParams reuse;
    reuse.contextUsed = true;
    const auto classes = SymbolClasses(40, {{3, 4}, {5, 4}, {2, 6}});
    const std::vector<Image> syms = Flatten({}, classes);
    const Bytes goodDict = DictionaryData(DictParams(), {}, classes, {true, true, true});

    TextParams text;
    text.w = 20;
    text.h = 20;
    Instance one;
    const Bytes textData = TextRegionData(text, syms, {{one}}, 3);
    // An ID of 3 among three symbols.
    std::vector<Image> withExtra = syms;
    withExtra.push_back(syms[0]);
    Instance beyond;
    beyond.id = 3;
    const Bytes beyondData = TextRegionData(text, withExtra, {{beyond}}, 3);
    // Huffman symbol code lengths that start by repeating the previous one.
    Bytes repeatFirst = FileWriter::RegionInfo(20, 20, 0, 0);
    repeatFirst.insert(repeatFirst.end(), {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 1});
    {
        BitWriter w;
        for (int i = 0; i < 35; ++i) w.Put(6, 4);
        w.Put(CanonicalCodes(std::vector<uint8_t>(35, 6))[32], 6);
        w.Put(0, 2);
        repeatFirst = Cat(repeatFirst, w.out);
    }
    TextParams rsize = text;
    rsize.huffman = true;
    rsize.sel[7] = 1;
    const Bytes rsizeData = TextRegionData(rsize, syms, {{one}}, 3);

    const Image img = RandomImage(3, 8, 8, 0.1);
    const GenericParams gp = Nominal(0);

    const struct {
        const char* name;
        std::function<void(FileWriter&)> build;
        KEErrorCode code;
        JBIG2DecodeStatus status;
    } cases[] = {
        {"height table selection 2", [](FileWriter& f) { f.Segment(0, {}, HuffmanDictHeader(1 | 2 << 2, 0, 0)); },
         kJBIG2Malformed, 0},
        {"custom height table without a tables segment",
         [](FileWriter& f) { f.Segment(0, {}, HuffmanDictHeader(1 | 3 << 2, 0, 0)); }, kJBIG2Malformed, 0},
        {"custom height and width tables, one tables segment",
         [&](FileWriter& f) {
             const uint32_t t = f.Segment(53, {}, table.Data());
             f.Segment(0, {t}, HuffmanDictHeader(1 | 3 << 2 | 3 << 4, 0, 1));
         },
         0, kJBIG2BadData},
        {"tables segment in an arithmetic dictionary",
         [&](FileWriter& f) {
             const uint32_t t = f.Segment(53, {}, table.Data());
             f.Segment(0, {t}, goodDict);
         },
         0, 6},
        {"export run past the symbols", [&](FileWriter& f) { f.Segment(0, {}, oneSymbol({0, 2})); }, 0, kJBIG2BadData},
        {"export runs that never move on", [&](FileWriter& f) { f.Segment(0, {}, oneSymbol({0, 0, 0, 0, 0})); }, 0,
         kJBIG2BadData},
        {"more exports than declared", [&](FileWriter& f) { f.Segment(0, {}, oneSymbol({0, 1}, 0)); }, 0, 9},
        {"export count far above the symbols, nothing sized by it",
         [&](FileWriter& f) { f.Segment(0, {}, oneSymbol({0, 1}, 0xFFFFFFFF)); }, 0, 0},
        {"empty height classes", [&](FileWriter& f) { f.Segment(0, {}, emptyClasses()); }, 0, kJBIG2BadData},
        {"new symbols beyond the limit",
         [](FileWriter& f) { f.Segment(0, {}, HuffmanDictHeader(1, 0, 0xFFFFFFFF)); }, 0, kJBIG2NoMemory},
        {"reused contexts that nothing retained",
         [&](FileWriter& f) { f.Segment(0, {}, DictionaryData(reuse, {}, classes, {true, true, true})); }, 0, 11},
        {"text region without a dictionary",
         [&](FileWriter& f) { f.Segment(6, {}, textData); }, 0, kJBIG2BadData},
        {"text region referring to a generic region",
         [&](FileWriter& f) {
             const uint32_t g = f.Generic(img, gp, 0, 0, EncodeGeneric(img, gp), 36);
             f.Segment(6, {g}, textData);
         },
         0, 6},
        {"symbol ID beyond the symbols",
         [&](FileWriter& f) { f.Segment(6, {f.Segment(0, {}, goodDict)}, beyondData); }, 0, kJBIG2BadParams},
        {"code lengths starting with a repeat",
         [&](FileWriter& f) { f.Segment(6, {f.Segment(0, {}, goodDict)}, repeatFirst); }, 0, kJBIG2BadData},
        {"refinement size table selection 1",
         [&](FileWriter& f) { f.Segment(6, {f.Segment(0, {}, goodDict)}, rsizeData); }, kJBIG2Malformed, 0},
    };
    for (const auto& c : cases) {
        FileWriter f;
        f.Page(20, 20);
        c.build(f);
        const PageResult r = DecodePage(f.Embedded());
        EXPECT_EQ(c.code, r.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(c.status, r.status) << c.name;
        }
    }
}

// A strip that does not end where the instance count says stops there:
// damaged data cannot make a strip run on.
TEST_F(JBIG2SymbolText, StripEndsAtTheInstanceCount) {
    const auto classes = SymbolClasses(60, {{3, 4}, {5, 4}});
    const std::vector<Image> syms = Flatten({}, classes);
    TextParams tp;
    tp.w = 30;
    tp.h = 10;
    Instance a, b, c;
    a.id = 0;
    b.id = 1;
    b.s = 8;
    c.id = 0;
    c.s = 16;
    Bytes data = TextRegionData(tp, syms, {{a, b, c}}, 2);
    data[17 + 2 + 3] = 1;  // one instance declared
    FileWriter file;
    file.Page(30, 10);
    file.Segment(6, {file.Segment(0, {}, DictionaryData(DictParams(), {}, classes, {true, true}))}, data);
    const PageResult r = DecodePage(file.Embedded());
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(0, r.status);
    EXPECT_TRUE(r.image == RenderText(tp, syms, {a}));
}

// Collecting the symbols a text region uses marks each ID instead of
// drawing; an ID beyond the marks array is refused, not written past it.
TEST_F(JBIG2SymbolText, CollectMarksUsedSymbols) {
    const auto classes = SymbolClasses(90, {{3, 4}, {5, 4}, {2, 6}, {4, 6}});
    const std::vector<Image> syms = Flatten({}, classes);
    const Bytes dictData = DictionaryData(DictParams(), {}, classes, {true, true, true, true});
    TextParams tp;
    tp.w = 30;
    tp.h = 10;
    Instance a, b, c;
    a.id = 1;
    b.id = 3;
    b.s = 6;
    c.id = 1;
    c.s = 12;
    for (int huffman = 0; huffman < 2; ++huffman) {
        tp.huffman = huffman;
        const Bytes textData = TextRegionData(tp, syms, {{a, b, c}}, 4);
        JBIG2Segment dict, text;
        dict.type = 0;
        dict.data = dictData.data();
        dict.dataLength = uint32_t(dictData.size());
        text.type = 6;
        text.data = textData.data();
        text.dataLength = uint32_t(textData.size());
        text.resolved = {&dict};
        JBIG2DecodeStatus status = -1;
        ASSERT_EQ(0, KECatchRaise([&] { status = JBIG2DecodeSymbolDictionarySegment(&dict); }));
        ASSERT_EQ(0, status);
        dict.done = 1;
        const JBIG2PageInfo info;
        const struct {
            uint32_t count;
            bool array;
            JBIG2DecodeStatus status;
            std::vector<uint16_t> marks;
        } cases[] = {
            {4, true, 0, {0, 1, 0, 1}},
            {3, true, kJBIG2BadData, {0, 1, 0}},  // ID 3 has no mark
            {4, false, kJBIG2BadParams, {}},
        };
        for (const auto& c : cases) {
            std::vector<uint16_t> marks(c.count, 0);
            JBIG2SymbolMarks m;
            m.marks = c.array ? marks.data() : nullptr;
            m.count = c.count;
            ASSERT_EQ(0, KECatchRaise([&] { status = JBIG2DecodeTextRegionSegment(&text, nullptr, info, 1, m); }));
            EXPECT_EQ(c.status, status) << huffman << " " << c.count;
            if (c.array) {
                EXPECT_EQ(c.marks, marks) << huffman << " " << c.count;
            }
            EXPECT_EQ(nullptr, text.bitmap);
        }
    }
}

}  // namespace
