// Page segmentation: the reduced bitmap, the search for large regions, their
// classification into pictures, graphics and text, halftone candidates and
// large symbols cut out of the residue, and the measures behind them.
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "jbig2/JBIG2Segmenter.h"
#include "jbig2/JBIG2SymbolExtract.h"
#include "jbig2/JBIG2SymbolStore.h"
#include "tests/LibraryFixture.h"

namespace {

class JBIG2SegmenterTest : public LibraryTest {};

struct Page {
    JBIG2EncBitmap bitmap;
    Page(uint32_t w, uint32_t h) { EXPECT_EQ(0, JBIG2EncBitmapCreate(&bitmap, w, h)); }
    void Fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int value = 1) {
        for (uint32_t r = y; r < y + h; ++r)
            for (uint32_t c = x; c < x + w; ++c) bitmap.SetPixel(c, r, value);
    }
    // Random pixels with the given share of black.
    void Dither(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t seed, double black = 0.5) {
        std::mt19937 rng(seed);
        std::bernoulli_distribution coin(black);
        for (uint32_t r = y; r < y + h; ++r)
            for (uint32_t c = x; c < x + w; ++c) bitmap.SetPixel(c, r, coin(rng));
    }
    // Horizontal lines of eleven black rows and one white, like lines of text.
    void Lines(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        for (uint32_t r = y; r < y + h; ++r)
            if ((r - y) % 12 != 11) Fill(x, r, w, 1);
    }
    // Small letters that no segmentation takes; returns how many.
    uint32_t Glyphs(uint32_t y) {
        uint32_t n = 0;
        for (uint32_t x = 8; x + 10 < bitmap.width; x += 14, ++n) {
            Fill(x, y, 7, 2);
            Fill(x + 3, y, 2, 9);
        }
        return n;
    }
};

// Pixels of b equal those of a except inside the rectangle, where b is white.
void ExpectClearedRect(const JBIG2EncBitmap& a, const JBIG2EncBitmap& b, uint32_t x0, uint32_t y0, uint32_t x1,
                       uint32_t y1) {
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            ASSERT_EQ(inside ? 0 : a.Pixel(x, y), b.Pixel(x, y)) << x << "," << y;
        }
}

struct Segmented {
    JBIG2Segmenter segmenter;
    JBIG2EncSymDict store;
    SymbolInstanceList instances;
    JBIG2DecodeStatus status;
    Segmented(const JBIG2EncBitmap* page, bool halftone) {
        segmenter.page = page;
        status = segmenter.Segment(halftone, &store, &instances);
    }
};

TEST_F(JBIG2SegmenterTest, DitheredPictureBecomesHalftoneCandidate) {
    Page page(640, 480);
    page.Dither(100, 60, 320, 240, 1);
    const uint32_t glyphs = page.Glyphs(400);
    Segmented run(&page.bitmap, true);
    ASSERT_EQ(0, run.status);
    ASSERT_EQ(1u, run.segmenter.candidateCount);
    const JBIG2HalftoneCandidate& c = run.segmenter.candidates[0];
    EXPECT_EQ(60u, c.top);
    EXPECT_EQ(100u, c.left);
    // The cell rectangle reaches one pixel past the picture on each side.
    ASSERT_EQ(321u, c.bitmap->width);
    ASSERT_EQ(241u, c.bitmap->height);
    for (uint32_t y = 0; y < c.bitmap->height; ++y)
        for (uint32_t x = 0; x < c.bitmap->width; ++x)
            ASSERT_EQ(page.bitmap.Pixel(100 + x, 60 + y), c.bitmap->Pixel(x, y)) << x << "," << y;
    ExpectClearedRect(page.bitmap, run.segmenter.residue, 100, 60, 420, 300);
    EXPECT_EQ(0u, run.store.count);
    EXPECT_EQ(0u, run.instances.count);

    // The residue still holds the letters, which extraction takes.
    JBIG2PageAnalysis analysis;
    JBIG2EncSymDict store;
    ASSERT_EQ(0, JBIG2AnalysePage(&analysis, &page.bitmap, &store, JBIG2MatchParams::ForQuality(6), true));
    EXPECT_EQ(1u, analysis.segmenter.candidateCount);
    EXPECT_EQ(1u, store.count);
    EXPECT_EQ(glyphs, analysis.instances.count);
}

