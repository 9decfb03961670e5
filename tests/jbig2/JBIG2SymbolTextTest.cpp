// Symbol dictionaries and text regions decoded as whole pages. Every page
// written here is first decoded by jbig2dec and must match what the writer
// rendered; then the library must produce the same page.
#include <fstream>

#include "tests/jbig2/JBIG2SymbolTestPages.h"

namespace {

using namespace jbig2test;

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

// A text region covering the whole page whose symbols combine by another
// operator than the region goes onto the page with: drawn straight into a
// blank page, composed as a region onto a page drawn on before. The region's
// own operator composes it also when the page does not let regions override
// its default (as jbig2dec composes it); operators 5 to 7 leave the page as
// it was.
TEST_F(JBIG2SymbolText, WholePageRegionsOnBlankAndDrawnPages) {
    const struct {
        uint32_t combop;
        int regionOp;
        bool drawnBefore;
        uint8_t pageFlags = 0x40;
    } cases[] = {
        {0, 2, false}, {0, 2, true}, {0, 4, false}, {0, 4, true}, {2, 0, false},
        {2, 0, true},  {0, 1, false}, {0, 1, true}, {0, 0, true},
        {0, 2, true, 0x08}, {2, 0, false, 0x10}, {0, 4, false, 0x18}, {0, 6, true, 0x00}, {2, 7, false, 0x40},
    };
    uint32_t seed = 700;
    for (const auto& c : cases) {
        const std::string name = "combop " + std::to_string(c.combop) + " onto page by " +
                                 std::to_string(c.regionOp) + (c.drawnBefore ? " over a drawn page" : "") +
                                 " page flags " + std::to_string(c.pageFlags);
        ++seed;
        DictParams dp;
        const auto classes = SymbolClasses(seed, {{3, 7}, {5, 7}, {9, 7}, {6, 10}});
        const std::vector<Image> syms = Flatten({}, classes);
        TextParams tp;
        tp.w = 64;
        tp.h = 40;
        tp.combop = c.combop;
        tp.regionOp = c.regionOp;
        const auto strips = Strips(seed, tp, syms, false);
        FileWriter file;
        file.Page(64, 40, c.pageFlags);
        Image page(64, 40);
        if (c.drawnBefore) {
            Image under(64, 40);
            for (int32_t y = 0; y < 40; ++y)
                for (int32_t x = 0; x < 64; ++x) under.Set(x, y, ((x / 5 + y / 3) % 3) == 0);
            GenericParams gp;
            file.Generic(under, gp, 0, 0, EncodeGeneric(under, gp));
            page = under;
        }
        const uint32_t dict =
            file.Segment(0, {}, DictionaryData(dp, {}, classes, std::vector<bool>(syms.size(), true)));
        file.Segment(6, {dict}, TextRegionData(tp, syms, strips, uint32_t(syms.size())));
        const Image region = RenderText(tp, syms, AllOf(strips));
        ExpectPage(file, c.regionOp > 4 ? page : Paste(page, region, 0, 0, c.regionOp), name, true);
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

// A stream of a PDF's object, as qpdf hands it out.
Bytes QpdfStream(const std::string& pdf, int object, const char* mode) {
    char dir[] = "/tmp/jbig2pdfXXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string out = std::string(dir) + "/s.bin";
    const std::string cmd = "qpdf --show-object=" + std::to_string(object) + " " + mode + " " + pdf + " > " + out +
                            " 2>/dev/null";
    Bytes data;
    if (std::system(cmd.c_str()) == 0) data = ReadFile(out);
    std::remove(out.c_str());
    rmdir(dir);
    return data;
}

// Pages of the corpus whose text regions use a dictionary of the globals,
// also as a PDF holds them, and a whole file with its dictionary among the
// page's segments.
TEST_F(JBIG2SymbolText, CorpusPages) {
    const Bytes globals = ReadFile(CorpusPath("img/jbig2/twopage.sym"));
    ASSERT_FALSE(globals.empty());
    // The second page also reuses the globals as the first page left them:
    // the dictionary decoded once serves both.
    JBIG2SegmentList* kept = nullptr;
    for (const char* page : {"img/jbig2/twopage.0000", "img/jbig2/twopage.0001"}) {
        const Bytes data = ReadFile(CorpusPath(page));
        Image outside;
        ASSERT_TRUE(OutsideDecodeEmbedded(globals, data, &outside)) << page;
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

    // The same page as a PDF image holds it: the page data raw, the globals
    // behind FlateDecode (taken out with qpdf).
    const std::string pdf = CorpusPath("pdf/images/jbig2-symbol-globals.wrapped.pdf");
    const Bytes pdfPage = QpdfStream(pdf, 6, "--raw-stream-data");
    const Bytes pdfGlobals = QpdfStream(pdf, 7, "--filtered-stream-data");
    ASSERT_FALSE(pdfPage.empty());
    ASSERT_FALSE(pdfGlobals.empty());
    Image outside;
    ASSERT_TRUE(OutsideDecodeEmbedded(pdfGlobals, pdfPage, &outside));
    const PageResult fromPdf = DecodePage(pdfPage, pdfGlobals);
    ASSERT_EQ(0, fromPdf.status);
    EXPECT_TRUE(fromPdf.image == outside);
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

}  // namespace
