// Symbol extraction and matching: connected components with their boxes,
// hole counts, the tolerances of each quality, matching and voting in the
// symbol store, the order of new symbols, and real pages cut into symbols
// whose instances account for every pixel.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jbig2/JBIG2SymbolExtract.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

class JBIG2SymbolMatch : public LibraryTest {};

using Art = std::vector<std::string>;

// Only '#' cells are written, so drawings overlay what the image already holds. The position is
// given as column, then row, while the box lists below put the row first.
void Draw(Image* img, const Art& art, int32_t x, int32_t y) {
    for (size_t r = 0; r < art.size(); ++r)
        for (size_t c = 0; c < art[r].size(); ++c)
            if (art[r][c] == '#') img->Set(x + int32_t(c), y + int32_t(r), 1);
}

void FillRect(Image* img, int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int32_t r = y; r < y + h; ++r)
        for (int32_t c = x; c < x + w; ++c) img->Set(c, r, 1);
}

// The function returns void because ASSERT_EQ can only be used there; a failed create leaves this
// helper but not the calling test. Only black pixels are set, so the result depends on a newly
// created bitmap being white.
void ToEnc(const Image& img, JBIG2EncBitmap* b) {
    ASSERT_EQ(0, JBIG2EncBitmapCreate(b, uint32_t(img.w), uint32_t(img.h)));
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (img.Get(x, y)) b->SetPixel(uint32_t(x), uint32_t(y), 1);
}

// Reads a binary PBM of the corpus into a packed bitmap.
bool ReadPbm(const std::string& path, JBIG2EncBitmap* b) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0;
    // Formatted reads skip the white space between the three header fields. A header with a
    // comment line between them would fail to parse as a number and give false.
    if (!(in >> magic >> w >> h) || magic != "P4") return false;
    // Reading the height stops at the single white space byte that ends the header. It has to be
    // consumed here, or every row would be shifted by one byte.
    in.get();
    if (JBIG2EncBitmapCreate(b, w, h) != 0) return false;
    // All rows are read in one call, which works because a PBM row is padded to whole bytes and
    // the stride is expected to be that same length. A 1001 pixel row takes 126 bytes. The product
    // is formed in 64 bits so that a large page can't overflow it.
    in.read(reinterpret_cast<char*>(b->data), std::streamsize(uint64_t(b->stride) * h));
    // The padding bits at the end of a PBM row may hold anything. They are cleared after the read,
    // since the read would overwrite an earlier clearing.
    JBIG2EncBitmapSetTailBits(b, 0);
    // A file shorter than the header promises sets the stream's fail state, so the caller gets
    // false even though the bitmap has been created.
    return bool(in);
}

// The environment variable replaces only the root; the img/pbm part is appended in both cases.
std::string CorpusPath(const char* name) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/img/pbm/" + name;
}

// All four edges are inclusive: a single pixel at the origin is {0,0,0,0,1}, and a width is right
// - left + 1.
struct Box {
    uint32_t top, left, bottom, right, pixels;
    bool operator==(const Box& o) const {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right && pixels == o.pixels;
    }
};

// GoogleTest uses this to print boxes when a comparison fails. It must stay in the namespace of
// Box to be found by argument lookup.
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "{" << b.top << "," << b.left << "," << b.bottom << "," << b.right << "," << b.pixels << "}";
}

// Every component, and a count per pixel of the components holding it.
struct Cut {
    std::vector<Box> boxes;
    // One counter per page pixel, row by row: the pixel at row r and column c is at r * width + c.
    std::vector<uint32_t> owners;
    // Kept here because the component callback receives only this structure and needs the page
    // width to turn a point into an index.
    uint32_t width = 0;
};

// Callback for JBIG2ForEachComponent; data is the Cut that CutComponents passes in. The boxes are
// appended in the order the components are reported, and the tests later pair them with instances
// by index.
JBIG2DecodeStatus CollectComponent(const JBIG2Component& c, void* data) {
    Cut* cut = static_cast<Cut*>(data);
    cut->boxes.push_back(Box{c.top, c.left, c.bottom, c.right, c.points->count});
    for (uint32_t i = 0; i < c.points->count; ++i) {
        const JBIG2Point p = c.points->points[i];
        // The unsigned box edges are cast to signed so that a negative row or column compares as
        // negative instead of wrapping to a huge value. The test comes before the point is used as
        // an index.
        if (p.row < int32_t(c.top) || p.row > int32_t(c.bottom) || p.column < int32_t(c.left) ||
            p.column > int32_t(c.right))
            return kJBIG2BadData;
        ++cut->owners[size_t(p.row) * cut->width + size_t(p.column)];
    }
    return kJBIG2Ok;
}

Cut CutComponents(const JBIG2EncBitmap& page) {
    Cut cut;
    cut.width = page.width;
    // The counters need their full size before the walk starts, since the callback indexes them
    // without growing the vector.
    cut.owners.assign(size_t(page.width) * page.height, 0);
    JBIG2PointList points;
    EXPECT_EQ(0, JBIG2ForEachComponent(&page, &points, CollectComponent, &cut));
    return cut;
}

// Every black pixel belongs to exactly one component, every white one to none.
void ExpectPartition(const JBIG2EncBitmap& page, const Cut& cut) {
    // Comparing the count with the pixel value covers every kind of error: 0 on a black pixel is a
    // missed pixel, 2 is a pixel shared by two components, and 1 on a white pixel is an invented
    // one. The first mismatch ends the check, so a bad page doesn't print thousands of failures.
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            ASSERT_EQ(uint32_t(page.Pixel(x, y)), cut.owners[size_t(y) * page.width + x]) << x << "," << y;
}

