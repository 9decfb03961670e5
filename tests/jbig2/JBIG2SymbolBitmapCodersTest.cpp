// The dictionary coders for symbols held outside the encoder's store: a
// list of encoder symbols coded with chosen AT pixels, and an array of
// decoder bitmaps. Dictionaries they write are placed in pages whose text
// region draws every symbol once; jbig2dec and the library must both draw
// the source symbols.
#include <gtest/gtest.h>

#include <memory>

#include "jbig2/JBIG2SymbolEncoder.h"
#include "tests/jbig2/JBIG2SymbolTestPages.h"

namespace {

using namespace jbig2test;

class JBIG2SymbolBitmapCoders : public JBIG2SymbolText {};

Bytes ToBytes(const JBIG2EncBuffer& b) { return Bytes(b.bytes, b.bytes + b.length); }

// A page holding the dictionary data (which refers to the dictionaries of
// inputs, written by the test writer) and one text region that draws every
// symbol of the dictionary's export list on a line of its own.
void ExpectDictionaryDraws(const std::vector<Image>& inputs, const Bytes& dictionary, const std::vector<Image>& all,
                           const std::string& name) {
    int32_t width = 1, height = 0;
    std::vector<std::vector<Instance>> strips;
    for (uint32_t i = 0; i < all.size(); ++i) {
        Instance in;
        in.id = i;
        in.s = 1;
        in.t = height;
        strips.push_back({in});
        width = std::max(width, all[i].w + 2);
        height += std::max(all[i].h, 1);
    }
    TextParams tp;
    tp.w = uint32_t(width);
    tp.h = uint32_t(height);
    FileWriter file;
    file.Page(tp.w, tp.h);
    std::vector<uint32_t> refs;
    if (!inputs.empty()) {
        DictParams dp;
        std::vector<std::vector<NewSymbol>> classes;
        for (const Image& img : inputs) {
            NewSymbol s;
            s.img = img;
            if (classes.empty() || classes.back().front().img.h != img.h) classes.emplace_back();
            classes.back().push_back(s);
        }
        refs.push_back(file.Segment(0, {}, DictionaryData(dp, {}, classes, std::vector<bool>(inputs.size(), true))));
    }
    const uint32_t dict = file.Segment(0, refs, dictionary);
    file.Segment(6, {dict}, TextRegionData(tp, all, strips, uint32_t(all.size())));
    ExpectPage(file, RenderText(tp, all, AllOf(strips)), name);
}

std::unique_ptr<SymbolBitmap> ToSymbol(const Image& img, uint32_t seed) {
    auto symbol = std::make_unique<SymbolBitmap>();
    EXPECT_EQ(0, SymbolBitmapCreate(symbol.get(), uint32_t(img.w), uint32_t(img.h)));
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            // Far white cells are white to the coder.
            symbol->Row(uint32_t(y))[x] = img.Get(x, y) ? kJBIG2CellBlack
                                          : (x + y + seed) % 3 == 0 ? kJBIG2CellFarWhite
                                                                    : kJBIG2CellWhite;
    return symbol;
}

TEST_F(JBIG2SymbolBitmapCoders, ListOfEncoderSymbolsWithChosenATPixels) {
    struct Case {
        const char* name;
        int8_t at[8];
        uint32_t inputs;  // symbols of a referred dictionary before the new ones
    } cases[] = {
        {"nominal AT", {3, -1, -3, -1, 2, -2, -2, -2}, 0},
        {"far AT pixels", {-8, 0, 5, -1, -16, -2, 0, -12}, 0},
        {"near AT pixels, after a referred dictionary", {-1, 0, 1, -1, -2, -1, 0, -2}, 3},
    };
    // Heights go down as well as up: a class is a run of one height.
    const std::vector<std::pair<int, int>> sizes = {{5, 7}, {9, 7}, {3, 4}, {12, 11}, {1, 11}, {6, 2}, {20, 9}};
    for (const Case& c : cases) {
        std::vector<Image> all;
        for (uint32_t i = 0; i < c.inputs; ++i) all.push_back(RandomImage(300 + i, 4 + int32_t(i), 6, 0.2));
        const std::vector<Image> inputs = all;
        std::vector<std::unique_ptr<SymbolBitmap>> owned;
        std::vector<const SymbolBitmap*> list(c.inputs, nullptr);
        for (uint32_t i = 0; i < sizes.size(); ++i) {
            all.push_back(RandomImage(200 + i, sizes[i].first, sizes[i].second, 0.25));
            owned.push_back(ToSymbol(all.back(), i));
            list.push_back(owned.back().get());
        }
        // Entries below the first new index are never read.
        JBIG2EncBuffer out;
        ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 64));
        ASSERT_EQ(0, JBIG2WriteSymbolDictionaryDataAT(&out, list.data(), uint32_t(list.size()), c.inputs, c.at))
            << c.name;
        const Bytes data = ToBytes(out);
        ASSERT_EQ(0, memcmp(data.data() + 2, c.at, 8)) << c.name;
        ExpectDictionaryDraws(inputs, data, all, c.name);
    }
}

