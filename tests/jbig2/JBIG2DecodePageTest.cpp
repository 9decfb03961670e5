// Whole pages: segments parsed, references resolved, generic, refinement
// and MMR regions composed into the page and handed out inverted and packed.
// Pages written here are checked with jbig2dec first; the corpus's embedded
// streams are checked against their reference images.
#include <chrono>
#include <ctime>
#include <fstream>

#include "jbig2/JBIG2DecodePage.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestImages.h"
#include "tests/jbig2/JBIG2TestPages.h"

namespace {

using namespace jbig2test;

class JBIG2Page : public LibraryTest {};

// A page of three regions, checked by jbig2dec: an arithmetic generic
// region, an MMR region composed with XOR (all-white rows, one V0 code each),
// and a refinement of the whole page.
TEST_F(JBIG2Page, RegionsComposeLikeTheOutsideDecoder) {
    const int32_t W = 120, H = 90;
    const Image a = RandomImage(1, 70, 50, 0.03);
    const GenericParams gp = Nominal(1, true);
    FileWriter file;
    file.Page(uint32_t(W), uint32_t(H), 0x02 | 0x40);  // refinements, operator overridden
    file.Generic(a, gp, 5, 7, EncodeGeneric(a, gp));
    Bytes v0((40 + 7) / 8, 0xFF);
    FileWriter::U32(v0, 0);  // padding after the codes
    Bytes mmr = FileWriter::RegionInfo(60, 40, 50, 30, 2);
    mmr.push_back(1);  // MMR
    mmr.insert(mmr.end(), v0.begin(), v0.end());
    file.Segment(38, {}, mmr);
    Image page(W, H);
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < a.w; ++x) page.Set(x + 5, y + 7, a.Get(x, y));
    const int32_t rx = 0, ry = 0, rw = W, rh = H;
    Image ref(rw, rh), refined(rw, rh);
    for (int32_t y = 0; y < rh; ++y)
        for (int32_t x = 0; x < rw; ++x) {
            ref.Set(x, y, page.Get(rx + x, ry + y));
            refined.Set(x, y, ref.Get(x, y) ^ ((x * 3 + y) % 7 == 0 ? 1 : 0));
        }
    RefineParams rp;
    rp.tpgron = true;
    file.Refinement(refined, rp, uint32_t(rx), uint32_t(ry), EncodeRefinement(refined, ref, rp), {});
    for (int32_t y = 0; y < rh; ++y)
        for (int32_t x = 0; x < rw; ++x) page.Set(rx + x, ry + y, refined.Get(x, y));

    FileWriter copy = file;
    Image outside;
    ASSERT_TRUE(OutsideDecode(copy.Finish(), &outside));
    ASSERT_TRUE(outside == page) << "jbig2dec disagrees with the expected page";
    const PageResult ours = DecodePage(file.Embedded());
    ASSERT_EQ(0, ours.code);
    ASSERT_EQ(0, ours.status);
    EXPECT_TRUE(ours.image == page);
}

// A refinement of the page area that reaches past the page's edges refines
// what lies inside, with 0 for the pixels outside, and keeps the rest of
// the page.
TEST_F(JBIG2Page, OverhangingRefinementIsClipped) {
    const int32_t W = 50, H = 30;
    const Image a = RandomImage(8, W, H, 0.05);
    const GenericParams gp = Nominal(0);
    const struct {
        int32_t x, y;
    } places[] = {{30, 10}, {-10, -5}, {40, 25}};
    for (const auto& at : places) {
        FileWriter file;
        file.Page(uint32_t(W), uint32_t(H), 0x02);
        file.Generic(a, gp, 0, 0, EncodeGeneric(a, gp));
        const int32_t rw = 30, rh = 12;
        Image ref(rw, rh), refined(rw, rh);
        for (int32_t y = 0; y < rh; ++y)
            for (int32_t x = 0; x < rw; ++x) {
                ref.Set(x, y, a.Get(at.x + x, at.y + y));
                refined.Set(x, y, ref.Get(x, y) ^ ((x + y) % 5 == 0 ? 1 : 0));
            }
        RefineParams rp;
        file.Refinement(refined, rp, uint32_t(at.x), uint32_t(at.y), EncodeRefinement(refined, ref, rp), {});
        Image page = a;
        for (int32_t y = 0; y < rh; ++y)
            for (int32_t x = 0; x < rw; ++x)
                if (at.x + x >= 0 && at.y + y >= 0 && at.x + x < W && at.y + y < H)
                    page.Set(at.x + x, at.y + y, refined.Get(x, y));
        const PageResult r = DecodePage(file.Embedded());
        const bool negative = at.x < 0 || at.y < 0;
        EXPECT_EQ(negative ? kJBIG2Malformed : 0, r.code) << at.x << "," << at.y;
        if (!negative) {
            ASSERT_EQ(0, r.status);
            EXPECT_TRUE(r.image == page) << at.x << "," << at.y;
        }
    }
}