TEST_F(JBIG2SegmenterTest, LargeRegionsBecomeSymbolsOrCandidates) {
    struct Case {
        const char* name;
        void (*draw)(Page*);
        bool halftone;
        uint32_t symbols, candidates;
        uint32_t left, top, width, height;  // the large symbol or candidate
        bool residueKeeps;                  // the region stays in the residue
    };
    const Case cases[] = {
        {"dithered, halftone off", [](Page* p) { p->Dither(100, 60, 320, 240, 2); }, false, 1, 0, 100, 60, 321, 241,
         false},
        {"solid, halftone off", [](Page* p) { p->Fill(40, 40, 240, 160); }, false, 1, 0, 40, 40, 241, 161, false},
        {"solid, halftone on", [](Page* p) { p->Fill(40, 40, 240, 160); }, true, 1, 0, 40, 40, 241, 161, false},
        // Less than 70 % of the cells black: a graphic even with halftones on.
        {"frame, halftone on",
         [](Page* p) {
             p->Fill(40, 40, 300, 200);
             p->Fill(48, 48, 284, 184, 0);
         },
         true, 1, 0, 40, 40, 301, 201, false},
        {"text lines, halftone on", [](Page* p) { p->Lines(40, 40, 320, 240); }, true, 0, 0, 0, 0, 0, 0, true},
        {"text lines, halftone off", [](Page* p) { p->Lines(40, 40, 320, 240); }, false, 1, 0, 40, 40, 321, 241,
         false},
        {"dithered at the page's corner", [](Page* p) { p->Dither(436, 316, 204, 164, 3); }, true, 0, 1, 436, 316,
         204, 164, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page(640, 480);
        c.draw(&page);
        Segmented run(&page.bitmap, c.halftone);
        ASSERT_EQ(0, run.status);
        ASSERT_EQ(c.symbols, run.store.count);
        ASSERT_EQ(c.symbols, run.instances.count);
        ASSERT_EQ(c.candidates, run.segmenter.candidateCount);
        if (c.residueKeeps) {
            ExpectClearedRect(page.bitmap, run.segmenter.residue, 0, 0, 0, 0);
            continue;
        }
        if (c.symbols) {
            const SymbolNode* node = run.store.items[0];
            EXPECT_EQ(0, node->matching);
            EXPECT_EQ(c.width, node->symbol->width);
            EXPECT_EQ(c.height, node->symbol->height);
            EXPECT_EQ(int32_t(c.left), run.instances.items[0].left);
            EXPECT_EQ(int32_t(c.top), run.instances.items[0].top);
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t x = 0; x < c.width; ++x)
                    ASSERT_EQ(page.bitmap.Pixel(c.left + x, c.top + y), node->symbol->Row(y)[x]) << x << "," << y;
            // The whole region leaves the residue.
            EXPECT_TRUE(JBIG2EncBitmapAllWhite(&run.segmenter.residue));
        } else {
            const JBIG2HalftoneCandidate& h = run.segmenter.candidates[0];
            EXPECT_EQ(c.left, h.left);
            EXPECT_EQ(c.top, h.top);
            EXPECT_EQ(c.width, h.bitmap->width);
            EXPECT_EQ(c.height, h.bitmap->height);
            // At the page's edge the last row and column are not taken: they
            // stay in the residue.
            ExpectClearedRect(page.bitmap, run.segmenter.residue, c.left, c.top, 639, 479);
        }
    }
}

TEST_F(JBIG2SegmenterTest, OnlyRegionsOfTwentySixByFiftyOneCellsAreLarge) {
    const struct {
        uint32_t top, height, left, width;
        bool large;
    } cases[] = {
        {0, 96, 0, 300, false},  {0, 97, 0, 300, false}, {2, 97, 0, 300, false}, {3, 97, 0, 300, false},
        {0, 100, 0, 300, false}, {3, 101, 0, 300, true}, {0, 104, 0, 300, true}, {0, 104, 0, 200, false},
        {0, 104, 0, 204, true},  {0, 104, 3, 201, true}, {0, 104, 1, 199, false},
    };
    for (const auto& c : cases) {
        Page page(400, 200);
        page.Fill(c.left, c.top, c.width, c.height);
        Segmented run(&page.bitmap, false);
        ASSERT_EQ(0, run.status);
        EXPECT_EQ(c.large ? 1u : 0u, run.store.count) << c.top << "+" << c.height << " " << c.left << "+" << c.width;
    }
}

