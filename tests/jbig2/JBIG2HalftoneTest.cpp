// Pattern dictionaries and halftone regions, decoded through whole pages.
// Every page made by the test writer is first decoded by jbig2dec and
// compared with a rendering computed cell by cell from the definitions;
// then our decoder must give the same page.
#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/JBIG2Halftone.h"
#include "jbig2/JBIG2PatternDict.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestHalftoneWriter.h"
#include "tests/jbig2/JBIG2TestPages.h"

namespace {

using namespace jbig2test;

class JBIG2Halftone : public LibraryTest {};

// A page holding one pattern dictionary and one halftone region.
struct HalftonePage {
    uint32_t pageW = 0, pageH = 0;
    uint8_t pageFlags = 0;
    int32_t pw = 0, ph = 0;
    uint32_t count = 0;
    PatternDictParams dict;
    HalftoneParams ht;
    uint8_t type = 22;  // 20: an intermediate region, refined onto the page
    uint32_t seed = 1;
};

std::vector<uint32_t> RandomGray(uint32_t seed, const HalftoneParams& p, uint32_t count) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> gray(size_t(p.gw) * p.gh);
    for (auto& v : gray) v = rng() % count;
    return gray;
}

// The start of a region of default pixel 1 as jbig2dec makes it: every
// byte of its rows set to 0x01 rather than 0xFF, so only each eighth pixel
// is 1. Its pages are checked against a rendering from that start.
Image OutsideDefaultOne(const HalftoneParams& p) {
    Image out(int32_t(p.w), int32_t(p.h));
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 7; x < out.w; x += 8) out.Set(x, y, 1);
    return out;
}

// Writes the page; *expected gets the page computed from the definitions
// (with the region started from *start when given).
FileWriter WritePage(const HalftonePage& c, Image* expected, const Image* start = nullptr) {
    const std::vector<Image> patterns = MakePatterns(c.seed, c.pw, c.ph, c.count);
    const std::vector<uint32_t> gray = RandomGray(c.seed + 100, c.ht, c.count);
    FileWriter file;
    file.Page(c.pageW, c.pageH, c.pageFlags);
    const uint32_t dict = file.Segment(16, {}, PatternDictData(patterns, c.dict));
    const uint32_t region =
        file.Segment(c.type, {dict}, HalftoneData(c.ht, HalftoneCoded(c.ht, gray, c.count, c.pw, c.ph)));
    // Cells left out of the coding read as gray 0, so render with that.
    std::vector<uint32_t> seen = gray;
    if (c.ht.skip && !c.ht.mmr) {
        const Image skip = SkipCells(c.ht, c.pw, c.ph);
        for (uint32_t mg = 0; mg < c.ht.gh; ++mg)
            for (uint32_t ng = 0; ng < c.ht.gw; ++ng)
                if (skip.Get(ng, mg)) seen[size_t(mg) * c.ht.gw + ng] = 0;
    }
    const Image drawn = RenderHalftone(c.ht, seen, patterns, start);
    *expected = Image(int32_t(c.pageW), int32_t(c.pageH));
    std::fill(expected->px.begin(), expected->px.end(), uint8_t((c.pageFlags >> 2) & 1));
    if (c.type == 20) {
        RefineParams rp;
        file.Refinement(drawn, rp, c.ht.x, c.ht.y, EncodeRefinement(drawn, drawn, rp), {region});
        ComposeInto(expected, drawn, c.ht.x, c.ht.y, 4);
    } else {
        // The region's own operator, whatever the page's default; values
        // above REPLACE leave the page as it is.
        if (c.ht.externalOp <= 4) ComposeInto(expected, drawn, c.ht.x, c.ht.y, c.ht.externalOp);
    }
    return file;
}

HalftoneParams Grid(uint32_t w, uint32_t h, uint32_t gw, uint32_t gh, int32_t gx, int32_t gy, uint16_t rx,
                    uint16_t ry) {
    HalftoneParams p;
    p.w = w;
    p.h = h;
    p.gw = gw;
    p.gh = gh;
    p.gx = gx;
    p.gy = gy;
    p.rx = rx;
    p.ry = ry;
    return p;
}

