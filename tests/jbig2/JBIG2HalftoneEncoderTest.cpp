// Halftone regions written by the page encoder: a dithered picture coded as
// the fixed pattern dictionary and a halftone region decodes, through our
// page decoder and through jbig2dec, to the picture with every full 4 x 4
// cell replaced by the pattern of as many black pixels; the pixels past the
// last full cell stay white. Missing or impossible candidates are refused
// without output.
#include <cstdlib>
#include <string>
#include <vector>

#include "jbig2/JBIG2DecodePage.h"
#include "jbig2/JBIG2HalftoneEncoder.h"
#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/JBIG2SegmentWriter.h"
#include "jbig2/JBIG2Segmenter.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestPages.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

class JBIG2HalftoneEncoder : public LibraryTest {};

// The pixels (row, column) of the cell that the dictionary's patterns turn
// black one after the other: pattern g is the first g of them.
const int kPatternOrder[16][2] = {{2, 1}, {2, 2}, {3, 1}, {2, 0}, {1, 1}, {3, 2}, {3, 0}, {1, 2},
                                  {1, 0}, {2, 3}, {3, 3}, {1, 3}, {0, 3}, {0, 0}, {0, 2}, {0, 1}};

// A picture dithered with a 4 x 4 ordered matrix over a diagonal gradient,
// with a pseudo-random speckle so that cells of one count differ in their
// pixels.
Image DitheredPicture(int32_t w, int32_t h) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Image img(w, h);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int level = int((x + y) * 17 / (w + h));  // 0 .. 16
            int black = kBayer[y % 4][x % 4] < level;
            if (((seed >> 16) & 31) == 0) black ^= 1;
            img.Set(x, y, black);
        }
    return img;
}

// One row of 17 cells, cell g holding g black pixels filled row by row,
// not in the order the patterns take them.
Image AllCounts() {
    Image img(17 * 4, 4);
    for (int g = 0; g <= 16; ++g)
        for (int i = 0; i < g; ++i) img.Set(g * 4 + i % 4, i / 4, 1);
    return img;
}

void ToEncBitmap(const Image& img, JBIG2EncBitmap* bitmap) {
    ASSERT_EQ(0, JBIG2EncBitmapCreate(bitmap, uint32_t(img.w), uint32_t(img.h)));
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (img.Get(x, y)) bitmap->SetPixel(uint32_t(x), uint32_t(y), 1);
}

// A region and its place on the page.
struct Placed {
    const Image* region;
    int32_t left, top;
};

// What a decoder gives for the regions placed on a page.
Image Expected(const std::vector<Placed>& regions, int32_t pageW, int32_t pageH) {
    Image page(pageW, pageH);
    for (const Placed& p : regions)
        for (int32_t m = 0; m < p.region->h / 4; ++m)
            for (int32_t n = 0; n < p.region->w / 4; ++n) {
                int count = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) count += p.region->Get(n * 4 + j, m * 4 + i);
                for (int k = 0; k < count; ++k)
                    page.Set(p.left + n * 4 + kPatternOrder[k][1], p.top + m * 4 + kPatternOrder[k][0], 1);
            }
    return page;
}

// The page as embedded segments, as the page coder lays them out: page
// information, the pattern dictionary, then one halftone region per
// candidate referring to it.
Bytes HalftonePage(const std::vector<Placed>& regions, uint32_t pageW, uint32_t pageH) {
    std::vector<JBIG2EncBitmap> bitmaps(regions.size());
    std::vector<JBIG2HalftoneCandidate> candidates;
    for (size_t i = 0; i < regions.size(); ++i) {
        ToEncBitmap(*regions[i].region, &bitmaps[i]);
        candidates.push_back({&bitmaps[i], uint32_t(regions[i].top), uint32_t(regions[i].left)});
    }
    JBIG2PageCoder coder;
    coder.candidates = candidates.data();
    coder.candidateCount = uint32_t(candidates.size());
    JBIG2EncBuffer out;
    EXPECT_EQ(0, JBIG2EncBufferCreate(&out, 1000));
    EXPECT_EQ(0, JBIG2WritePageInformation(&out, 0, 1, pageW, pageH));
    EXPECT_EQ(0, coder.WritePatternDictionary(&out, 1, 1));
    for (uint32_t i = 0; i < candidates.size(); ++i) EXPECT_EQ(0, coder.WriteHalftoneRegion(&out, 2 + i, 1, 1, i));
    coder.candidates = nullptr;
    coder.candidateCount = 0;
    return Bytes(out.bytes, out.bytes + out.length);
}