TEST_F(JBIG2SymbolBitmapCoders, ArrayOfDecoderBitmaps) {
    const std::vector<std::pair<int, int>> sizes = {{7, 9}, {1, 1}, {9, 9}, {33, 4}, {2, 12}, {17, 1}, {8, 9}};
    std::vector<Image> all;
    std::vector<std::unique_ptr<JBIG2Bitmap>> owned;
    std::vector<const JBIG2Bitmap*> list;
    for (uint32_t i = 0; i < sizes.size(); ++i) {
        all.push_back(RandomImage(400 + i, sizes[i].first, sizes[i].second, 0.3));
        owned.push_back(std::make_unique<JBIG2Bitmap>());
        ToBitmap(all.back(), owned.back().get());
        // Bits past the last column, as a symbol cut from a collective
        // bitmap may have, are not part of the symbol.
        JBIG2Bitmap& b = *owned.back();
        if (b.width % 8)
            for (int32_t y = 0; y < b.height; ++y) b.Row(y)[b.byteWidth - 1] |= uint8_t(0xFF >> (b.width % 8));
        list.push_back(&b);
    }
    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 64));
    ASSERT_EQ(0, JBIG2WriteSymbolDictionaryDataList(&out, list.data(), uint32_t(list.size())));
    ExpectDictionaryDraws({}, ToBytes(out), all, "decoder bitmaps");
}

TEST_F(JBIG2SymbolBitmapCoders, MissingSymbolsAreRefused) {
    JBIG2Bitmap one;
    ASSERT_EQ(0, JBIG2BitmapCreate(&one, 3, 2, 1));
    const JBIG2Bitmap* withGap[] = {&one, nullptr, &one};
    const int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    auto symbol = ToSymbol(RandomImage(5, 4, 4, 0.3), 0);
    const SymbolBitmap* symbols[] = {symbol.get(), nullptr};
    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 64));
    EXPECT_EQ(10, JBIG2WriteSymbolDictionaryDataList(&out, withGap, 3));
    EXPECT_EQ(10, JBIG2WriteSymbolDictionaryDataList(&out, nullptr, 2));
    EXPECT_EQ(10, JBIG2WriteSymbolDictionaryDataAT(&out, symbols, 2, 0, at));
    EXPECT_EQ(10, JBIG2WriteSymbolDictionaryDataAT(&out, symbols, 1, 2, at));
    EXPECT_EQ(10, JBIG2WriteSymbolDictionaryDataAT(&out, symbols, 1, 0, nullptr));
    // Entries before the first new one belong to referred dictionaries.
    EXPECT_EQ(0, JBIG2WriteSymbolDictionaryDataAT(&out, symbols + 1, 1, 1, at));
    JBIG2ArithEncoder coder;
    EXPECT_EQ(10, JBIG2EncodeSymbolBitmapsList(nullptr, withGap, 1, 0, 1));
    EXPECT_EQ(10, JBIG2EncodeSymbolBitmapsAT(&coder, symbols, 1, 2, at));
}

}  // namespace