// The page the instances draw with the stored symbols.
Image Render(const JBIG2EncSymDict& store, const SymbolInstanceList& list, uint32_t w, uint32_t h) {
    Image img{int32_t(w), int32_t(h)};
    for (uint32_t i = 0; i < list.count; ++i) {
        const JBIG2SymbolInstance& inst = list.items[i];
        // Each instance's symbol must still be in the store, so a page has to be rendered before
        // its symbols are released or removed.
        const SymbolBitmap* s = store.items[inst.symbol]->symbol;
        for (uint32_t r = 0; r < s->height; ++r)
            for (uint32_t c = 0; c < s->width; ++c) {
                const int64_t x = int64_t(inst.left) + c, y = int64_t(inst.top) + r;
                // A matched symbol can be larger than the component it stands for and reach past
                // the right or bottom edge; those cells are dropped. White and far white cells
                // draw nothing, so overlapping symbol boxes don't erase each other.
                if (s->Row(r)[c] == kJBIG2CellBlack && x < int64_t(w) && y < int64_t(h))
                    img.Set(int32_t(x), int32_t(y), 1);
            }
    }
    return img;
}

Image FromEnc(const JBIG2EncBitmap& b) {
    Image img{int32_t(b.width), int32_t(b.height)};
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x) img.Set(int32_t(x), int32_t(y), b.Pixel(x, y));
    return img;
}

// Exact matching without the lossless switch: only identical symbols match.
JBIG2MatchParams ExactParams() {
    JBIG2MatchParams p;
    p.lossless = 0;
    return p;
}

// 6 x 6 with 16 black pixels. The strokes at the top meet only diagonally, so the letter is one
// component only if diagonal neighbours are joined.
const Art kGlyphA = {
    "..##..",
    ".#..#.",
    "#....#",
    "######",
    "#....#",
    "#....#",
};

// 4 rows by 5 columns with 8 black pixels, so its size and count both differ from those of
// kGlyphA.
const Art kGlyphT = {
    "#####",
    "..#..",
    "..#..",
    "..#..",
};

// A thick L, 20 x 20 with 144 black pixels; (8, 1) lies deep inside it.
Art ThickL(bool pierced) {
    Art art(20, std::string(20, '.'));
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 4; ++c) art[size_t(r)][size_t(c)] = '#';
    for (int r = 16; r < 20; ++r)
        for (int c = 4; c < 20; ++c) art[size_t(r)][size_t(c)] = '#';
    // Indexed by row, then column. All eight neighbours stay black, so the component and its box
    // don't change and the black count drops from 144 to 143.
    if (pierced) art[8][1] = '.';
    return art;
}