std::vector<HalftonePage> Pages() {
    std::vector<HalftonePage> pages;
    auto add = [&](uint32_t pageW, uint32_t pageH, int32_t pw, int32_t ph, uint32_t count, PatternDictParams dict,
                   HalftoneParams ht) {
        HalftonePage c;
        c.pageW = pageW;
        c.pageH = pageH;
        c.pw = pw;
        c.ph = ph;
        c.count = count;
        c.dict = dict;
        c.ht = ht;
        c.seed = uint32_t(pages.size() + 1);
        pages.push_back(c);
        return &pages.back();
    };
    // 17 patterns of 4 x 4: five bit planes; the region sits inside the page.
    HalftoneParams p = Grid(64, 40, 16, 10, 0, 0, 4 * 256, 0);
    p.x = 8;
    p.y = 5;
    add(80, 50, 4, 4, 17, {false, 0}, p);
    // MMR dictionary and MMR planes (nine patterns: four planes); the skip
    // flag does not apply to MMR planes.
    p = Grid(60, 40, 10, 8, 0, 0, 6 * 256, 0);
    p.mmr = true;
    p.skip = true;
    add(60, 40, 6, 5, 9, {true, 0}, p);
    // A rotated grid larger than the region, with skipping: cells of the
    // corners lie wholly outside and are not coded.
    p = Grid(60, 50, 16, 16, -20 * 256, 10 * 256, 0x05A0, 0x0300);
    p.templateId = 1;
    p.skip = true;
    add(60, 50, 8, 8, 33, {false, 1}, p);
    // The same grid without skipping, templates 2 and 3.
    p.skip = false;
    p.templateId = 2;
    add(60, 50, 8, 8, 33, {false, 3}, p);
    // Each combination operator, over both default pixels, with cells
    // overlapping by a pixel so the operator acts between cells too.
    for (int op = 0; op <= 4; ++op) {
        p = Grid(41, 31, 10, 8, -256, -128, 4 * 256, 0);
        p.combop = op;
        p.defpixel = op % 2;
        p.templateId = op % 4;
        add(41, 31, 5, 5, 4, {op == 3, 2}, p);
    }
    // HGX -256 with a one-pixel step: the first column at x = -1, each further
    // column one pixel to the right.
    p = Grid(12, 6, 12, 2, -256, 0, 256, 0);
    p.combop = 2;
    add(12, 6, 3, 3, 2, {false, 0}, p);
    // Patterns 128 pixels wide: the dictionary's first AT pixel 128 pixels
    // to the left (wider ones are tested below).
    p = Grid(256, 6, 2, 2, 0, 0, 128 * 256, 0);
    add(256, 6, 128, 3, 4, {false, 0}, p);
    add(256, 6, 128, 3, 4, {false, 1}, p);
    // A grid vector component above 0x7FFF is unsigned: each column steps
    // about 129 pixels up and each row as far right, so the grid starting
    // below the region has its second column inside.
    p = Grid(40, 40, 3, 2, 4 * 256, 150 * 256, 5 * 256, 0x8123);
    p.skip = true;
    add(40, 40, 5, 5, 8, {false, 0}, p);
    // The region's operator composes it, not the page's default: a page
    // whose default operator is AND (not overridden) under a region that
    // XORs, and a region whose operator 6 names none, which leaves the page
    // as it is.
    p = Grid(40, 30, 8, 6, 0, 0, 5 * 256, 0);
    p.externalOp = 2;
    p.x = 5;
    p.y = 3;
    add(50, 40, 5, 5, 8, {false, 0}, p)->pageFlags = 0x08 | 0x04;
    p.externalOp = 6;
    add(50, 40, 5, 5, 8, {false, 0}, p)->pageFlags = 0x04;
    // MMR planes with several planes and a composed page operator: the
    // region XORs onto a page whose default pixel is 1.
    p = Grid(50, 30, 9, 6, 128, 64, 0x0580, 0x0040);
    p.mmr = true;
    p.externalOp = 2;
    p.x = 3;
    p.y = 4;
    HalftonePage* c = add(60, 40, 6, 6, 100, {true, 0}, p);
    c->pageFlags = 0x40 | 0x04;
    // An immediate lossless region (23), and an intermediate one (20)
    // refined onto the page.
    p = Grid(30, 20, 6, 4, 0, 0, 5 * 256, 0);
    add(30, 20, 5, 5, 3, {false, 0}, p)->type = 23;
    add(30, 20, 5, 5, 3, {false, 0}, p)->type = 20;
    pages.back().pageFlags = 0x02;
    return pages;
}