std::string CorpusPath(const std::string& relative) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/" + relative;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(JBIG2Page, CorpusStreams) {
    for (const char* stem : {"odd-1001x77", "text-page-200dpi"}) {
        const Bytes data = ReadFile(CorpusPath(std::string("img/jbig2/") + stem + ".generic.embedded"));
        Image reference;
        ASSERT_TRUE(ReadPbm(CorpusPath(std::string("img/pbm/") + stem + ".pbm"), &reference));
        const PageResult r = DecodePage(data);
        ASSERT_EQ(0, r.code) << stem;
        ASSERT_EQ(0, r.status) << stem;
        EXPECT_TRUE(r.image == reference) << stem;
    }
    // A complete file ends with an end-of-file segment, which belongs to no
    // page: refused as page data.
    EXPECT_EQ(kJBIG2BadData, DecodePage(ReadFile(CorpusPath("img/jbig2/odd-1001x77.generic.jb2"))).status);
    // A text region over a dictionary of the globals.
    const PageResult text =
        DecodePage(ReadFile(CorpusPath("img/jbig2/twopage.0000")), ReadFile(CorpusPath("img/jbig2/twopage.sym")));
    EXPECT_EQ(0, text.code);
    EXPECT_EQ(0, text.status);
}

Bytes PageInfo(uint32_t w, uint32_t h, uint8_t flags = 0, uint16_t striping = 0) {
    Bytes d;
    FileWriter::U32(d, w);
    FileWriter::U32(d, h);
    FileWriter::U32(d, 0);
    FileWriter::U32(d, 0);
    d.push_back(flags);
    d.push_back(uint8_t(striping >> 8));
    d.push_back(uint8_t(striping));
    return d;
}