TEST_F(JBIG2SymbolMatch, ComponentsHaveExactBoxes) {
    struct Case {
        const char* name;
        int32_t w, h;
        // A plain function pointer, so the drawing lambdas can't capture anything.
        void (*draw)(Image*);
        // Expected in the order a scan row by row meets the components: the T starting at row 2
        // comes before the A at row 5, although the A is drawn first. Components starting in the
        // same row go from left to right.
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {"letters", 40, 20,
         [](Image* img) {
             Draw(img, kGlyphA, 3, 5);
             Draw(img, kGlyphT, 12, 2);
             Draw(img, kGlyphA, 30, 13);
         },
         {{2, 12, 5, 16, 8}, {5, 3, 10, 8, 16}, {13, 30, 18, 35, 16}}},
        // A ring with a dot inside and a bar inside the dot's own ring.
        {"nested", 30, 30,
         [](Image* img) {
             // The outer ring has 20 * 20 - 18 * 18 = 76 pixels and the inner one 12 * 12 - 10 *
             // 10 = 44. The boxes lie inside one another, so this case shows that components are
             // told apart by connection and not by overlapping boxes.
             FillRect(img, 2, 2, 20, 20);
             for (int32_t y = 3; y < 21; ++y)
                 for (int32_t x = 3; x < 21; ++x) img->Set(x, y, 0);
             FillRect(img, 6, 6, 12, 12);
             for (int32_t y = 7; y < 17; ++y)
                 for (int32_t x = 7; x < 17; ++x) img->Set(x, y, 0);
             FillRect(img, 10, 10, 3, 1);
         },
         {{2, 2, 21, 21, 76}, {6, 6, 17, 17, 44}, {10, 10, 10, 12, 3}}},
        // Touching diagonally or side by side makes one component; a gap of
        // one white pixel keeps them apart.
        {"touching", 20, 10,
         [](Image* img) {
             // The 3 x 3 block meets the 2 x 2 block only at a corner, and the bar in column 5
             // lies beside the latter: 9 + 4 + 5 = 18 pixels in one component. Column 6 is white,
             // so the block starting at column 7 stays separate.
             FillRect(img, 0, 0, 3, 3);
             FillRect(img, 3, 3, 2, 2);
             FillRect(img, 5, 3, 1, 5);
             FillRect(img, 7, 0, 2, 2);
         },
         {{0, 0, 7, 5, 18}, {0, 7, 1, 8, 4}}},
        {"all black", 37, 23, [](Image* img) { FillRect(img, 0, 0, 37, 23); }, {{0, 0, 22, 36, 37 * 23}}},
        {"one black pixel", 1, 1, [](Image* img) { img->Set(0, 0, 1); }, {{0, 0, 0, 0, 1}}},
        {"one white pixel", 1, 1, [](Image*) {}, {}},
        {"edges", 9, 17,
         [](Image* img) {
             // With 9 columns, the last one is alone in the second byte of a packed row. The
             // pixels at (7, 15) and (8, 16) touch diagonally across that byte boundary and must
             // still form one component.
             img->Set(8, 0, 1);
             img->Set(0, 16, 1);
             img->Set(8, 16, 1);
             img->Set(7, 15, 1);
         },
         {{0, 8, 0, 8, 1}, {15, 7, 16, 8, 2}, {16, 0, 16, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(c.w, c.h);
        c.draw(&img);
        JBIG2EncBitmap page;
        ToEnc(img, &page);
        const Cut cut = CutComponents(page);
        EXPECT_EQ(c.boxes, cut.boxes);
        ExpectPartition(page, cut);

        // Extraction gives one instance per component at its box's corner.
        JBIG2EncSymDict store;
        SymbolInstanceList list;
        ASSERT_EQ(0, JBIG2ExtractSymbols(&page, &store, ExactParams(), &list));
        ASSERT_EQ(cut.boxes.size(), list.count);
        // Instances and boxes are compared by index, so extraction must list its instances in the
        // order in which the components are found.
        for (uint32_t i = 0; i < list.count; ++i) {
            EXPECT_EQ(int32_t(cut.boxes[i].left), list.items[i].left);
            EXPECT_EQ(int32_t(cut.boxes[i].top), list.items[i].top);
        }
    }
}

TEST_F(JBIG2SymbolMatch, HoleCounts) {
    struct Case {
        const char* name;
        Art art;
        uint32_t holes;
    };
    // A white region counts as a hole from three cells on, and only if it doesn't reach the
    // symbol's edge. In the diagonal case the regions of 4 and 3 cells meet only at a corner,
    // which gives 2 holes.
    std::vector<Case> cases = {
        {"bar", {"####"}, 0},
        {"ring", {"#####", "#...#", "#...#", "#####"}, 1},
        {"one-pixel hole", {"###", "#.#", "###"}, 0},
        {"two-pixel hole", {"####", "#..#", "####"}, 0},
        {"three-pixel hole", {"#####", "#...#", "#####"}, 1},
        {"eight", {"#####", "#...#", "#####", "#...#", "#####"}, 2},
        // White cells touching only diagonally are separate regions.
        {"diagonal holes", {"######", "#..###", "#..#.#", "###..#", "######"}, 2},
        {"open bottom", {"#####", "#...#", "#...#"}, 0},
    };
    // Eight 3 x 1 holes in a row of cells, and seven.
    for (int n : {7, 8}) {
        // Each hole takes three white columns and one black separator, plus a closing black
        // column: eight holes need 4 * 8 + 1 = 33 columns and seven need 29.
        Art art(3, std::string(size_t(4 * n + 1), '#'));
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) art[1][size_t(4 * i + 1 + k)] = '.';
        cases.push_back({n == 7 ? "seven holes" : "eight holes", art, uint32_t(n)});
    }
    JBIG2SymbolScratch scratch;
    ASSERT_EQ(0, JBIG2SymbolScratchCreate(&scratch));
    for (const Case& c : cases) {
        SymbolBitmap s;
        ASSERT_EQ(0, SymbolBitmapCreate(&s, uint32_t(c.art[0].size()), uint32_t(c.art.size())));
        for (uint32_t r = 0; r < s.height; ++r)
            for (uint32_t x = 0; x < s.width; ++x) s.Row(r)[x] = c.art[r][x] == '#';
        // A value that no case expects, so a call that succeeds without storing a result is
        // noticed.
        uint32_t holes = 99;
        EXPECT_EQ(0, s.CountHoles(&scratch, &holes)) << c.name;
        EXPECT_EQ(c.holes, holes) << c.name;
    }
    // Symbols beyond the scratch grids are refused, not overrun.
    SymbolBitmap big;
    // 100 columns is one more than the widest symbol that takes part in matching, as the 99 and
    // 100 wide bars further down show.
    ASSERT_EQ(0, SymbolBitmapCreate(&big, 100, 8));
    uint32_t holes = 0;
    EXPECT_EQ(kJBIG2BadParams, big.CountHoles(&scratch, &holes));
    EXPECT_EQ(kJBIG2BadParams, big.SmoothContours(&scratch, false));
}

// A ring of 0 gives a solid square; any other value gives a frame of that thickness. Square(10, 1)
// has 100 - 64 = 36 black cells.
Art Square(int side, int ring) {
    Art art(size_t(side), std::string(size_t(side), '#'));
    if (ring)
        for (int r = ring; r < side - ring; ++r)
            for (int c = ring; c < side - ring; ++c) art[size_t(r)][size_t(c)] = '.';
    return art;
}

TEST_F(JBIG2SymbolMatch, SmoothingFillsNotchesAndCutsBumps) {
    struct Case {
        const char* name;
        Art before, after;
        bool holes;
    };
    std::vector<Case> cases;
    {
        Art notch = Square(10, 0);
        notch[0][5] = '.';
        cases.push_back({"notch in the outer edge", notch, Square(10, 0), false});
        // The square fills rows 1 to 10 and the spike stands alone in row 0. Smoothing clears the
        // spike but keeps the bitmap's size, so the expected result still has 11 rows, the first
        // one blank.
        Art spike(11, std::string(10, '.'));
        for (int r = 1; r < 11; ++r) spike[size_t(r)] = std::string(10, '#');
        spike[0][5] = '#';
        Art flat = spike;
        flat[0][5] = '.';
        cases.push_back({"spike on the outer edge", spike, flat, false});
        // The white inside starts at row 2, so this cell sits on the inner edge of the frame. The
        // same input is used twice, to show that inner contours are changed only when the hole
        // pass is asked for.
        Art bump = Square(12, 2);
        bump[2][5] = '#';
        cases.push_back({"bump into a hole", bump, Square(12, 2), true});
        cases.push_back({"bump kept without the hole pass", bump, bump, false});
        Art small = Square(7, 0);
        small[0][3] = '.';
        cases.push_back({"7 pixels: left alone", small, small, false});
    }
    JBIG2SymbolScratch scratch;
    ASSERT_EQ(0, JBIG2SymbolScratchCreate(&scratch));
    for (const Case& c : cases) {
        SymbolBitmap s;
        ASSERT_EQ(0, SymbolBitmapCreate(&s, uint32_t(c.before[0].size()), uint32_t(c.before.size())));
        for (uint32_t r = 0; r < s.height; ++r)
            for (uint32_t x = 0; x < s.width; ++x) s.Row(r)[x] = c.before[r][x] == '#';
        ASSERT_EQ(0, s.SmoothContours(&scratch, c.holes)) << c.name;
        Art got(s.height, std::string(s.width, '.'));
        for (uint32_t r = 0; r < s.height; ++r)
            for (uint32_t x = 0; x < s.width; ++x) got[r][x] = s.Row(r)[x] == kJBIG2CellBlack ? '#' : '.';
        EXPECT_EQ(c.after, got) << c.name;
    }
}

TEST_F(JBIG2SymbolMatch, FarMarks) {
    SymbolBitmap s;
    ASSERT_EQ(0, SymbolBitmapCreate(&s, 8, 6));
    s.Row(2)[2] = kJBIG2CellBlack;
    // The marks depend on where the black cells are, so they are set after the last black cell has
    // been written.
    s.SetFarMarks();
    // Within two rows and columns of (2, 2), the corners of that square
    // excepted, cells stay plain white.
    const Art expected = {
        "20002222",
        "00000222",
        "00#00222",
        "00000222",
        "20002222",
        "22222222",
    };
    // In the expected grid '0' is plain white and '2' is far white. Cell (0, 1) is two rows and
    // one column from the black cell and stays plain, while (0, 0) is two away in both directions
    // and is marked.
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
            const char e = expected[r][c];
            const uint8_t want = e == '#' ? kJBIG2CellBlack : e == '0' ? kJBIG2CellWhite : kJBIG2CellFarWhite;
            EXPECT_EQ(want, s.Row(r)[c]) << r << "," << c;
        }
}

TEST_F(JBIG2SymbolMatch, QualityTolerances) {
    // The factors follow 10 - quality: 0.005 per step for black and white, 0.05 per step for the
    // area, so quality 4 gives 0.03 and 0.3. The figures for quality 11 are those of 10 - 11 taken
    // as a 32-bit unsigned number, 4294967295 steps.
    const struct {
        uint32_t quality;
        int16_t lossless;
        double black, area;
        uint32_t limit;
    } cases[] = {
        {10, 1, 0, 0, 0},         {9, 0, 0.005, 0.05, 1},  {8, 0, 0.01, 0.1, 2}, {7, 0, 0.015, 0.15, 2},
        {6, 0, 0.02, 0.2, 3},     {5, 0, 0.025, 0.25, 4},  {4, 0, 0.03, 0.3, 5}, {0, 0, 0.05, 0.5, 5},
        {11, 0, 0.025 * 858993459, 0.25 * 858993459, 5},
    };
    for (const auto& c : cases) {
        const JBIG2MatchParams p = JBIG2MatchParams::ForQuality(c.quality);
        EXPECT_EQ(c.lossless, p.lossless) << c.quality;
        // The permitted error grows with the expected value, because the factors for quality 11
        // are in the millions and an absolute 1e-9 is finer than a double can hold there.
        EXPECT_NEAR(c.black, p.blackFactor, 1e-9 * (1 + c.black)) << c.quality;
        EXPECT_NEAR(c.black, p.whiteFactor, 1e-9 * (1 + c.black)) << c.quality;
        EXPECT_NEAR(c.area, p.areaFactor, 1e-9 * (1 + c.area)) << c.quality;
        EXPECT_EQ(c.limit, p.neighbourLimit) << c.quality;
    }
    // The weight is the area times the area factor, rounded down: at quality 4, 20 x 9 gives 180 *
    // 0.3 = 54. The 7 x 20 symbol would reach 42 that way, but the bound for small symbols holds
    // it at 1.
    const struct {
        uint32_t quality, h, w, k;
        uint64_t weight;
        uint32_t neighbours;
    } limits[] = {
        {9, 20, 20, 100, 20, 0},  // only identical symbols
        {4, 20, 20, 144, 120, 8},
        {4, 7, 20, 100, 1, 1},    // small symbols: at most 1 and 1
        {4, 20, 9, 100, 54, 3},   // 9 wide: neighbour limit at most 3
        {4, 20, 10, 100, 60, 6},
        {9, 5, 5, 0, 1, 0},
    };
    for (const auto& l : limits) {
        const auto t = JBIG2MatchParams::ForQuality(l.quality).Thresholds(l.h, l.w, l.k);
        EXPECT_EQ(l.weight, t.weight) << l.quality << " " << l.h << "x" << l.w;
        EXPECT_EQ(l.neighbours, t.neighbours) << l.quality << " " << l.h << "x" << l.w;
    }
}

// Extracts the page with the given quality; returns the store's count.
uint32_t ExtractPage(const Image& img, uint32_t quality, JBIG2EncSymDict* store, SymbolInstanceList* list) {
    JBIG2EncBitmap page;
    ToEnc(img, &page);
    EXPECT_EQ(0, JBIG2ExtractSymbols(&page, store, JBIG2MatchParams::ForQuality(quality), list));
    // This includes symbols that were in the store before the call; tests that fill the store
    // first count on that.
    return store->count;
}

TEST_F(JBIG2SymbolMatch, MatchingFollowsTheQuality) {
    struct Case {
        const char* name;
        Art first, second;
        uint32_t quality;
        uint32_t symbols;
    };
    const Case cases[] = {
        {"identical at 9", ThickL(false), ThickL(false), 9, 1},
        {"identical, lossless", ThickL(false), ThickL(false), 10, 2},
        {"one pixel at 9", ThickL(false), ThickL(true), 9, 2},
        {"one pixel at 8", ThickL(false), ThickL(true), 8, 1},
        {"one pixel at 6", ThickL(false), ThickL(true), 6, 1},
        {"one pixel at 4", ThickL(false), ThickL(true), 4, 1},
        {"small identical", kGlyphA, kGlyphA, 9, 1},
        {"different letters at 4", kGlyphA, kGlyphT, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first shape ends at column 21 at the latest and the second starts at column 40, so
        // they are always two components.
        Image img(80, 30);
        Draw(&img, c.first, 2, 3);
        Draw(&img, c.second, 40, 5);
        JBIG2EncSymDict store;
        SymbolInstanceList list;
        EXPECT_EQ(c.symbols, ExtractPage(img, c.quality, &store, &list));
        ASSERT_EQ(2u, list.count);
        EXPECT_EQ(0u, list.items[0].symbol);
        // With one symbol in the store the second instance must refer to index 0 again; with two
        // it must refer to the new index 1.
        EXPECT_EQ(c.symbols - 1, list.items[1].symbol);
        EXPECT_EQ(2, list.items[0].left);
        EXPECT_EQ(3, list.items[0].top);
        EXPECT_EQ(40, list.items[1].left);
        EXPECT_EQ(5, list.items[1].top);
    }
}

TEST_F(JBIG2SymbolMatch, LargeAndManyHoledComponentsAreUsedOnce) {
    Art bar(3, std::string(100, '#'));
    Art holes8(3, std::string(33, '#')), holes7(3, std::string(29, '#'));
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) holes8[1][size_t(4 * i + 1 + k)] = '.';
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < 3; ++k) holes7[1][size_t(4 * i + 1 + k)] = '.';
    const struct {
        const char* name;
        Art art;
        uint32_t symbols;
        int32_t matching;
    } cases[] = {
        {"100 wide", bar, 3, 0},
        {"99 wide", Art(3, std::string(99, '#')), 1, 1},
        {"eight holes", holes8, 3, 0},
        {"seven holes", holes7, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(120, 30);
        // The copies are 3 rows high and start 9 rows apart, so they stay separate components.
        for (int i = 0; i < 3; ++i) Draw(&img, c.art, 5, 2 + 9 * i);
        JBIG2EncSymDict store;
        SymbolInstanceList list;
        // Quality 0 has the widest tolerances in the table, so identical copies that still give
        // three symbols show that these shapes are kept out of matching altogether.
        EXPECT_EQ(c.symbols, ExtractPage(img, 0, &store, &list));
        EXPECT_EQ(3u, list.count);
        for (uint32_t i = 0; i < store.count; ++i) EXPECT_EQ(c.matching, store.items[i]->matching);
        // Symbols used once go with the page; matching ones stay.
        store.ReleasePageSymbols(0);
        // A released symbol is expected to leave a null entry, so anything that walks the items
        // afterwards has to check for null.
        for (uint32_t i = 0; i < store.count; ++i) EXPECT_EQ(c.matching != 0, store.items[i] != nullptr);
    }
}

TEST_F(JBIG2SymbolMatch, VotesRedrawOnTheFifthSample) {
    // Five samples of the thick L, each with (8, 1) black or white; after
    // five samples the pixel is black when more than two of them had it.
    const struct {
        // One entry per copy from left to right: 1 leaves the pixel black, 0 pierces it.
        std::vector<int> samples;
        uint8_t expected;
    } cases[] = {
        {{0, 1, 1, 1, 0}, kJBIG2CellBlack},
        {{0, 1, 1, 0, 0}, kJBIG2CellWhite},
        {{1, 0, 0, 0, 1}, kJBIG2CellWhite},
        {{1, 0, 0, 1, 1}, kJBIG2CellBlack},
        {{0, 1, 1, 1}, kJBIG2CellWhite},   // four samples: not redrawn yet
        {{1, 0, 0, 0}, kJBIG2CellBlack},
    };
    for (const auto& c : cases) {
        Image img(30 * int32_t(c.samples.size()), 30);
        for (size_t i = 0; i < c.samples.size(); ++i) Draw(&img, ThickL(c.samples[i] == 0), 2 + 30 * int32_t(i), 4);
        JBIG2EncSymDict store;
        SymbolInstanceList list;
        EXPECT_EQ(1u, ExtractPage(img, 4, &store, &list));
        ASSERT_EQ(c.samples.size(), list.count);
        EXPECT_EQ(c.samples.size(), store.items[0]->samples);
        // The stored bitmap starts as the first sample, and until the fifth it keeps that sample's
        // pixel: {0, 1, 1, 1} is still white in spite of three black votes. With {0, 1, 1, 1, 0}
        // the fifth sample triggers the redraw, and 3 of 5 makes it black.
        EXPECT_EQ(c.expected, store.items[0]->symbol->Row(8)[1]) << ::testing::PrintToString(c.samples);
        // The black count remains that of the first sample even after a redraw: {0, 1, 1, 1, 0}
        // ends with a black pixel but a count of 143.
        EXPECT_EQ(144u - (c.samples[0] == 0), store.items[0]->symbol->blackCount);
    }
}

TEST_F(JBIG2SymbolMatch, VotingDirectly) {
    // A 10 x 10 stored square: the sample count and the vote grid follow
    // every merge; from 255 samples on the votes are given up.
    auto square = [](uint32_t side) {
        SymbolBitmap* s = new SymbolBitmap;
        EXPECT_EQ(0, SymbolBitmapCreate(s, side, side));
        for (uint32_t r = 0; r < side; ++r)
            for (uint32_t c = 0; c < side; ++c) s->Row(r)[c] = kJBIG2CellBlack;
        // The cells are written directly, so the count has to be set by hand.
        s->blackCount = side * side;
        return s;
    };
    JBIG2EncSymDict store;
    // Starts at a value the first symbol can't get, so the next check shows that AddSymbol stored
    // the index.
    uint32_t index = 9;
    ASSERT_EQ(0, store.AddSymbol(square(10), 0, true, &index));
    EXPECT_EQ(0u, index);
    ASSERT_NE(nullptr, store.items[0]->votes);
    // The vote grid is larger than the 10 x 10 symbol, so that shifted candidates can vote outside
    // its box. Symbol cell (r, c) has its votes at (r + 1, c + 1), which is why (0, 0) has none
    // yet.
    EXPECT_EQ(14u, store.items[0]->votes->width);
    EXPECT_EQ(1, store.items[0]->votes->At(1, 1));
    EXPECT_EQ(0, store.items[0]->votes->At(0, 0));
    SymbolBitmap* candidate = square(10);
    // Offsets of 1 and 1 mean exact alignment. With row offset 2 the candidate covers vote rows 2
    // to 11, so row 1 keeps one vote, row 2 gets a second and row 11 gets its first.
    store.MergeMatch(0, candidate, 2, 1);  // one row lower
    EXPECT_EQ(2u, store.items[0]->samples);
    EXPECT_EQ(1, store.items[0]->votes->At(1, 1));
    EXPECT_EQ(2, store.items[0]->votes->At(2, 1));
    EXPECT_EQ(1, store.items[0]->votes->At(11, 1));
    // There are two samples already, and these 252 merges bring the count to 254, the last at
    // which the votes are kept.
    for (int i = 2; i < 254; ++i) store.MergeMatch(0, candidate, 1, 1);
    EXPECT_EQ(254u, store.items[0]->samples);
    EXPECT_NE(nullptr, store.items[0]->votes);
    store.MergeMatch(0, candidate, 1, 1);
    EXPECT_EQ(nullptr, store.items[0]->votes);
    // Merging must still work without a vote grid; only the sample count goes on rising.
    store.MergeMatch(0, candidate, 1, 1);
    EXPECT_EQ(256u, store.items[0]->samples);
    // MergeMatch doesn't take over the candidate, which is why one bitmap could serve for all the
    // merges. AddSymbol, in contrast, owns what it is given, even when it refuses it.
    delete candidate;
    // A matching symbol beyond the buckets is refused (and freed).
    EXPECT_EQ(kJBIG2BadParams, store.AddSymbol(square(100), 0, true, &index));
    // The second argument is the hole count. 8 is refused, in line with components of eight holes
    // being left out of matching.
    EXPECT_EQ(kJBIG2BadParams, store.AddSymbol(square(5), 8, true, &index));
    EXPECT_EQ(1u, store.count);
    // Removal from a bucket by index.
    EXPECT_EQ(kJBIG2BadParams, store.RemoveSymbol(0, 10, 10, 5));
    EXPECT_EQ(0, store.RemoveSymbol(0, 10, 10, 0));
    EXPECT_EQ(nullptr, store.items[0]);
    EXPECT_EQ(nullptr, store.Bucket(0, 10, 10));
}

TEST_F(JBIG2SymbolMatch, NewSymbolsOrderedByHeightThenWidth) {
    // Blocks of (height, width) (5, 2), (3, 4), (3, 1), left to right; a
    // page analysis orders them (3, 1), (3, 4), (5, 2) and renumbers.
    Image img(40, 12);
    // FillRect takes the width before the height, the reverse of the pairs in the comment above:
    // this is the block of height 5 and width 2.
    FillRect(&img, 1, 1, 2, 5);
    FillRect(&img, 10, 1, 4, 3);
    FillRect(&img, 20, 1, 1, 3);
    FillRect(&img, 30, 1, 1, 3);  // the (3, 1) block again
    JBIG2EncBitmap page;
    ToEnc(img, &page);
    JBIG2EncSymDict store;
    // An older symbol before the page keeps its index.
    SymbolBitmap* old = new SymbolBitmap;
    // At 9 x 9 this symbol is taller than everything on the page, so sorting the whole store would
    // move it to the end. Staying at index 0 shows that only the new symbols are reordered.
    ASSERT_EQ(0, SymbolBitmapCreate(old, 9, 9));
    uint32_t index = 0;
    ASSERT_EQ(0, store.AddSymbol(old, 0, true, &index));
    JBIG2PageAnalysis analysis;
    ASSERT_EQ(0, JBIG2AnalysePage(&analysis, &page, &store, JBIG2MatchParams::ForQuality(9), false));
    EXPECT_EQ(1u, analysis.firstNewSymbol);
    ASSERT_EQ(4u, store.count);
    const uint32_t expected[][2] = {{9, 9}, {3, 1}, {3, 4}, {5, 2}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i][0], store.items[i]->symbol->height) << i;
        EXPECT_EQ(expected[i][1], store.items[i]->symbol->width) << i;
        EXPECT_EQ(i, store.items[i]->index);
    }
    ASSERT_EQ(4u, analysis.instances.count);
    // Instances keep their order on the page while their symbol numbers follow the sort. The
    // leftmost block, (5, 2), was stored first but now has number 3, and both (3, 1) blocks share
    // number 1.
    const uint32_t symbols[] = {3, 2, 1, 1};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(symbols[i], analysis.instances.items[i].symbol) << i;
    EXPECT_TRUE(Render(store, analysis.instances, 40, 12) == img);
}