TEST_F(JBIG2SegmenterTest, TwoPicturesTwoCandidatesInOrder) {
    Page page(800, 700);
    page.Dither(400, 40, 240, 120, 4);
    page.Dither(40, 400, 320, 200, 5);
    Segmented run(&page.bitmap, true);
    ASSERT_EQ(0, run.status);
    ASSERT_EQ(2u, run.segmenter.candidateCount);
    EXPECT_EQ(40u, run.segmenter.candidates[0].top);
    EXPECT_EQ(400u, run.segmenter.candidates[0].left);
    EXPECT_EQ(400u, run.segmenter.candidates[1].top);
    EXPECT_EQ(40u, run.segmenter.candidates[1].left);
    EXPECT_TRUE(JBIG2EncBitmapAllWhite(&run.segmenter.residue));
}

TEST_F(JBIG2SegmenterTest, Measures) {
    Page page(60, 60);
    page.Fill(0, 0, 10, 10);
    page.Dither(20, 0, 20, 20, 6);
    for (uint32_t y = 40; y < 60; ++y)
        for (uint32_t x = 0; x < 20; ++x) page.bitmap.SetPixel(x, y, (x + y) & 1);
    const struct {
        uint32_t r0, r1, c0, c1;
        double density;
    } densities[] = {
        {0, 9, 0, 9, 0.1},                   // solid: one change per row and column
        {0, 19, 0, 9, 0.075},                // white rows below: one more change per column
        {40, 59, 0, 19, 0.975},              // a checkerboard changes at every pixel
        {0, 0, 0, 59, 0.0},                  // one row: nothing to measure
        {50, 59, 40, 59, 0.0},               // all white
    };
    for (const auto& d : densities) {
        double x = -1;
        EXPECT_EQ(0, JBIG2TransitionDensity(&page.bitmap, d.r0, d.r1, d.c0, d.c1, &x));
        EXPECT_NEAR(d.density, x, 1e-9) << d.r0 << ".." << d.r1 << " x " << d.c0 << ".." << d.c1;
    }
    double x = 0;
    EXPECT_EQ(kJBIG2BadParams, JBIG2TransitionDensity(nullptr, 0, 1, 0, 1, &x));

    // The square search: a 25 x 25 black square needs 26 rows and columns of
    // rectangle to be seen; a 24 x 24 square is never enough.
    Page solid(100, 100);
    solid.Fill(10, 10, 25, 25);
    solid.Fill(60, 60, 24, 24);
    JBIG2Segmenter s;
    s.page = &solid.bitmap;
    const struct {
        uint32_t r0, r1, c0, c1;
        bool found;
    } squares[] = {
        {0, 99, 0, 99, true}, {10, 35, 10, 35, true}, {10, 34, 10, 35, false},
        {50, 99, 50, 99, false}, {0, 20, 0, 99, false}, {0, 99, 0, 30, false},
    };
    for (const auto& q : squares)
        EXPECT_EQ(q.found, s.HasSolidBlock(q.r0, q.r1, q.c0, q.c1)) << q.r0 << ".." << q.r1 << " x " << q.c0;

    // Diagonal runs: horizontal stripes have none, diagonal lines many.
    Page diag(64, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) diag.bitmap.SetPixel(x, y, y < 32 ? y % 2 == 0 : (x - y) % 4 == 0);
    s.page = &diag.bitmap;
    bool low = false;
    EXPECT_EQ(0, s.DiagonalTest(0, 31, 0, 63, &low));
    EXPECT_TRUE(low);
    EXPECT_EQ(0, s.DiagonalTest(32, 63, 0, 63, &low));
    EXPECT_FALSE(low);
}

TEST_F(JBIG2SegmenterTest, MissingPiecesAndTinyPages) {
    JBIG2EncSymDict store;
    SymbolInstanceList instances;
    JBIG2Segmenter none;
    EXPECT_EQ(kJBIG2NoPage, none.Segment(true, &store, &instances));
    Page page(1, 1);
    page.Fill(0, 0, 1, 1);
    JBIG2Segmenter s;
    s.page = &page.bitmap;
    EXPECT_EQ(kJBIG2BadParams, s.Segment(true, nullptr, &instances));
    EXPECT_EQ(kJBIG2BadParams, s.Segment(true, &store, nullptr));
    for (uint32_t side : {0u, 1u, 5u}) {
        Page p(side, side);
        p.Fill(0, 0, side, side);
        Segmented run(&p.bitmap, true);
        EXPECT_EQ(0, run.status) << side;
        EXPECT_EQ(0u, run.segmenter.candidateCount);
        EXPECT_EQ(0u, run.store.count);
        EXPECT_EQ((side + 3) / 4, run.segmenter.reduced.width);
        // A whole page analysis of it: the block is one symbol.
        JBIG2PageAnalysis analysis;
        JBIG2EncSymDict st;
        EXPECT_EQ(0, JBIG2AnalysePage(&analysis, &p.bitmap, &st, JBIG2MatchParams::ForQuality(5), true));
        EXPECT_EQ(side ? 1u : 0u, analysis.instances.count);
    }
    JBIG2PageAnalysis analysis;
    EXPECT_EQ(kJBIG2NoPage, JBIG2AnalysePage(&analysis, nullptr, &store, JBIG2MatchParams::ForQuality(5), true));
    EXPECT_EQ(kJBIG2BadParams, JBIG2AnalysePage(&analysis, &page.bitmap, nullptr, JBIG2MatchParams::ForQuality(5), true));
}

