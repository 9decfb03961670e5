// Symbol-mode pages: the page is coded as a symbol dictionary and a text
// region. Pages of noisy glyphs and a scanned text page, at every lossy
// quality, decode the same through our page decoder and through jbig2dec,
// stay close to the input and come out smaller than the lossless coding.
// The dictionary and text region coders are checked on hand-made stores
// whose layout (height classes, strips going up and down) is known.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/JBIG2SegmentWriter.h"
#include "jbig2/JBIG2SymbolEncoder.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestImages.h"
#include "tests/jbig2/JBIG2TestPages.h"

namespace {

using namespace jbig2test;

class JBIG2SymbolMode : public LibraryTest {};

Bytes ToRows(const Image& img) {
    const size_t stride = (size_t(img.w) + 7) / 8;
    Bytes rows(stride * size_t(img.h), 0xFF);
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (img.Get(x, y)) rows[size_t(y) * stride + size_t(x) / 8] ^= uint8_t(0x80 >> (x % 8));
    return rows;
}

// JBIG2EncodePage on the image; false when it returned null.
bool Encode(const Image& img, uint8_t quality, uint16_t complete, uint16_t halftone, Bytes* out) {
    const Bytes rows = ToRows(img);
    KEJBIG2EncodeFilterState p;
    p.Width = img.w;
    p.Height = img.h;
    p.quality = quality;
    p.InvertImage = 0;
    p.CompleteJB2File = complete;
    p.DoHalftoneCoding = halftone;
    p.pageBufferSize = int32_t(rows.size());
    uint32_t length = 0;
    uint8_t* block = JBIG2EncodePage(rows.data(), &p, &length);
    if (!block) return false;
    out->assign(block, block + length);
    KEMemFree(block);
    return true;
}

Bytes Wrap(const Bytes& page) {
    uint32_t length = 0;
    uint8_t* file = JBIG2MakeFile(nullptr, 0, page.data(), uint32_t(page.size()), &length);
    Bytes out;
    if (file) out.assign(file, file + length);
    KEMemFree(file);
    return out;
}

size_t Differing(const Image& a, const Image& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.px.size() && i < b.px.size(); ++i) n += a.px[i] != b.px[i];
    return n;
}

size_t Black(const Image& a) { return size_t(std::count(a.px.begin(), a.px.end(), uint8_t(1))); }

// Glyph shapes: a frame, a bar or a blob with a few cells cut out, so the
// page has repeated shapes of several heights with holes and without.
std::vector<Image> Glyphs(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> side(6, 16), kind(0, 2);
    std::vector<Image> glyphs;
    for (int g = 0; g < count; ++g) {
        const int32_t w = side(rng), h = side(rng) + 2;
        Image img(w, h);
        const int k = kind(rng);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
                const bool on = k == 0 ? edge : k == 1 ? (x < 3 || y >= h - 3) : ((x * 7 + y * 3 + g) % 5 != 0);
                img.Set(x, y, on ? 1 : 0);
            }
        glyphs.push_back(img);
    }
    return glyphs;
}

// Lines of glyphs, each copy with its outline roughened: pixels next to a
// pixel of the other colour flip with probability noise.
Image TextPage(uint32_t seed, int32_t w, int32_t h, double noise) {
    const std::vector<Image> glyphs = Glyphs(seed, 24);
    std::mt19937 rng(seed + 1);
    std::uniform_int_distribution<size_t> pick(0, glyphs.size() - 1);
    std::uniform_real_distribution<double> unit(0, 1);
    Image page(w, h);
    for (int32_t base = 24; base + 2 < h; base += 28) {
        for (int32_t x = 4; x + 20 < w;) {
            const Image& g = glyphs[pick(rng)];
            const int32_t top = base - g.h;
            for (int32_t y = 0; y < g.h; ++y)
                for (int32_t c = 0; c < g.w; ++c) {
                    int v = g.Get(c, y);
                    const bool border = g.Get(c - 1, y) != v || g.Get(c + 1, y) != v || g.Get(c, y - 1) != v ||
                                        g.Get(c, y + 1) != v;
                    if (border && unit(rng) < noise) v = 1 - v;
                    if (v) page.Set(x + c, top + y, 1);
                }
            x += g.w + 3 + int32_t(rng() % 4);
        }
    }
    return page;
}

std::string CorpusPath(const std::string& relative) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/" + relative;
}