TEST_F(JBIG2SymbolMatch, ComparisonsPerCandidateAreBounded) {
    // A 10 x 10 frame is stored first, then n frames with a dot inside that
    // it never matches. The frame is found behind a few of them, but not
    // behind more than a candidate may be compared with.
    auto frame = [](bool dot) {
        SymbolBitmap* s = new SymbolBitmap;
        EXPECT_EQ(0, SymbolBitmapCreate(s, 10, 10));
        for (uint32_t i = 0; i < 10; ++i)
            s->Row(0)[i] = s->Row(9)[i] = s->Row(i)[0] = s->Row(i)[9] = kJBIG2CellBlack;
        if (dot) s->Row(5)[5] = kJBIG2CellBlack;
        // The frame has 36 black cells and the dot adds one. The dot touches neither the frame nor
        // the edge, so the white around it is still a single hole and both kinds are stored with
        // the same size and hole count.
        s->blackCount = dot ? 37 : 36;
        s->SetFarMarks();
        return s;
    };
    const struct {
        uint32_t others;
        bool found;
    } cases[] = {{10, true}, {kJBIG2MaxComparisons - 1, true}, {kJBIG2MaxComparisons, false}};
    for (const auto& c : cases) {
        JBIG2EncSymDict store;
        uint32_t index = 0;
        ASSERT_EQ(0, store.AddSymbol(frame(false), 1, true, &index));
        for (uint32_t i = 0; i < c.others; ++i) ASSERT_EQ(0, store.AddSymbol(frame(true), 1, true, &index));
        Image img(20, 20);
        Draw(&img, Square(10, 1), 4, 4);
        SymbolInstanceList list;
        // The store holds the plain frame and c.others dotted ones. A match adds nothing;
        // otherwise the page's frame is stored again at index c.others + 1. With one dotted frame
        // fewer than the limit, the plain frame is reached by the last permitted comparison.
        EXPECT_EQ(c.others + (c.found ? 1 : 2), ExtractPage(img, 9, &store, &list)) << c.others;
        ASSERT_EQ(1u, list.count);
        EXPECT_EQ(c.found ? 0u : c.others + 1, list.items[0].symbol) << c.others;
    }
}