Bytes ToEnd() { return {0x0D, 0x0A, 'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm', 0x0D}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(JBIG2Page, PageStructure) {
    const Bytes stripe99 = {0, 0, 0, 99}, stripe199 = {0, 0, 0, 199};
    const struct {
        const char* name;
        Bytes page;
        JBIG2DecodeStatus status;
        int32_t w, h;
    } cases[] = {
        {"blank page", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 49, {})}), 0, 10, 2},
        {"endstream after the data", Cat({Seg(0, 48, PageInfo(10, 2)), ToEnd()}), 0, 10, 2},
        // Bytes after the last segment that cannot hold a segment header are
        // left out, as jbig2dec leaves them: a line end, a cut "endstream",
        // ten bytes, a header cut before its data length ends. A whole header
        // whose data is cut short is refused (below).
        {"line end after the data", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 49, {}), Bytes{0x0D, 0x0A}}), 0, 10, 2},
        {"cut endstream", Cat({Seg(0, 48, PageInfo(10, 2)), Bytes{0x0D, 0x0A, 'e', 'n', 'd'}}), 0, 10, 2},
        {"ten bytes after the data", Cat({Seg(0, 48, PageInfo(10, 2)), Bytes(10, 0xFF)}), 0, 10, 2},
        {"header cut short", Cat({Seg(0, 48, PageInfo(10, 2)), Bytes{0, 0, 0, 1, 49, 0x20, 0, 1, 0, 0, 0}}), 0, 10, 2},
        // A page of unknown height is as tall as its maximum stripe size
        // until a region reaches below that; ends of stripe do not size it
        // (jbig2dec gives these pages the same heights).
        {"striped, unknown height", Cat({Seg(0, 48, PageInfo(16, 0xFFFFFFFF, 0, 0x8000 | 100)), Seg(1, 50, stripe99),
                                         Seg(2, 50, stripe199), Seg(3, 49, {})}), 0, 16, 100},
        {"striped, unknown height, no end of stripe",
         Cat({Seg(0, 48, PageInfo(16, 0xFFFFFFFF, 0, 0x8000 | 30)), Seg(1, 49, {})}), 0, 16, 30},
        {"unknown height, stripes of 0 rows", Cat({Seg(0, 48, PageInfo(16, 0xFFFFFFFF, 0, 0x8000)), Seg(1, 50, stripe99)}),
         13, 0, 0},
        {"unknown height, not striped", Cat({Seg(0, 48, PageInfo(16, 0xFFFFFFFF)), Seg(1, 50, stripe99)}), 12, 0, 0},
        {"two page informations", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 48, PageInfo(10, 2))}), 10, 0, 0},
        {"no page information", Cat({Seg(0, 49, {}), Seg(1, 49, {})}), 10, 0, 0},
        {"page association 0", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 51, {}, 0)}), 15, 0, 0},
        {"page association 2", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 49, {}, 2)}), 10, 0, 0},
        {"unknown type", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 33, {})}), 3, 0, 0},
        {"referred segment missing", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 49, {}, 1, {7})}), 5, 0, 0},
        {"referred count 5", Cat({Seg(0, 48, PageInfo(10, 2)), Bytes{0, 0, 0, 1, 49, 0xA0, 1, 0, 0, 0, 0}}), 7, 0, 0},
        {"undeclared length on another type", Cat({Seg(0, 48, PageInfo(10, 2)), Bytes{0, 0, 0, 1, 49, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}}), 8, 0, 0},
        {"undeclared length on an intermediate region", Cat({Seg(0, 48, PageInfo(10, 2)), Bytes{0, 0, 0, 1, 36, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}}), 8, 0, 0},
        {"data length past the end", Cat({Seg(0, 48, PageInfo(10, 2)), Bytes{0, 0, 0, 1, 49, 0, 1, 0, 0, 0, 9}}), 10, 0, 0},
        {"huge page", Cat({Seg(0, 48, PageInfo(0x7FFFFFFF, 0x7FFFFFFF))}), 3, 0, 0},
        {"empty symbol dictionary", Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 0, Bytes(20, 0))}), 0, 10, 2},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const PageResult r = DecodePage(c.page);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.name;
        EXPECT_EQ(0, r.code) << c.name;
        EXPECT_EQ(c.status, r.status) << c.name;
        if (c.status == 0) {
            EXPECT_TRUE(r.image == Image(c.w, c.h)) << c.name;
        }
    }
    // The packed output: 0 for a set pixel, one spare byte.
    JBIG2SegmentList* globals = nullptr;
    uint32_t count = 0, w = 0, h = 0;
    uint8_t* block = nullptr;
    const Bytes blank = Cat({Seg(0, 48, PageInfo(10, 2)), Seg(1, 49, {})});
    ASSERT_EQ(0, JBIG2DecodePage(nullptr, 0, blank.data(), uint32_t(blank.size()), 0, &globals, &count, &block, &w, &h));
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF}), Bytes(block, block + 4));
    JBIG2Free(block);
    JBIG2SegmentListFree(globals);
    EXPECT_EQ(-1, JBIG2DecodePage(nullptr, 0, blank.data(), 9, 0, &globals, &count, &block, &w, &h));
}