// Both decoders read the same page from the embedded segments and from a
// complete file; the page is close to the input and smaller than the
// lossless coding.
void CheckLossy(const Image& img, uint8_t quality, uint16_t halftone, size_t losslessSize, double bound,
                const std::string& name) {
    SCOPED_TRACE(name + " quality " + std::to_string(quality));
    Bytes embedded, file;
    ASSERT_TRUE(Encode(img, quality, 0, halftone, &embedded));
    ASSERT_TRUE(Encode(img, quality, 1, halftone, &file));
    const PageResult ours = DecodePage(embedded);
    ASSERT_EQ(0, ours.code);
    ASSERT_EQ(0, ours.status);
    Image outsideWrapped, outsideFile;
    ASSERT_TRUE(OutsideDecode(Wrap(embedded), &outsideWrapped));
    ASSERT_TRUE(OutsideDecode(file, &outsideFile));
    EXPECT_TRUE(ours.image == outsideWrapped);
    EXPECT_TRUE(ours.image == outsideFile);
    ASSERT_EQ(img.w, ours.image.w);
    ASSERT_EQ(img.h, ours.image.h);
    const size_t diff = Differing(ours.image, img);
    EXPECT_LE(double(diff), bound * double(Black(img)) + 1) << diff << " of " << Black(img);
    EXPECT_LT(embedded.size(), losslessSize);
}

// The differing pixels allowed, as a share of the black pixels, by quality
// 9 down to 4: looser matching lets more of the outline noise go. A symbol
// misplaced or coded wrongly costs far more than these shares.
const double kBound[6] = {0.075, 0.075, 0.08, 0.085, 0.09, 0.095};

TEST_F(JBIG2SymbolMode, TextPagesAtEveryLossyQuality) {
    struct Page {
        std::string name;
        Image img;
    };
    std::vector<Page> pages = {{"clean glyphs", TextPage(5, 600, 300, 0.0)},
                               {"noisy glyphs", TextPage(6, 517, 280, 0.08)}};
    Image scan;
    ASSERT_TRUE(ReadPbm(CorpusPath("img/pbm/text-page-200dpi.pbm"), &scan));
    pages.push_back({"scanned page", scan});
    for (const Page& p : pages) {
        Bytes lossless;
        ASSERT_TRUE(Encode(p.img, 10, 0, 0, &lossless)) << p.name;
        for (uint8_t q = 9; q >= 4; --q) CheckLossy(p.img, q, 0, lossless.size(), kBound[9 - q], p.name);
    }
}

// A page with a large picture beside its text: without halftone coding the
// picture becomes one symbol used once, and the page still decodes alike
// in both decoders, close to the input.
TEST_F(JBIG2SymbolMode, PageWithALargePictureAsASymbolOrAHalftone) {
    Image img = TextPage(8, 700, 420, 0.04);
    std::mt19937 rng(9);
    // A dithered gradient of 260 x 200 pixels over the middle of the page.
    for (int32_t y = 100; y < 300; ++y)
        for (int32_t x = 220; x < 480; ++x) img.Set(x, y, (rng() % 256) < uint32_t(x - 220) ? 1 : 0);
    Bytes lossless;
    ASSERT_TRUE(Encode(img, 10, 0, 0, &lossless));
    for (uint8_t q : {8, 5}) CheckLossy(img, q, 0, lossless.size() + 1, 0.15, "picture page");
    // With halftone coding the picture becomes a halftone region over the
    // fixed pattern dictionary: every 4 x 4 cell keeps its black count, so
    // the bound holds for the page's black pixels.
    for (uint8_t q : {8, 5}) CheckLossy(img, q, 1, lossless.size() + 1, 0.15, "picture page, halftone");
}

// ---- the coders on hand-made stores ----

struct SymbolSize {
    uint32_t w, h;
};

struct CoderCase {
    const char* name;
    std::vector<SymbolSize> symbols;
    std::vector<JBIG2SymbolInstance> instances;  // left, top, symbol
};

// A symbol of random black cells with far-white marks among the white
// ones; only the black cells count.
SymbolBitmap* MakeSymbol(const SymbolSize& size, uint32_t seed, Image* shape) {
    SymbolBitmap* symbol = new SymbolBitmap;
    EXPECT_EQ(0, SymbolBitmapCreate(symbol, size.w, size.h));
    *shape = Image(int32_t(size.w), int32_t(size.h));
    std::mt19937 rng(seed);
    for (uint32_t r = 0; r < size.h; ++r)
        for (uint32_t c = 0; c < size.w; ++c) {
            const uint32_t v = rng() % 3;
            symbol->Row(r)[c] = uint8_t(v);
            if (v == kJBIG2CellBlack) shape->Set(int32_t(c), int32_t(r), 1);
        }
    return symbol;
}