TEST_F(JBIG2SymbolMatch, AlignmentNeverPlacesAnInstanceLeftOfThePage) {
    // A stored symbol whose first column is white matches the glyph one
    // column further left; at the page's edge the instance stays at 0.
    const struct {
        // Where the glyph is drawn, and where its instance must lie. The stored symbol has one
        // more column on its left, so a glyph at column 5 is placed at 4, while one at column 0
        // would need -1 and is held at 0.
        int32_t column;
        int32_t left;
    } cases[] = {{0, 0}, {5, 4}};
    for (const auto& c : cases) {
        JBIG2EncSymDict store;
        SymbolBitmap* stored = new SymbolBitmap;
        ASSERT_EQ(0, SymbolBitmapCreate(stored, uint32_t(kGlyphT[0].size()) + 1, uint32_t(kGlyphT.size())));
        for (uint32_t r = 0; r < stored->height; ++r)
            for (uint32_t x = 0; x + 1 < stored->width; ++x)
                if (kGlyphT[r][x] == '#') {
                    stored->Row(r)[x + 1] = kJBIG2CellBlack;
                    ++stored->blackCount;
                }
        stored->SetFarMarks();
        uint32_t index = 0;
        ASSERT_EQ(0, store.AddSymbol(stored, 0, true, &index));
        Image img(20, 10);
        Draw(&img, kGlyphT, c.column, 3);
        SymbolInstanceList list;
        // A count of 1 means the glyph was matched, although the stored symbol is 6 columns wide
        // and the glyph only 5.
        EXPECT_EQ(1u, ExtractPage(img, 9, &store, &list));
        ASSERT_EQ(1u, list.count);
        EXPECT_EQ(0u, list.items[0].symbol);
        EXPECT_EQ(c.left, list.items[0].left);
        EXPECT_EQ(3, list.items[0].top);
    }
}