// A region whose data ends before its last row (the header says 40 rows, 30
// are coded): the rows left are decoded on from the 1-bits fed past the
// data, to the page jbig2dec makes. No more than 2^24 pixels are decoded so,
// so that two bytes under a large header cannot cost 2^28 decisions.
TEST_F(JBIG2Page, RegionDataEndingEarly) {
    const Image img = RandomImage(8, 64, 40, 0.05);
    Image top(64, 30);
    std::copy(img.px.begin(), img.px.begin() + 64 * 30, top.px.begin());
    const GenericParams gp = Nominal(1, true);
    auto region = [&](uint32_t w, uint32_t h, const Bytes& coded) {
        Bytes d = FileWriter::RegionInfo(w, h, 0, 0);
        d.push_back(uint8_t(1 << 1 | 8));
        d.push_back(uint8_t(gp.atX[0]));
        d.push_back(uint8_t(gp.atY[0]));
        d.insert(d.end(), coded.begin(), coded.end());
        return Cat({Seg(0, 48, PageInfo(w, h)), Seg(1, 39, d), Seg(2, 49, {})});
    };
    const Bytes page = region(64, 40, EncodeGeneric(top, gp));
    Image outside;
    ASSERT_TRUE(OutsideDecodeEmbedded({}, page, &outside));
    const PageResult r = DecodePage(page);
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(0, r.status);
    EXPECT_TRUE(r.image == outside);
    EXPECT_TRUE(std::equal(top.px.begin(), top.px.end(), r.image.px.begin()));

    EXPECT_EQ(kJBIG2OutOfData, DecodePage(region(4096, 4200, {0, 0}), {}, nullptr, false).code);
}

// A striped page of unknown height coded a stripe of four rows at a time:
// each region grows the page below its last row (rows of the default pixel,
// here 1, the regions XORed onto them), to the page jbig2dec makes.
TEST_F(JBIG2Page, StripedPageGrowsStripeByStripe) {
    const int32_t W = 37, stripes = 150;
    const GenericParams gp = Nominal(3);
    Bytes page = Seg(0, 48, PageInfo(W, 0xFFFFFFFF, 0x04, 0x8000 | 4));
    Image expected(W, 4 * stripes);
    uint32_t number = 1;
    for (int32_t k = 0; k < stripes; ++k) {
        const Image stripe = RandomImage(uint32_t(100 + k), W, 4, 0.1);
        Bytes d = FileWriter::RegionInfo(uint32_t(W), 4, 0, uint32_t(4 * k), 2);
        d.push_back(uint8_t(3 << 1));
        d.push_back(uint8_t(gp.atX[0]));
        d.push_back(uint8_t(gp.atY[0]));
        const Bytes coded = EncodeGeneric(stripe, gp);
        d.insert(d.end(), coded.begin(), coded.end());
        page = Cat({page, Seg(number++, 39, d)});
        Bytes endRow;
        FileWriter::U32(endRow, uint32_t(4 * k + 3));
        page = Cat({page, Seg(number++, 50, endRow)});
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < W; ++x) expected.Set(x, 4 * k + y, 1 - stripe.Get(x, y));
    }
    Image outside;
    ASSERT_TRUE(OutsideDecodeEmbedded({}, page, &outside));
    ASSERT_TRUE(outside == expected) << "jbig2dec makes another page";
    const PageResult r = DecodePage(page);
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(0, r.status);
    EXPECT_TRUE(r.image == expected);
}

// A refinement uses up the intermediate region it refines: a second
// refinement of the same region is refused, not run on freed pixels.
TEST_F(JBIG2Page, IntermediateRegionRefinedTwice) {
    const Image img = RandomImage(4, 30, 20, 0.05);
    const GenericParams gp = Nominal(0);
    RefineParams rp;
    const Bytes refCoded = EncodeRefinement(img, img, rp);
    FileWriter once;
    once.Page(30, 20, 0x22);
    const uint32_t region = once.Generic(img, gp, 0, 0, EncodeGeneric(img, gp), 36);
    once.Refinement(img, rp, 0, 0, refCoded, {region});
    FileWriter twice = once;
    PageResult r = DecodePage(once.Embedded());
    ASSERT_EQ(0, r.status);
    EXPECT_TRUE(r.image == img);
    twice.Refinement(img, rp, 0, 0, refCoded, {region});
    r = DecodePage(twice.Embedded());
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(kJBIG2BadData, r.status);
}