TEST_F(JBIG2Halftone, PagesAgreeWithTheOutsideDecoder) {
    size_t n = 0;
    for (const HalftonePage& c : Pages()) {
        Image expected, outsideExpected;
        FileWriter file = WritePage(c, &expected);
        const Image start = OutsideDefaultOne(c.ht);
        WritePage(c, &outsideExpected, c.ht.defpixel ? &start : nullptr);
        Image outside;
        ASSERT_TRUE(OutsideDecode(FileWriter(file).Finish(), &outside)) << "page " << n;
        ASSERT_TRUE(outside == outsideExpected) << "jbig2dec disagrees with the expected page " << n;
        const PageResult ours = DecodePage(file.Embedded());
        ASSERT_EQ(0, ours.code) << "page " << n;
        ASSERT_EQ(0, ours.status) << "page " << n;
        EXPECT_TRUE(ours.image == expected) << "page " << n;
        ++n;
    }
}

// Patterns wider than 128 pixels put the dictionary's first AT pixel more
// than 128 pixels to the left, which jbig2dec refuses ("out of field"):
// these pages are checked against the rendering from the definitions only.
TEST_F(JBIG2Halftone, PatternsWiderThan128) {
    for (const int32_t pw : {129, 200, 255})
        for (const int t : {0, 1, 2, 3}) {
            HalftonePage c;
            c.pageW = uint32_t(2 * pw);
            c.pageH = 7;
            c.pw = pw;
            c.ph = 3;
            c.count = 4;
            c.dict = {false, t};
            c.ht = Grid(c.pageW, 7, 3, 3, 0, 0, uint16_t(pw * 128), 0);
            c.seed = uint32_t(pw + t);
            Image expected;
            const PageResult ours = DecodePage(WritePage(c, &expected).Embedded());
            ASSERT_EQ(0, ours.code) << pw << " " << t;
            ASSERT_EQ(0, ours.status) << pw << " " << t;
            EXPECT_TRUE(ours.image == expected) << pw << " " << t;
        }
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes PageInfo(uint32_t w, uint32_t h) {
    Bytes d;
    for (uint32_t v : {w, h, 0u, 0u}) FileWriter::U32(d, v);
    d.insert(d.end(), {0, 0, 0});
    return d;
}

// The collective bitmap cut into its patterns, pattern g at x = g * HDPW,
// each with nothing set past its width.
TEST_F(JBIG2Halftone, DictionaryCutsItsPatterns) {
    const struct {
        int32_t pw, ph;
        uint32_t count;
        PatternDictParams dict;
    } cases[] = {{4, 4, 17, {false, 0}}, {4, 4, 17, {true, 0}}, {11, 3, 5, {false, 2}}, {9, 7, 40, {true, 0}}};
    for (const auto& c : cases) {
        const std::vector<Image> patterns = MakePatterns(7, c.pw, c.ph, c.count);
        const Bytes data = PatternDictData(patterns, c.dict);
        JBIG2Segment segment;
        segment.type = 16;
        segment.data = data.data();
        segment.dataLength = uint32_t(data.size());
        JBIG2DecodeStatus status = -1;
        ASSERT_EQ(0, KECatchRaise([&] { status = JBIG2DecodePatternDictionarySegment(&segment); }));
        ASSERT_EQ(0, status) << c.pw;
        const JBIG2PatternList* list = segment.patterns.get();
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(c.count, list->capacity);
        ASSERT_EQ(c.count, list->count);
        EXPECT_EQ(c.pw, list->HDPW);
        EXPECT_EQ(c.ph, list->HDPH);
        for (uint32_t g = 0; g < c.count; ++g) {
            const JBIG2Bitmap& b = *list->patterns[g];
            EXPECT_TRUE(FromBitmap(b) == patterns[g]) << c.pw << " pattern " << g;
            for (int32_t y = 0; y < b.height; ++y) {
                EXPECT_EQ(0, b.Row(y)[b.byteWidth - 1] & (0xFF >> (((c.pw - 1) & 7) + 1))) << g;
                for (uint32_t i = b.byteWidth; i < b.stride; ++i) EXPECT_EQ(0, b.Row(y)[i]) << g;
            }
        }
    }
}

// The columns of a grid row that reach into the region, against the cell
// positions computed one by one.
TEST_F(JBIG2Halftone, RowCellsMatchCellByCell) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 400; ++trial) {
        HalftoneParams p = Grid(1 + rng() % 60, 1 + rng() % 60, rng() % 40, 1 + rng() % 8,
                                int32_t(rng() % 40000) - 20000, int32_t(rng() % 40000) - 20000,
                                uint16_t(trial % 7 == 0 ? 0 : rng() % 4000), uint16_t(trial % 5 == 0 ? 0 : rng() % 4000));
        if (trial % 11 == 0) p.rx = uint16_t(0x8000 + rng() % 0x8000);
        const uint32_t pw = 1 + rng() % 12, ph = 1 + rng() % 12;
        JBIG2HalftoneHeader h;
        h.HGW = p.gw;
        h.HGH = p.gh;
        h.HGX = p.gx;
        h.HGY = p.gy;
        h.HRX = p.rx;
        h.HRY = p.ry;
        const Image skip = SkipCells(p, int32_t(pw), int32_t(ph));
        for (uint32_t mg = 0; mg < p.gh; ++mg) {
            uint32_t first = 0, end = 0;
            JBIG2HalftoneRowCells(h, mg, pw, ph, p.w, p.h, &first, &end);
            for (uint32_t ng = 0; ng < p.gw; ++ng) {
                int64_t x, y, wantX, wantY;
                JBIG2HalftoneCellPosition(h, mg, ng, &x, &y);
                CellCorner(p, mg, ng, &wantX, &wantY);
                ASSERT_EQ(wantX, x);
                ASSERT_EQ(wantY, y);
                ASSERT_EQ(skip.Get(ng, mg) == 0, ng >= first && ng < end) << "trial " << trial << " cell " << ng << "," << mg;
            }
        }
    }
}