TEST_F(JBIG2SymbolMatch, NoisyGlyphsOfOnePage) {
    // Letters repeated with a little noise: at quality 4 the copies share
    // few symbols; exactly matched they need one symbol per distinct shape.
    std::mt19937 rng(7);
    Image img(400, 200);
    std::vector<std::pair<int32_t, int32_t>> places;
    // Shapes are at most 12 x 12 and are placed 14 columns and 16 rows apart, so neighbours never
    // touch.
    for (int32_t y = 4; y + 12 < 200; y += 16)
        for (int32_t x = 4; x + 12 < 400; x += 14) places.emplace_back(x, y);
    for (size_t i = 0; i < places.size(); ++i) {
        Art art = i % 2 ? ThickL(false) : kGlyphA;
        if (i % 2) {
            // The foot of the L begins at row 16, so cutting it to 12 x 12 leaves only the upright
            // bar, 4 columns wide.
            art.resize(12);
            for (auto& row : art) row.resize(12);
        }
        // This cell is black in both shapes, so the noise always whitens it. The letter stays in
        // one piece through its diagonal neighbours.
        if (rng() % 3 == 0) art[3][0] = art[3][0] == '#' ? '.' : '#';
        Draw(&img, art, places[i].first, places[i].second);
    }
    JBIG2EncBitmap page;
    ToEnc(img, &page);
    const Cut cut = CutComponents(page);
    ExpectPartition(page, cut);
    std::map<uint32_t, uint32_t> exact, loose;
    for (uint32_t quality : {9u, 4u}) {
        JBIG2EncSymDict store;
        SymbolInstanceList list;
        ASSERT_EQ(0, JBIG2ExtractSymbols(&page, &store, JBIG2MatchParams::ForQuality(quality), &list));
        ASSERT_EQ(cut.boxes.size(), list.count);
        // Only four shapes are drawn, each glyph with and without the missing pixel, so a small
        // bound holds even at quality 9.
        EXPECT_LE(store.count, 6u) << quality;
        for (uint32_t i = 0; i < list.count; ++i) ASSERT_LT(list.items[i].symbol, store.count);
    }
}

