// Damaged and malformed symbol dictionaries and text regions: each ends in
// a status or a raise, never a fault, and bounds hold on what damaged data
// can make the decoder do.
#include <functional>

#include "jbig2/JBIG2SymbolSegments.h"
#include "tests/jbig2/JBIG2SymbolTestPages.h"

namespace {

using namespace jbig2test;

// Cut and damaged pages end with a status or a raise, never a fault.
TEST_F(JBIG2SymbolText, CutAndDamagedPages) {
    // The fixed seed makes the same cuts and bit flips on each run, so a failure can be repeated.
    std::mt19937 rng(77);
    uint32_t failures = 0, trials = 0;
    for (int kind = 0; kind < 4; ++kind) {
        // Bit 0 of kind picks Huffman coding and bit 1 adds the second dictionary of refinements
        // and aggregates, so kind 3 has both.
        FileWriter fixture = TextPage(kind & 1, kind & 2, 1000 + uint32_t(kind));
        FileWriter whole = fixture;
        const Bytes good = fixture.Embedded();
        const PageResult clean = DecodePage(good);
        // The undamaged page has to decode first, or the failures counted below would say nothing
        // about the damage.
        ASSERT_EQ(0, clean.status) << kind;
        // jbig2dec decodes no Huffman aggregates.
        if (kind != 3) {
            Image outside;
            ASSERT_TRUE(OutsideDecode(whole.Finish(), &outside)) << kind;
            ASSERT_TRUE(clean.image == outside) << kind;
        }
        // Odd trials cut the data to a length from 0 to one byte less than it had, so at least one
        // byte goes and nothing may be left. Even trials flip three bits picked at random; two
        // picks of the same bit cancel out, but one flip then still remains.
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
    // The flags go high byte first. The counts can follow them directly only because a Huffman
    // dictionary without refinement has no adaptive pixel positions in its header.
    Bytes d = {uint8_t(flags >> 8), uint8_t(flags)};
    FileWriter::U32(d, exported);
    FileWriter::U32(d, fresh);
    return d;
}

// The first argument is taken by value, so a caller's bytes change only if it assigns the result
// back, as is done for repeatFirst below.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Malformed dictionaries and text regions end in the status or raise their
// fault calls for.
TEST_F(JBIG2SymbolText, MalformedSegments) {
    CustomTable table;
    // The single line has a 1-bit prefix and 4 more bits, which covers the values 0 to 15; the
    // lower and upper ranges take what lies outside.
    table.low = 0;
    table.lines = {{1, 4}};
    table.lowerLength = 2;
    table.upperLength = 3;

    // One 1 x 1 symbol in a Huffman dictionary, then export runs.
    auto oneSymbol = [](const std::vector<int64_t>& runs, uint32_t exported = 1) {
        // The order is that of a height class: height difference 1, width difference 1, out of
        // band to end the class, then the bitmap size. A size of 0 means the bitmap follows
        // uncompressed, here one byte whose top bit is the only pixel.
        BitWriter w;
        PutValue(w, B(4), 1);
        PutValue(w, B(2), 1);
        PutValue(w, B(2), 0, true);
        PutValue(w, B(1), 0);
        w.Bytes_({0x80});
        // Runs alternate between symbols left out and symbols exported, starting with those left
        // out. So 0, 1 exports the one symbol, 0, 2 asks for a second that does not exist, and
        // zeros alone never get past the first symbol.
        for (int64_t r : runs) PutValue(w, B(1), r);
        return Cat(HuffmanDictHeader(1, exported, 1), w.out);
    };
    // Empty height classes, more than symbols can fill.
    auto emptyClasses = [] {
        // Each class ends before its first width, so after all eight the count of new symbols is
        // still 0 of the 2 declared.
        BitWriter w;
        for (int i = 0; i < 8; ++i) {
            PutValue(w, B(4), 1);
            PutValue(w, B(2), 0, true);
            PutValue(w, B(1), 0);
            // A reader skips to a byte boundary after the bitmap size; the bitmap itself is empty,
            // so the next class has to start right there.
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
    // IDs of three symbols take two bits, so the value 3 can be coded although only 0 to 2 exist.
    // The writer gets a fourth image to encode from, while the count passed to it stays 3.
    withExtra.push_back(syms[0]);
    Instance beyond;
    beyond.id = 3;
    const Bytes beyondData = TextRegionData(text, withExtra, {{beyond}}, 3);
    // Huffman symbol code lengths that start by repeating the previous one.
    Bytes repeatFirst = FileWriter::RegionInfo(20, 20, 0, 0);
    // These are the text region flags with only the Huffman bit set, the Huffman table selections,
    // all standard, and an instance count of 1.
    repeatFirst.insert(repeatFirst.end(), {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 1});
    {
        BitWriter w;
        // All 35 run codes get length 6. Run code 32 repeats the previous length, and its two
        // extra bits of 0 ask for three repeats. That fits the three symbols exactly, so the only
        // thing wrong is that no length came before.
        for (int i = 0; i < 35; ++i) w.Put(6, 4);
        w.Put(CanonicalCodes(std::vector<uint8_t>(35, 6))[32], 6);
        w.Put(0, 2);
        repeatFirst = Cat(repeatFirst, w.out);
    }
    TextParams rsize = text;
    rsize.huffman = true;
    // A selection of 1 calls for a custom table, and the case using this data refers to a
    // dictionary but to no tables segment.
    rsize.sel[7] = 1;
    const Bytes rsizeData = TextRegionData(rsize, syms, {{one}}, 3);

    const Image img = RandomImage(3, 8, 8, 0.1);
    const GenericParams gp = Nominal(0);

    // The code is what a raise leaves and the status is what decoding returns. A case that expects
    // a raise has 0 as its status, which is not compared.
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
             // Bits 2 and 3 of the flags select the height table, bits 4 and 5 the width table,
             // and 3 means custom. Two custom tables are asked for here with one tables segment
             // referred to, which ends in a status; the case above, with none, raises.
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
             // The same text data with no reference at all ends in kJBIG2BadData, so the 6
             // expected here comes from the kind of segment referred to, not from the lack of
             // symbols.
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
        // After a raise there is no returned status to compare.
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
    // The second and third instances lie well inside the region and apart from the first, so
    // either would show in the image if it were drawn.
    b.id = 1;
    b.s = 8;
    c.id = 0;
    c.s = 16;
    Bytes data = TextRegionData(tp, syms, {{a, b, c}}, 2);
    // The count follows 17 bytes of region information and 2 bytes of flags, high byte first, so
    // its last byte is at 22 and changes from 3 to 1. Huffman selections or refinement pixel
    // positions would come before the count and move it.
    data[17 + 2 + 3] = 1;  // one instance declared
    FileWriter file;
    file.Page(30, 10);
    file.Segment(6, {file.Segment(0, {}, DictionaryData(DictParams(), {}, classes, {true, true}))}, data);
    const PageResult r = DecodePage(file.Embedded());
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(0, r.status);
    // The surplus instances are not an error: the status stays 0 and only the first one is drawn.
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
    // ID 1 is used twice and ID 3 once, while 0 and 2 stay unused; the marks expected below show
    // that a second use leaves the mark at 1.
    a.id = 1;
    b.id = 3;
    b.s = 6;
    c.id = 1;
    c.s = 12;
    for (int huffman = 0; huffman < 2; ++huffman) {
        tp.huffman = huffman;
        const Bytes textData = TextRegionData(tp, syms, {{a, b, c}}, 4);
        // The segments are put together by hand and point into dictData and textData, which have
        // to outlive them.
        JBIG2Segment dict, text;
        dict.type = 0;
        dict.data = dictData.data();
        dict.dataLength = uint32_t(dictData.size());
        text.type = 6;
        text.data = textData.data();
        text.dataLength = uint32_t(textData.size());
        text.resolved = {&dict};
        JBIG2DecodeStatus status = -1;
        // The dictionary has to be decoded before the text region, which takes its symbols from
        // it.
        ASSERT_EQ(0, KECatchRaise([&] { status = JBIG2DecodeSymbolDictionarySegment(&dict); }));
        ASSERT_EQ(0, status);
        // The segment decoder was called directly, so the test itself marks the dictionary as
        // done.
        dict.done = 1;
        const JBIG2PageInfo info;
        // With three marks, ID 1 is marked before ID 3 is refused, and that mark stays. A count
        // without an array is refused as a bad parameter.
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
            // The three cases share one text segment, so none of them, refused or not, may leave a
            // bitmap on it.
            EXPECT_EQ(nullptr, text.bitmap);
        }
    }
}

}  // namespace