// Our page decoder on the embedded segments; false on any failure.
bool OurDecode(const Bytes& data, Image* page) {
    const PageResult r = DecodePage(data);
    if (r.code != 0 || r.status != 0) return false;
    *page = r.image;
    return true;
}

Bytes Wrap(const Bytes& page) {
    uint32_t length = 0;
    uint8_t* file = JBIG2MakeFile(nullptr, 0, page.data(), uint32_t(page.size()), &length);
    EXPECT_NE(nullptr, file);
    Bytes out(file, file + length);
    KEMemFree(file);
    return out;
}

// Both decoders give the expected page, and every full cell keeps the
// source's black count.
void CheckPage(const std::vector<Placed>& regions, int32_t pageW, int32_t pageH, const std::string& name) {
    const Bytes data = HalftonePage(regions, uint32_t(pageW), uint32_t(pageH));
    const Image expected = Expected(regions, pageW, pageH);
    Image ours, outside;
    ASSERT_TRUE(OurDecode(data, &ours)) << name;
    EXPECT_TRUE(ours == expected) << name;
    ASSERT_TRUE(OutsideDecode(Wrap(data), &outside)) << name << ": jbig2dec refused the page";
    EXPECT_TRUE(outside == expected) << name << ": jbig2dec disagrees";
    for (const Placed& p : regions)
        for (int32_t m = 0; m < p.region->h / 4; ++m)
            for (int32_t n = 0; n < p.region->w / 4; ++n) {
                int source = 0, decoded = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) {
                        source += p.region->Get(n * 4 + j, m * 4 + i);
                        decoded += ours.Get(p.left + n * 4 + j, p.top + m * 4 + i);
                    }
                ASSERT_EQ(source, decoded) << name << " cell " << n << "," << m;
            }
}

std::string CorpusPath(const std::string& relative) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/" + relative;
}

TEST_F(JBIG2HalftoneEncoder, CellCountsSurviveBothDecoders) {
    const Image all = AllCounts();
    const Image dithered = DitheredPicture(203, 110);  // a remainder of 3 columns and 2 rows
    const Image small = DitheredPicture(30, 21);
    const struct {
        const char* name;
        std::vector<Placed> regions;
        int32_t pageW, pageH;
    } cases[] = {
        {"every count, whole page", {{&all, 0, 0}}, 68, 4},
        {"every count, placed", {{&all, 5, 3}}, 80, 9},
        {"dithered", {{&dithered, 0, 0}}, 203, 110},
        {"dithered, placed at odd place", {{&dithered, 13, 7}}, 230, 120},
        {"two regions, one dictionary", {{&dithered, 1, 2}, {&small, 210, 90}}, 250, 120},
    };
    for (const auto& c : cases) CheckPage(c.regions, c.pageW, c.pageH, c.name);
}

TEST_F(JBIG2HalftoneEncoder, CorpusDitheredPhoto) {
    Image img;
    ASSERT_TRUE(ReadPbm(CorpusPath("img/pbm/dithered-photo.pbm"), &img));
    CheckPage({{&img, 0, 0}}, img.w, img.h, "dithered-photo");
}

// Every gray value, Gray-coded over five planes: plane 4 is bit 4 of the
// count, each plane below it a bit XOR the one above.
TEST_F(JBIG2HalftoneEncoder, GrayPlanes) {
    JBIG2EncBitmap bitmap;
    ToEncBitmap(AllCounts(), &bitmap);
    JBIG2EncBitmap planes[kJBIG2HalftonePlanes];
    ASSERT_EQ(0, JBIG2HalftoneGrayPlanes(&bitmap, planes));
    const struct {
        uint32_t count;
        int bits[5];  // planes 0 .. 4
    } cases[] = {
        {0, {0, 0, 0, 0, 0}}, {1, {1, 0, 0, 0, 0}}, {2, {1, 1, 0, 0, 0}}, {7, {0, 0, 1, 0, 0}},
        {8, {0, 0, 1, 1, 0}}, {15, {0, 0, 0, 1, 0}}, {16, {0, 0, 0, 1, 1}},
    };
    for (const auto& c : cases)
        for (uint32_t j = 0; j < kJBIG2HalftonePlanes; ++j) {
            ASSERT_EQ(17u, planes[j].width);
            ASSERT_EQ(1u, planes[j].height);
            EXPECT_EQ(c.bits[j], planes[j].Pixel(c.count, 0)) << "count " << c.count << " plane " << j;
        }
}