TEST_F(JBIG2SymbolMatch, CorpusPagesAreAccountedFor) {
    const char* names[] = {"text-page-200dpi.pbm", "fax-width-1728.pbm", "odd-1001x77.pbm", "dithered-photo.pbm",
                           "one-pixel.pbm", "all-black-333x40.pbm", "all-white-1728x64.pbm"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        JBIG2EncBitmap page;
        ASSERT_TRUE(ReadPbm(CorpusPath(name), &page));
        const Cut cut = CutComponents(page);
        ExpectPartition(page, cut);
        JBIG2EncSymDict store;
        SymbolInstanceList list;
        ASSERT_EQ(0, JBIG2ExtractSymbols(&page, &store, ExactParams(), &list));
        ASSERT_EQ(cut.boxes.size(), list.count);
        uint64_t black = 0;
        for (uint32_t i = 0; i < list.count; ++i) {
            const Box& b = cut.boxes[i];
            const JBIG2SymbolInstance& inst = list.items[i];
            ASSERT_EQ(int32_t(b.left), inst.left);
            ASSERT_EQ(int32_t(b.top), inst.top);
            const SymbolBitmap* s = store.items[inst.symbol]->symbol;
            // With exact matching a symbol has the size of its component's box; the edges are
            // inclusive, hence the + 1.
            ASSERT_EQ(b.right - b.left + 1, s->width);
            ASSERT_EQ(b.bottom - b.top + 1, s->height);
            black += b.pixels;
        }
        // Drawn back, the symbols give the page but for the smoothed notches.
        const Image drawn = Render(store, list, page.width, page.height), source = FromEnc(page);
        uint64_t differ = 0;
        for (size_t i = 0; i < drawn.px.size(); ++i) differ += drawn.px[i] != source.px[i];
        // At most 2 percent of the black pixels may differ. Written as a product, the test also
        // works for the all white page, where black is 0 and no difference is allowed.
        EXPECT_LE(differ * 50, black) << differ << " of " << black;
    }
}