TEST_F(JBIG2SymbolMode, DictionaryAndTextRegionDecodeAsPlaced) {
    const CoderCase cases[] = {
        {"one symbol, one strip", {{5, 7}}, {{2, 3, 0}, {9, 3, 0}, {20, 3, 0}}},
        {"equal heights and widths", {{3, 7}, {5, 7}, {5, 7}, {4, 9}}, {{2, 10, 0}, {9, 10, 1}, {20, 2, 3}, {1, 20, 2}}},
        {"strips up and down, symbols leftwards",
         {{2, 3}, {6, 3}, {4, 8}, {7, 12}},
         {{30, 10, 3}, {20, 10, 1}, {2, 10, 0}, {5, 4, 2}, {12, 25, 1}, {0, 0, 3}, {33, 0, 0}}},
    };
    const uint32_t w = 40, h = 40;
    for (const CoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        JBIG2EncSymDict store;
        std::vector<Image> shapes(c.symbols.size());
        for (size_t i = 0; i < c.symbols.size(); ++i) {
            uint32_t index = 0;
            ASSERT_EQ(0, store.AddSymbol(MakeSymbol(c.symbols[i], uint32_t(i) + 3, &shapes[i]), 0, false, &index));
            ASSERT_EQ(i, index);
        }
        SymbolInstanceList list;
        Image expected(static_cast<int32_t>(w), static_cast<int32_t>(h));
        for (const JBIG2SymbolInstance& in : c.instances) {
            ASSERT_EQ(0, SymbolInstanceListAppend(&list, in.left, in.top, in.symbol));
            const Image& s = shapes[in.symbol];
            for (int32_t y = 0; y < s.h; ++y)
                for (int32_t x = 0; x < s.w; ++x)
                    if (s.Get(x, y) && in.left + x < int32_t(w) && in.top + y < int32_t(h))
                        expected.Set(in.left + x, in.top + y, 1);
        }
        JBIG2EncBuffer out;
        ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 100));
        JBIG2PageCoder coder;
        coder.page = new JBIG2EncBitmap;
        ASSERT_EQ(0, JBIG2EncBitmapCreate(coder.page, w, h));
        coder.instances = &list;
        coder.firstNewSymbol = 0;
        ASSERT_EQ(0, coder.WriteSymbolDictionary(&out, 0, 1, 0, &store, true, 0));
        // Flags, AT pixels, then both counts equal the store's.
        const uint8_t* data = out.bytes + 11;
        EXPECT_EQ(0, data[0] | data[1]);
        EXPECT_EQ(0x03, data[2]);
        EXPECT_EQ(c.symbols.size(), size_t(data[13]));
        EXPECT_EQ(c.symbols.size(), size_t(data[17]));
        ASSERT_EQ(0, JBIG2WritePageInformation(&out, 1, 1, w, h));
        ASSERT_EQ(0, coder.WriteTextRegion(&out, 2, 1, 0, &store));
        coder.instances = nullptr;
        const Bytes page(out.bytes, out.bytes + out.length);
        JBIG2EncBufferFree(&out);
        const PageResult ours = DecodePage(page);
        ASSERT_EQ(0, ours.code);
        ASSERT_EQ(0, ours.status);
        EXPECT_TRUE(ours.image == expected);
        Image outside;
        ASSERT_TRUE(OutsideDecode(Wrap(page), &outside));
        EXPECT_TRUE(outside == expected);
    }
}

TEST_F(JBIG2SymbolMode, CodersRefuseMissingOrUnknownSymbols) {
    JBIG2EncSymDict store;
    Image shape;
    uint32_t index = 0;
    ASSERT_EQ(0, store.AddSymbol(MakeSymbol({4, 4}, 1, &shape), 0, false, &index));
    SymbolInstanceList list;
    ASSERT_EQ(0, SymbolInstanceListAppend(&list, 0, 0, 0));
    ASSERT_EQ(0, SymbolInstanceListAppend(&list, 5, 0, 1));  // no symbol 1
    SymbolInstanceList negative;
    ASSERT_EQ(0, SymbolInstanceListAppend(&negative, -3, 0, 0));
    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 100));
    EXPECT_EQ(10, JBIG2WriteTextRegionData(&out, 8, 8, &list, &store));
    EXPECT_EQ(10, JBIG2WriteTextRegionData(&out, 8, 8, &negative, &store));
    EXPECT_EQ(10, JBIG2WriteTextRegionData(&out, 8, 8, &list, nullptr));
    EXPECT_EQ(10, JBIG2WriteTextRegionData(nullptr, 8, 8, &list, &store));
    EXPECT_EQ(10, JBIG2WriteSymbolDictionaryData(&out, &store, 2));  // first new beyond the store
    EXPECT_EQ(10, JBIG2WriteSymbolDictionaryData(&out, nullptr, 0));
    JBIG2EncBufferFree(&out);
    const struct {
        uint32_t count, length;
    } lengths[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {256, 8}, {257, 9}};
    for (const auto& l : lengths) EXPECT_EQ(l.length, JBIG2SymbolCodeLength(l.count)) << l.count;
}