// Truncated pages end with an error, never a crash; bytes that cannot hold
// the region's 12-byte header are left out, leaving the blank page.
TEST_F(JBIG2HalftoneEncoder, TruncatedPagesFail) {
    const Image region = DitheredPicture(40, 24);
    const Bytes data = HalftonePage({{&region, 0, 0}}, 40, 24);
    const size_t regionStart = (11 + 19) + (11 + 31);  // after page information and dictionary
    for (size_t cut = regionStart + 1; cut < data.size(); ++cut) {
        const Bytes part(data.begin(), data.begin() + long(cut));
        Image page;
        if (cut < regionStart + 12) {
            ASSERT_TRUE(OurDecode(part, &page)) << "cut at " << cut;
            EXPECT_TRUE(page == Image(40, 24)) << "cut at " << cut;
        } else {
            EXPECT_FALSE(OurDecode(part, &page)) << "cut at " << cut;
        }
    }
}

// Refusals: the status and no byte written.
TEST_F(JBIG2HalftoneEncoder, BadCandidatesAreRefused) {
    JBIG2EncBitmap small, narrow, flat, fine, noData;
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&small, 3, 3));
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&narrow, 3, 40));
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&flat, 40, 3));
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&fine, 40, 40));
    JBIG2EncBitmap page;
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&page, 100, 100));
    const struct {
        const char* name;
        JBIG2EncBitmap* bitmap;
        uint32_t left, top;
        bool withPage;
        uint32_t index;
        bool withOutput;
        JBIG2DecodeStatus status;
    } cases[] = {
        {"no output", &fine, 0, 0, false, 0, false, 10},
        {"index past the candidates", &fine, 0, 0, false, 1, true, 10},
        {"no bitmap", nullptr, 0, 0, false, 0, true, 10},
        {"bitmap without data", &noData, 0, 0, false, 0, true, 10},
        {"smaller than a cell", &small, 0, 0, false, 0, true, 13},
        {"narrower than a cell", &narrow, 0, 0, false, 0, true, 13},
        {"lower than a cell", &flat, 0, 0, false, 0, true, 13},
        {"left column wraps", &fine, 0xFFFFFFF0u, 0, false, 0, true, 13},
        {"top row wraps", &fine, 0, 0xFFFFFFF0u, false, 0, true, 13},
        {"past the page's right", &fine, 61, 0, true, 0, true, 13},
        {"past the page's bottom", &fine, 0, 61, true, 0, true, 13},
        {"fits the page", &fine, 60, 60, true, 0, true, 0},
    };
    for (const auto& c : cases) {
        JBIG2HalftoneCandidate candidate{c.bitmap, c.top, c.left};
        JBIG2PageCoder coder;
        coder.page = c.withPage ? &page : nullptr;
        coder.candidates = &candidate;
        coder.candidateCount = 1;
        JBIG2EncBuffer out;
        ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 100));
        EXPECT_EQ(c.status, coder.EncodeHalftoneRegionData(c.withOutput ? &out : nullptr, c.index)) << c.name;
        if (c.status) EXPECT_EQ(0u, out.length) << c.name;
        coder.page = nullptr;
        coder.candidates = nullptr;
        coder.candidateCount = 0;
    }
    // A coder without candidates.
    JBIG2PageCoder empty;
    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 100));
    EXPECT_EQ(10, empty.EncodeHalftoneRegionData(&out, 0));
    EXPECT_EQ(10, JBIG2WriteHalftoneRegionData(&out, nullptr, 0, 0));
}

TEST_F(JBIG2HalftoneEncoder, BadPlanesAreRefused) {
    JBIG2EncBitmap planes[3];
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&planes[0], 8, 8));
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&planes[1], 8, 8));
    ASSERT_EQ(0, JBIG2EncBitmapCreate(&planes[2], 8, 7));
    JBIG2EncBuffer out;
    ASSERT_EQ(0, JBIG2EncBufferCreate(&out, 100));
    const struct {
        const char* name;
        JBIG2EncBuffer* out;
        const JBIG2EncBitmap* planes;
        uint32_t count;
        JBIG2DecodeStatus status;
    } cases[] = {
        {"no output", nullptr, planes, 2, 10},
        {"no planes", &out, nullptr, 2, 10},
        {"no plane", &out, planes, 0, 10},
        {"sizes differ", &out, planes, 3, 13},
        {"two alike", &out, planes, 2, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, JBIG2EncodeGrayPlanes(c.out, c.planes, c.count)) << c.name;
    JBIG2EncBitmap none[kJBIG2HalftonePlanes];
    EXPECT_EQ(10, JBIG2HalftoneGrayPlanes(nullptr, none));
    EXPECT_EQ(10, JBIG2HalftoneGrayPlanes(&planes[0], nullptr));
}

}  // namespace