TEST_F(JBIG2SymbolMatch, CorpusTextPageAtLowQuality) {
    // A whole page analysis of a text page: far fewer symbols than
    // components, new symbols ordered by height and width, and the page drawn
    // back from them close to the source.
    JBIG2EncBitmap page;
    ASSERT_TRUE(ReadPbm(CorpusPath("text-page-200dpi.pbm"), &page));
    const Cut cut = CutComponents(page);
    JBIG2EncSymDict store;
    JBIG2PageAnalysis analysis;
    ASSERT_EQ(0, JBIG2AnalysePage(&analysis, &page, &store, JBIG2MatchParams::ForQuality(4), true));
    // Halftone detection is switched on for this call, but a page of text must not produce any
    // candidate region.
    EXPECT_EQ(0u, analysis.segmenter.candidateCount);
    ASSERT_EQ(cut.boxes.size(), analysis.instances.count);
    EXPECT_LT(store.count * 4, analysis.instances.count);
    for (uint32_t i = 1; i < store.count; ++i) {
        const SymbolBitmap* a = store.items[i - 1]->symbol;
        const SymbolBitmap* b = store.items[i]->symbol;
        // Two symbols may have the same size, so the widths are compared with <= and the order
        // among equal sizes is left open.
        ASSERT_TRUE(a->height < b->height || (a->height == b->height && a->width <= b->width)) << i;
        ASSERT_EQ(i, store.items[i]->index);
    }
    const Image drawn = Render(store, analysis.instances, page.width, page.height), source = FromEnc(page);
    uint64_t differ = 0, black = 0;
    for (size_t i = 0; i < drawn.px.size(); ++i) {
        differ += drawn.px[i] != source.px[i];
        black += source.px[i];
    }
    // At low quality up to a tenth of the black pixels may differ, against a fiftieth for exact
    // matching.
    EXPECT_LE(differ * 10, black) << differ << " of " << black;
}

// An allocator that fails every request after a given number of them.
struct FailingAllocator {
    // Requests that will still succeed: with 2, two are granted and the third fails. It goes on
    // falling below zero after that, so every later request fails as well.
    int64_t left = 0;
    // Blocks handed out and not yet freed. The test compares it with zero to find leaks.
    uint64_t live = 0;
    static void* Malloc(void* data, size_t size) {
        auto* self = static_cast<FailingAllocator*>(data);
        if (self->left-- <= 0) return nullptr;
        // malloc(0) may return null, which would look like an exhausted budget, so one byte is
        // asked for instead.
        void* block = std::malloc(size ? size : 1);
        if (block) ++self->live;
        return block;
    }
    static void* Realloc(void* data, void* block, size_t size) {
        auto* self = static_cast<FailingAllocator*>(data);
        // A refused request leaves the old block untouched, as realloc does, so the caller still
        // owns it and must free it.
        if (self->left-- <= 0) return nullptr;
        return std::realloc(block, size ? size : 1);
    }
    static void Free(void* data, void* block) {
        // Freeing null is allowed and must not lower the count of live blocks.
        if (!block) return;
        --static_cast<FailingAllocator*>(data)->live;
        std::free(block);
    }
};

TEST(JBIG2SymbolMatchMemory, AnalysisFailsCleanlyWhenMemoryRunsOut) {
    // Every allocation of a page analysis fails in turn: the analysis ends
    // with kJBIG2NoMemory, frees what it made, and succeeds once enough
    // memory is there.
    ASSERT_TRUE(VornInitCountIsZero());
    // The page leads through different paths: two equal letters that can share a symbol, an L of
    // its own, a bar 101 columns wide that is too large for matching, and a field of noise that
    // can be taken for a halftone.
    Image img(300, 140);
    Draw(&img, kGlyphA, 3, 5);
    Draw(&img, kGlyphA, 13, 5);
    Draw(&img, ThickL(false), 30, 5);
    FillRect(&img, 60, 4, 101, 3);
    std::mt19937 rng(3);
    for (int32_t y = 20; y < 130; ++y)
        for (int32_t x = 60; x < 290; ++x) img.Set(x, y, int(rng() & 1));
    FailingAllocator allocator;
    KEAllocatorChainInstall(FailingAllocator::Malloc, FailingAllocator::Realloc, FailingAllocator::Free, nullptr,
                            &allocator, 1, 0);
    // Removes the allocator hooks however the test ends, including the early return of a failed
    // ASSERT. It is declared after the allocator and so destroyed first, while the hooks' data
    // still exists.
    struct Restore {
        ~Restore() { KEAllocatorChainReset(); }
    } restore;
    for (bool halftone : {false, true}) {
        JBIG2DecodeStatus status = kJBIG2NoMemory;
        int64_t budget = 0;
        for (; budget < 500 && status != kJBIG2Ok; ++budget) {
            // The page is built with a practically unlimited budget; the real one is set just
            // before the analysis, so that only the analysis meets failures.
            allocator.left = 1 << 30;
            JBIG2EncBitmap page;
            ToEnc(img, &page);
            allocator.left = budget;
            {
                // The store and the analysis live in an inner block so that their destructors have
                // run before the live blocks are counted.
                JBIG2EncSymDict store;
                JBIG2PageAnalysis analysis;
                status = JBIG2AnalysePage(&analysis, &page, &store, JBIG2MatchParams::ForQuality(5), halftone);
                ASSERT_TRUE(status == kJBIG2Ok || status == kJBIG2NoMemory) << budget << ": " << status;
                if (status == kJBIG2Ok) {
                    // Without halftone detection the two letters, the L, the bar and the noise
                    // make five instances. With it, the noise becomes the one candidate region and
                    // four instances remain.
                    EXPECT_EQ(halftone ? 4u : 5u, analysis.instances.count);
                    EXPECT_EQ(halftone ? 1u : 0u, analysis.segmenter.candidateCount);
                }
            }
            // The page came from the same allocator and would otherwise still count as live in the
            // check that follows.
            JBIG2EncBitmapFree(&page);
            EXPECT_EQ(0u, allocator.live) << budget;
        }
        // Leaving the loop at 500 without success would mean the analysis needs more requests than
        // expected, or never recovers. The lower bound on the budget shows that several failing
        // runs came before the success.
        EXPECT_EQ(kJBIG2Ok, status) << halftone;
        EXPECT_GT(budget, 5) << halftone;
    }
}

}  // namespace