TEST_F(JBIG2Page, GlobalSegments) {
    // A long chain of references among the globals is walked without
    // recursion; the page's region refers to its last link.
    Bytes globals;
    const uint32_t n = 20000;
    for (uint32_t i = 0; i < n; ++i) {
        FileWriter::U32(globals, i);
        globals.push_back(62);
        if (i == 0) {
            globals.push_back(0);
        } else {
            globals.push_back(1 << 5);
            const uint32_t prev = i - 1;
            if (i > 65536) FileWriter::U32(globals, prev);
            else if (i > 256) { globals.push_back(uint8_t(prev >> 8)); globals.push_back(uint8_t(prev)); }
            else globals.push_back(uint8_t(prev));
        }
        globals.push_back(0);
        FileWriter::U32(globals, 4);
        FileWriter::U32(globals, 0x20000000);  // extension type, nothing to do
    }
    const Image img = RandomImage(6, 16, 8, 0.1);
    const GenericParams gp = Nominal(2);
    Bytes region = FileWriter::RegionInfo(16, 8, 0, 0);
    region.push_back(uint8_t(2 << 1));
    region.push_back(2);
    region.push_back(uint8_t(-1));
    const Bytes coded = EncodeGeneric(img, gp);
    region.insert(region.end(), coded.begin(), coded.end());
    Bytes page = Seg(n, 48, PageInfo(16, 8));
    FileWriter::U32(page, n + 1);
    page.push_back(38);
    page.push_back(1 << 5);
    page.push_back(uint8_t((n - 1) >> 8));
    page.push_back(uint8_t(n - 1));
    page.push_back(1);
    FileWriter::U32(page, uint32_t(region.size()));
    page.insert(page.end(), region.begin(), region.end());
    const PageResult r = DecodePage(page, globals);
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(0, r.status);
    EXPECT_TRUE(r.image == img);
    // A line end after the last global segment is left out.
    const PageResult lineEnd = DecodePage(page, Cat({globals, Bytes{0x0D, 0x0A}}));
    EXPECT_EQ(0, lineEnd.status);
    EXPECT_TRUE(lineEnd.image == img);

    // A region among the globals has no page: refused.
    const Bytes regionGlobal = Seg(0, 38, region, 0);
    EXPECT_EQ(kJBIG2BadData, DecodePage(Seg(1, 48, PageInfo(16, 8)), regionGlobal).status);
    // A global segment associated with a page is refused.
    EXPECT_EQ(kJBIG2BadData, DecodePage(Seg(1, 48, PageInfo(16, 8)), Seg(0, 62, {0, 0, 0, 0}, 1)).status);
}

// Cut and damaged pages end with a status or a raise, quickly.
TEST_F(JBIG2Page, CutAndDamagedPages) {
    const Bytes good = ReadFile(CorpusPath("img/jbig2/odd-1001x77.generic.embedded"));
    ASSERT_FALSE(good.empty());
    std::mt19937 rng(21);
    for (int trial = 0; trial < 80; ++trial) {
        Bytes bad = good;
        if (trial % 2)
            bad.resize(rng() % bad.size());
        else
            for (int k = 0; k < 2; ++k) bad[rng() % std::min<size_t>(bad.size(), trial < 40 ? 60 : bad.size())] ^= uint8_t(1u << (rng() % 8));
        // Processor time, which other work on a busy machine does not inflate.
        // Alone each trial takes well under half a second under the
        // sanitizers; late in a long test process their allocator makes the
        // widest damaged pages several times slower, hence the margin.
        const std::clock_t start = std::clock();
        DecodePage(bad, {}, nullptr, false);
        EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 2.0) << "trial " << trial;
    }
    // A long-form referred-to count of 2^28 in a few bytes: a header the
    // bytes cannot hold, left out before anything is sized by it; the page
    // before it decodes.
    const Bytes longForm = Cat({Seg(0, 48, PageInfo(10, 2)), Bytes{0, 0, 0, 1, 49, 0xEF, 0xFF, 0xFF, 0xFF, 0, 0}});
    const auto start = std::chrono::steady_clock::now();
    const PageResult r = DecodePage(longForm);
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(r.image == Image(10, 2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