// A dictionary among the globals serves the page's halftone region; a
// halftone region among the globals has no page and is refused.
TEST_F(JBIG2Halftone, DictionaryAmongTheGlobals) {
    const std::vector<Image> patterns = MakePatterns(11, 5, 4, 6);
    HalftoneParams p = Grid(40, 24, 9, 7, -128, 0, 5 * 256 - 40, 60);
    p.templateId = 3;
    p.skip = true;
    std::vector<uint32_t> gray = RandomGray(12, p, 6);
    const Image skip = SkipCells(p, 5, 4);
    for (size_t i = 0; i < gray.size(); ++i)
        if (skip.Get(int64_t(i % p.gw), int64_t(i / p.gw))) gray[i] = 0;
    const Bytes globals = Seg(0, 16, PatternDictData(patterns, {false, 0}), 0);
    const Bytes region = HalftoneData(p, HalftoneCoded(p, gray, 6, 5, 4));
    const Bytes page = Cat({Seg(1, 48, PageInfo(40, 24)), Seg(2, 22, region, 1, {0}), Seg(3, 49, {})});
    const Image expected = RenderHalftone(p, gray, patterns);
    Image outside;
    ASSERT_TRUE(OutsideDecodeEmbedded(globals, page, &outside));
    ASSERT_TRUE(outside == expected) << "jbig2dec disagrees with the expected page";
    const PageResult ours = DecodePage(page, globals);
    ASSERT_EQ(0, ours.code);
    ASSERT_EQ(0, ours.status);
    EXPECT_TRUE(ours.image == expected);
    // The globals decoded once serve a later page too: the dictionary keeps
    // its patterns in the list.
    JBIG2SegmentList* list = nullptr;
    uint32_t count = 0, w = 0, h = 0;
    uint8_t* block = nullptr;
    for (const uint16_t reuse : {0, 1}) {
        JBIG2DecodeStatus status = -1;
        ASSERT_EQ(0, KECatchRaise([&] {
            status = JBIG2DecodePageStatus(globals.data(), uint32_t(globals.size()), page.data(),
                                           uint32_t(page.size()), reuse, &list, &count, &block, &w, &h);
        }));
        ASSERT_EQ(0, status) << reuse;
        Image again(static_cast<int32_t>(w), static_cast<int32_t>(h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                again.Set(int32_t(x), int32_t(y), ((block[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1);
        EXPECT_TRUE(again == expected) << reuse;
        JBIG2Free(block);
        block = nullptr;
    }
    JBIG2SegmentListFree(list);

    const Bytes regionGlobal = Cat({globals, Seg(1, 22, region, 0, {0})});
    const PageResult refused = DecodePage(Cat({Seg(2, 48, PageInfo(40, 24)), Seg(3, 49, {})}), regionGlobal);
    EXPECT_EQ(0, refused.code);
    EXPECT_EQ(kJBIG2BadData, refused.status);
}

Bytes DictHeader(uint8_t flags, uint8_t pw, uint8_t ph, uint32_t graymax, size_t codedBytes) {
    Bytes d = {flags, pw, ph};
    FileWriter::U32(d, graymax);
    d.insert(d.end(), codedBytes, 0x5A);
    return d;
}

// A page: page information, a dictionary of count patterns of pw x ph, the
// halftone region (referring to the segments given), end of page.
Bytes HalftoneOnPage(const Bytes& dict, const Bytes& region, std::vector<uint8_t> refs = {1}) {
    return Cat({Seg(0, 48, PageInfo(64, 64)), Seg(1, 16, dict), Seg(2, 22, region, 1, refs), Seg(3, 49, {})});
}

// Headers, references and sizes that are refused, each before anything is
// sized by numbers the data cannot back.
TEST_F(JBIG2Halftone, RefusedDictionariesAndRegions) {
    const std::vector<Image> two = MakePatterns(2, 16, 16, 2), seventeen = MakePatterns(3, 4, 4, 17);
    const Bytes dict2 = PatternDictData(two, {}), dict17 = PatternDictData(seventeen, {});
    auto region = [](const HalftoneParams& p, const std::vector<uint32_t>& gray, uint32_t count, int32_t pw,
                     int32_t ph) { return HalftoneData(p, HalftoneCoded(p, gray, count, pw, ph)); };
    const HalftoneParams small = Grid(16, 16, 4, 4, 0, 0, 4 * 256, 0);
    const Bytes good = region(small, std::vector<uint32_t>(16, 1), 17, 4, 4);
    // One cell of gray value 20 among 17 patterns (five planes hold it).
    std::vector<uint32_t> gray20(16, 3);
    gray20[9] = 20;
    HalftoneParams noRows = small;
    noRows.gh = 0;
    // Grids that ask for more than the limits or the bytes.
    const HalftoneParams huge = Grid(64, 64, 65536, 65536, 0, 0, 256, 0);
    const HalftoneParams cellLimit = Grid(64, 64, 2049, 2048, 0, 0, 256, 0);
    const HalftoneParams fivePlanes = Grid(64, 64, 2048, 1024, 0, 0, 256, 0);
    HalftoneParams mmrRows = Grid(64, 64, 100, 1000, 0, 0, 256, 0);
    mmrRows.mmr = true;
    // Cells of 16 x 16 all on the same spot of a 16 x 16 region: 65536 of
    // them are refused as they are drawn, 2^22 before anything is decoded.
    const HalftoneParams piled = Grid(16, 16, 256, 256, 0, 0, 0, 0);
    const HalftoneParams piledHigh = Grid(16, 16, 2048, 2048, 0, 0, 0, 0);
    // MMR plane of eight white rows followed by no end-of-block code.
    HalftoneParams mmr8 = Grid(64, 64, 8, 8, 0, 0, 256, 0);
    mmr8.mmr = true;

    const struct {
        const char* name;
        Bytes page;
        JBIG2DecodeStatus status;
        KEErrorCode code;
    } cases[] = {
        {"the writer's page itself", HalftoneOnPage(dict17, good), 0, 0},
        // One pattern (GRAYMAX 0) is a dictionary: its region decodes one
        // plane and draws that pattern (see the regression files).
        {"GRAYMAX 0", HalftoneOnPage(DictHeader(0, 4, 4, 0, 20), good), 0, 0},
        {"pattern width 0", HalftoneOnPage(DictHeader(0, 0, 4, 16, 20), good), kJBIG2BadData, 0},
        {"pattern height 0", HalftoneOnPage(DictHeader(0, 4, 0, 16, 20), good), kJBIG2BadData, 0},
        {"2^16 + 1 patterns", HalftoneOnPage(DictHeader(0, 1, 1, 65536, 20), good), kJBIG2NoMemory, 0},
        {"2^32 patterns", HalftoneOnPage(DictHeader(0, 1, 1, 0xFFFFFFFF, 20), good), kJBIG2NoMemory, 0},
        {"collective bitmap beyond the bytes", HalftoneOnPage(DictHeader(0, 255, 255, 4000, 10), good),
         kJBIG2NoMemory, 0},
        {"collective bitmap beyond the limit", HalftoneOnPage(DictHeader(1, 255, 255, 5000, 10), good),
         kJBIG2NoMemory, 0},
        {"dictionary data cut short", HalftoneOnPage(Bytes(dict17.begin(), dict17.begin() + 7), good), 0,
         kJBIG2OutOfData},
        {"grid height 0", HalftoneOnPage(dict17, region(noRows, {}, 17, 4, 4)), kJBIG2BadParams, 0},
        {"no dictionary referred to", HalftoneOnPage(dict17, good, {}), kJBIG2BadParams, 0},
        // The first dictionary among several serves the region.
        {"two dictionaries referred to", HalftoneOnPage(dict17, good, {1, 1}), 0, 0},
        {"an extension segment referred to",
         Cat({Seg(0, 48, PageInfo(64, 64)), Seg(1, 62, {0, 0, 0, 0}), Seg(2, 22, good, 1, {1})}), 6, 0},
        // Drawn with the last pattern (GrayValuesBeyondThePatterns).
        {"gray value without a pattern", HalftoneOnPage(dict17, region(small, gray20, 17, 4, 4)), 0, 0},
        {"grid beyond the limit", HalftoneOnPage(dict2, HalftoneData(huge, Bytes(20, 0))), kJBIG2NoMemory, 0},
        {"grid beyond the cell limit", HalftoneOnPage(dict2, HalftoneData(cellLimit, Bytes(2000, 0))),
         kJBIG2NoMemory, 0},
        {"planes beyond the coded bytes", HalftoneOnPage(dict17, HalftoneData(fivePlanes, Bytes(4, 0))),
         kJBIG2NoMemory, 0},
        {"MMR rows beyond the coded bytes", HalftoneOnPage(dict2, HalftoneData(mmrRows, Bytes(10, 0))),
         kJBIG2NoMemory, 0},
        {"cells piled on one spot", HalftoneOnPage(dict2, region(piled, std::vector<uint32_t>(65536, 1), 2, 16, 16)),
         kJBIG2NoMemory, 0},
        {"2^22 cells piled on one spot", HalftoneOnPage(dict2, HalftoneData(piledHigh, Bytes(20, 0))),
         kJBIG2NoMemory, 0},
        // Decoded as jbig2dec decodes it (see the regression files).
        {"MMR plane without its end-of-block", HalftoneOnPage(dict2, HalftoneData(mmr8, Bytes(5, 0xFF))), 0, 0},
        {"halftone data cut short", HalftoneOnPage(dict17, Bytes(good.begin(), good.begin() + 30)), 0,
         kJBIG2OutOfData},
    };
    for (const auto& c : cases) {
        const PageResult r = DecodePage(c.page);
        EXPECT_EQ(c.code, r.code) << c.name;
        if (c.code == 0) EXPECT_EQ(c.status, r.status) << c.name;
    }
}

// A gray value for which the dictionary has no pattern draws the last
// pattern, as jbig2dec draws it (it warns); the rest of the region is drawn
// as coded.
TEST_F(JBIG2Halftone, GrayValuesBeyondThePatterns) {
    const std::vector<Image> patterns = MakePatterns(5, 4, 4, 17);
    const HalftoneParams p = Grid(32, 16, 8, 4, 0, 0, 4 * 256, 0);
    std::vector<uint32_t> gray = RandomGray(9, p, 17), drawn = gray;
    for (const size_t i : {size_t(3), size_t(17), size_t(30)}) {
        gray[i] = 17 + uint32_t(i);
        drawn[i] = 16;
    }
    const Bytes page = Cat({Seg(0, 48, PageInfo(32, 16)), Seg(1, 16, PatternDictData(patterns, {})),
                            Seg(2, 22, HalftoneData(p, HalftoneCoded(p, gray, 17, 4, 4)), 1, {1}), Seg(3, 49, {})});
    const Image expected = RenderHalftone(p, drawn, patterns);
    Image outside;
    ASSERT_TRUE(OutsideDecodeEmbedded({}, page, &outside));
    ASSERT_TRUE(outside == expected) << "jbig2dec draws other patterns";
    const PageResult ours = DecodePage(page);
    ASSERT_EQ(0, ours.code);
    ASSERT_EQ(0, ours.status);
    EXPECT_TRUE(ours.image == expected);
}

// Offsets of the segments of embedded data written with one-byte referred-to
// numbers and page associations: where each segment starts, and the end.
std::vector<size_t> SegmentStarts(const Bytes& data) {
    std::vector<size_t> starts;
    size_t at = 0;
    while (at + 11 <= data.size()) {
        starts.push_back(at);
        const size_t refs = data[at + 5] >> 5;
        const size_t lengthAt = at + 7 + refs;
        const uint32_t length = uint32_t(data[lengthAt]) << 24 | uint32_t(data[lengthAt + 1]) << 16 |
                                uint32_t(data[lengthAt + 2]) << 8 | data[lengthAt + 3];
        at = lengthAt + 4 + length;
    }
    starts.push_back(at);
    return starts;
}

// Cut and damaged pages end with an error or a page, never a sanitizer
// finding. A page cut inside a segment's data always fails; one cut inside
// a segment's header (bytes that cannot hold it) decodes without that
// segment, unless it was the page information.
TEST_F(JBIG2Halftone, CutAndDamagedPages) {
    const std::vector<HalftonePage> pages = Pages();
    std::mt19937 rng(17);
    for (const size_t which : {size_t(0), size_t(1), size_t(2), pages.size() - 3}) {
        Image expected;
        const Bytes good = WritePage(pages[which], &expected).Embedded();
        const std::vector<size_t> starts = SegmentStarts(good);
        ASSERT_EQ(good.size(), starts.back());
        for (int trial = 0; trial < 60; ++trial) {
            Bytes bad = good;
            const bool cut = trial % 2 == 0;
            if (cut) {
                bad.resize(1 + rng() % (bad.size() - 1));
            } else {
                for (int k = 0; k < 1 + trial % 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
            }
            const PageResult r = DecodePage(bad);
            if (cut && std::find(starts.begin(), starts.end(), bad.size()) == starts.end()) {
                const size_t segment = *std::prev(std::upper_bound(starts.begin(), starts.end(), bad.size()));
                const size_t headerEnd = segment + 7 + (good[segment + 5] >> 5) + 4;
                if (segment > 0 && bad.size() < headerEnd)
                    EXPECT_TRUE(r.code == 0 && r.status == 0) << "page " << which << " cut at " << bad.size();
                else
                    EXPECT_TRUE(r.code != 0 || r.status != 0) << "page " << which << " cut at " << bad.size();
            }
        }
        // The halftone segment's own data cut short, its length adjusted.
        const size_t region = starts[2], regionData = region + 12;
        for (size_t keep = 0; keep + regionData < starts[3]; keep += 1 + keep / 4) {
            Bytes bad(good.begin(), good.begin() + long(regionData + keep));
            for (int i = 0; i < 4; ++i) bad[region + 8 + size_t(i)] = uint8_t(keep >> (24 - 8 * i));
            DecodePage(bad);
        }
    }
}

}  // namespace