TEST_F(JBIG2SegmenterTest, OverlappingRegionsAreBounded) {
    // Nested frames: each is a large region whose rectangle covers most of
    // the page. Their rectangles together pass the bound on a page's large
    // regions, and the page fails instead of asking for them all.
    Page page(1600, 1200);
    for (uint32_t k = 0; 8 * k + 104 < 1200; ++k) {
        const uint32_t inset = 8 * k;
        page.Fill(inset, inset, 1600 - 2 * inset, 4);
        page.Fill(inset, 1200 - inset - 4, 1600 - 2 * inset, 4);
        page.Fill(inset, inset, 4, 1200 - 2 * inset);
        page.Fill(1600 - inset - 4, inset, 4, 1200 - 2 * inset);
    }
    for (bool halftone : {false, true}) {
        Segmented run(&page.bitmap, halftone);
        EXPECT_EQ(kJBIG2NoMemory, run.status);
        EXPECT_LT(run.store.count, 40u);
    }
    // A few nested frames stay well inside the bound.
    Page few(1600, 1200);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t inset = 8 * k;
        few.Fill(inset, inset, 1600 - 2 * inset, 4);
        few.Fill(inset, 1200 - inset - 4, 1600 - 2 * inset, 4);
        few.Fill(inset, inset, 4, 1200 - 2 * inset);
        few.Fill(1600 - inset - 4, inset, 4, 1200 - 2 * inset);
    }
    Segmented run(&few.bitmap, false);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(4u, run.store.count);
}

TEST_F(JBIG2SegmenterTest, CorpusPhotoIsTakenOut) {
    const char* root = std::getenv("SORVIK_CORPUS");
    const std::string path = std::string(root ? root : "/work/shared/corpus") + "/img/pbm/dithered-photo.pbm";
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(in >> magic >> w >> h);
    in.get();
    JBIG2EncBitmap page;
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&page, w, h));
    in.read(reinterpret_cast<char*>(page.data), std::streamsize(uint64_t(page.stride) * h));
    ASSERT_TRUE(in);
    JBIG2EncBitmapSetTailBits(&page, 0);
    for (bool halftone : {true, false}) {
        Segmented run(&page, halftone);
        ASSERT_EQ(0, run.status);
        // Whatever was taken out, every black pixel is in exactly one of the
        // residue, a large symbol and a halftone candidate.
        std::vector<uint8_t> owners(size_t(w) * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) owners[size_t(y) * w + x] += uint8_t(run.segmenter.residue.Pixel(x, y));
        for (uint32_t i = 0; i < run.instances.count; ++i) {
            const SymbolBitmap* s = run.store.items[run.instances.items[i].symbol]->symbol;
            for (uint32_t y = 0; y < s->height; ++y)
                for (uint32_t x = 0; x < s->width; ++x)
                    if (s->Row(y)[x] == kJBIG2CellBlack)
                        ++owners[size_t(run.instances.items[i].top + y) * w + run.instances.items[i].left + x];
        }
        for (uint32_t i = 0; i < run.segmenter.candidateCount; ++i) {
            const JBIG2HalftoneCandidate& c = run.segmenter.candidates[i];
            for (uint32_t y = 0; y < c.bitmap->height; ++y)
                for (uint32_t x = 0; x < c.bitmap->width; ++x)
                    owners[size_t(c.top + y) * w + c.left + x] += uint8_t(c.bitmap->Pixel(x, y));
        }
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(page.Pixel(x, y), owners[size_t(y) * w + x]) << x << "," << y;
        // The photograph is one large region: a halftone candidate, or with
        // halftones off a symbol used once.
        EXPECT_EQ(halftone ? 1u : 0u, run.segmenter.candidateCount);
        EXPECT_EQ(halftone ? 0u : 1u, run.store.count);
    }
}

}  // namespace