// One encoder, two pages: the second page's text refers to the symbols the
// first page's dictionary exported, and its own dictionary (when it has new
// symbols) re-exports them all. Symbols used once do not outlive their page.
TEST_F(JBIG2SymbolMode, SecondPageReusesTheStore) {
    const Image first = TextPage(11, 400, 200, 0.02);
    Image second = TextPage(11, 400, 200, 0.02);
    for (int32_t y = 150; y < 190; ++y)
        for (int32_t x = 300; x < 390; ++x) second.Set(x, y, ((x / 3 + y / 2) % 2) ? 1 : 0);  // a new shape
    JBIG2EncState state;
    ASSERT_EQ(0, state.Init());
    ASSERT_EQ(0, state.WriteFileHeader(true, 0));
    uint32_t kept = 0;
    for (const Image* img : {&first, static_cast<const Image*>(&second)}) {
        JBIG2EncBitmap* page = new JBIG2EncBitmap;
        ASSERT_EQ(0, JBIG2EncBitmapCreate(page, uint32_t(img->w), uint32_t(img->h)));
        for (int32_t y = 0; y < img->h; ++y)
            for (int32_t x = 0; x < img->w; ++x) page->SetPixel(uint32_t(x), uint32_t(y), img->Get(x, y));
        ASSERT_EQ(0, state.EncodePage(page, 7, 1, 0));
        ASSERT_NE(nullptr, state.store);
        uint32_t released = 0;
        for (uint32_t i = kept; i < state.store->count; ++i) {
            if (state.store->items[i])
                EXPECT_NE(0, state.store->items[i]->matching) << i;
            else
                ++released;
        }
        // The second page's pattern has too many holes to match: a symbol
        // of its own dictionary, gone after the page.
        if (img == &second) EXPECT_GT(released, 0u);
        kept = state.store->count;
    }
    EXPECT_EQ(3u, state.pageNumber);
    EXPECT_GT(kept, 0u);
    const Bytes file(state.output.bytes, state.output.bytes + state.output.length);
    // jbig2dec writes the pages of a complete file one after the other.
    char dir[] = "/tmp/jbig2symXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string in = std::string(dir) + "/in.jb2", out = std::string(dir) + "/out.pbm";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const int rc = std::system(("jbig2dec -q -t pbm -o " + out + " " + in + " >/dev/null 2>&1").c_str());
    std::ifstream f(out, std::ios::binary);
    const std::string pbm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    ASSERT_EQ(0, rc);
    const std::string header = "P4\n400 200\n";
    const size_t pageBytes = header.size() + 50 * 200;
    ASSERT_EQ(2 * pageBytes, pbm.size());
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(header, pbm.substr(n * pageBytes, header.size()));
        Image page(400, 200);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 400; ++x)
                page.Set(x, y, (uint8_t(pbm[n * pageBytes + header.size() + size_t(y) * 50 + size_t(x) / 8]) >> (7 - x % 8)) & 1);
        const Image& source = n == 0 ? first : second;
        EXPECT_LE(double(Differing(page, source)), 0.08 * double(Black(source))) << n;
    }
}

// A store that holds more than 9999 symbols after a page is emptied; the
// next page starts from nothing.
TEST_F(JBIG2SymbolMode, FullStoreIsEmptiedAfterThePage) {
    JBIG2EncState state;
    ASSERT_EQ(0, state.Init());
    for (uint32_t i = 0; i < 9999; ++i) {
        SymbolBitmap* symbol = new SymbolBitmap;
        ASSERT_EQ(0, SymbolBitmapCreate(symbol, 1, 1));
        symbol->Row(0)[0] = kJBIG2CellBlack;
        uint32_t index = 0;
        ASSERT_EQ(0, state.store->AddSymbol(symbol, 0, false, &index));
    }
    const Image img = TextPage(12, 200, 60, 0.0);
    for (const uint32_t expected : {0u, 1u}) {
        JBIG2EncBitmap* page = new JBIG2EncBitmap;
        ASSERT_EQ(0, JBIG2EncBitmapCreate(page, uint32_t(img.w), uint32_t(img.h)));
        for (int32_t y = 0; y < img.h; ++y)
            for (int32_t x = 0; x < img.w; ++x) page->SetPixel(uint32_t(x), uint32_t(y), img.Get(x, y));
        ASSERT_EQ(0, state.EncodePage(page, 7, 0, 0));
        // The first page pushes the store past its limit; the second starts
        // again from an empty store and keeps its matching symbols.
        if (expected == 0) {
            EXPECT_EQ(0u, state.store->count);
        } else {
            EXPECT_GT(state.store->count, 0u);
            EXPECT_LT(state.store->count, 1000u);
        }
    }
}

}  // namespace
