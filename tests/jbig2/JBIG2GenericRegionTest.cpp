// Generic region decoding: bitmaps encoded by the test encoder, checked with
// the outside decoder where the file format can carry the parameters, then
// decoded by our procedure; the corpus's generic-region files against their
// reference images; cut and damaged data.
#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>

#include "jbig2/JBIG2GenericRegion.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

class JBIG2Generic : public LibraryTest {};

JBIG2GenericRegionParams ToParams(const GenericParams& p, int32_t w, int32_t h) {
    JBIG2GenericRegionParams out;
    out.width = w;
    out.height = h;
    out.templateId = uint8_t(p.templateId);
    out.TPGDON = p.tpgdon;
    for (int i = 0; i < 4; ++i) {
        out.atX[i] = p.atX[i];
        out.atY[i] = p.atY[i];
    }
    return out;
}

// Decodes coded data as a w x h generic region; the raise code (0 if none)
// goes to *code.
Image Decode(const Bytes& coded, const JBIG2GenericRegionParams& params, KEErrorCode* code,
             JBIG2DecodeStatus* status = nullptr) {
    JBIG2Bitmap bitmap;
    Image out;
    *code = KECatchRaise([&] {
        JBIG2ByteReader reader(coded.data(), uint32_t(coded.size()));
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        if (decoder.NewContexts(16) != 0 || JBIG2BitmapCreate(&bitmap, params.width, params.height, 0) != 0) {
            if (status) *status = kJBIG2NoMemory;
            return;
        }
        decoder.InitDec();
        const JBIG2DecodeStatus s = decoder.DecodeGenericRegion(params, &bitmap);
        if (status) *status = s;
        out = FromBitmap(bitmap);
    });
    return out;
}

struct Case {
    int templateId;
    bool tpgdon;
    int32_t w, h;
    std::vector<int32_t> at;  // x1, y1, x2, y2, ... (empty: nominal)
};

GenericParams ParamsOf(const Case& c) {
    GenericParams p = Nominal(c.templateId, c.tpgdon);
    for (size_t i = 0; i + 1 < c.at.size(); i += 2) {
        p.atX[i / 2] = c.at[i];
        p.atY[i / 2] = c.at[i + 1];
    }
    return p;
}

// Every template, with and without typical prediction, at widths that end on
// and off a byte, with nominal and moved AT pixels; confirmed by jbig2dec.
TEST_F(JBIG2Generic, TemplatesAgreeWithOutsideDecoder) {
    const Case cases[] = {
        {0, false, 1, 9, {}},
        {0, true, 64, 40, {}},
        {0, false, 77, 31, {-1, 0, -8, -1, 5, -2, -7, -3}},
        {0, true, 33, 20, {-128, -128, 127, -1, -1, -4, 10, -2}},
        {1, false, 16, 17, {}},
        {1, true, 101, 23, {-4, -1}},
        {2, false, 15, 30, {}},
        {2, true, 200, 12, {-1, 0}},
        {3, false, 8, 8, {}},
        {3, true, 130, 25, {3, -2}},
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        const GenericParams p = ParamsOf(c);
        const Image img = RandomImage(seed++, c.w, c.h);
        const Bytes coded = EncodeGeneric(img, p);

        FileWriter file;
        file.Page(uint32_t(c.w), uint32_t(c.h));
        file.Generic(img, p, 0, 0, coded);
        Image outside;
        ASSERT_TRUE(OutsideDecode(file.Finish(), &outside)) << "template " << c.templateId << " width " << c.w;
        ASSERT_TRUE(outside == img) << "jbig2dec disagrees: template " << c.templateId << " width " << c.w;

        KEErrorCode code = 0;
        JBIG2DecodeStatus status = -1;
        const Image ours = Decode(coded, ToParams(p, c.w, c.h), &code, &status);
        ASSERT_EQ(0, code);
        ASSERT_EQ(0, status);
        EXPECT_TRUE(ours == img) << "template " << c.templateId << " width " << c.w;
    }
}

// AT pixels far outside a byte's range (a pattern dictionary's -width), and
// every template at sizes around 16-pixel groups; our encoder only.
TEST_F(JBIG2Generic, WideATOffsetsAndOddWidths) {
    const Case cases[] = {
        {0, false, 300, 6, {-200, 0, -3, -1, 2, -2, -2, -2}},
        {0, true, 260, 8, {-255, 0, -3, -1, 2, -2, -2, -2}},
        {1, false, 17, 5, {-300, -1}},
        {2, true, 31, 9, {0, -7}},
        {3, false, 48, 4, {-1, 0}},
        {0, false, 15, 3, {}},
        {1, true, 47, 6, {}},
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        const GenericParams p = ParamsOf(c);
        const Image img = RandomImage(seed++, c.w, c.h, 0.2);
        KEErrorCode code = 0;
        const Image ours = Decode(EncodeGeneric(img, p), ToParams(p, c.w, c.h), &code);
        ASSERT_EQ(0, code);
        EXPECT_TRUE(ours == img) << "template " << c.templateId << " width " << c.w;
    }
}

// Skipped pixels are 0 and take no decision.
TEST_F(JBIG2Generic, SkipBitmap) {
    for (int t = 0; t < 4; ++t) {
        Image img = RandomImage(70 + uint32_t(t), 45, 20, 0.3);
        Image skip(45, 20);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 45; ++x)
                if ((x * 7 + y * 3) % 5 == 0) {
                    skip.Set(x, y, 1);
                    img.Set(x, y, 0);
                }
        GenericParams p = Nominal(t, t % 2 == 1);
        p.skip = &skip;
        const Bytes coded = EncodeGeneric(img, p);
        JBIG2Bitmap skipBitmap;
        ToBitmap(skip, &skipBitmap);
        JBIG2GenericRegionParams params = ToParams(p, 45, 20);
        params.USESKIP = 1;
        params.skip = &skipBitmap;
        KEErrorCode code = 0;
        EXPECT_TRUE(Decode(coded, params, &code) == img) << t;
        EXPECT_EQ(0, code);
    }
}

// A generic region segment of a corpus file: the region's parameters and its
// coded data, found by walking the segment headers.
struct CorpusRegion {
    GenericParams p;
    int32_t w = 0, h = 0;
    Bytes coded;
};

bool FindRegion(const Bytes& f, CorpusRegion* out) {
    size_t pos = 0;
    if (f.size() >= 13 && f[0] == 0x97) pos = (f[8] & 2) ? 9 : 13;
    auto u32 = [&](size_t at) { return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3]; };
    while (pos + 11 <= f.size()) {
        const uint32_t number = u32(pos);
        const uint8_t flags = f[pos + 4];
        const uint32_t refs = f[pos + 5] >> 5;
        if (refs > 4) return false;
        size_t at = pos + 6 + refs * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
        at += (flags & 0x40) ? 4 : 1;
        const uint32_t length = u32(at);
        at += 4;
        if (length == 0xFFFFFFFF || at + length > f.size()) return false;
        const uint8_t type = flags & 0x3F;
        if (type == 38 || type == 39) {
            const uint8_t* d = f.data() + at;
            out->w = int32_t(u32(at));
            out->h = int32_t(u32(at + 4));
            const uint8_t g = d[17];
            if (g & 1) return false;  // MMR
            out->p = Nominal((g >> 1) & 3, (g >> 3) & 1);
            const int n = out->p.templateId == 0 ? 4 : 1;
            for (int i = 0; i < n; ++i) {
                out->p.atX[i] = int8_t(d[18 + 2 * i]);
                out->p.atY[i] = int8_t(d[19 + 2 * i]);
            }
            out->coded.assign(d + 18 + 2 * n, d + length);
            return true;
        }
        pos = at + length;
    }
    return false;
}

std::string CorpusPath(const std::string& relative) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/" + relative;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(JBIG2Generic, CorpusFilesMatchTheirReferenceImages) {
    const char* names[] = {"odd-1001x77.generic.jb2", "odd-1001x77.generic-tpgd.jb2",
                           "odd-1001x77.generic.embedded", "text-page-200dpi.generic-tpgd.jb2",
                           "dithered-photo.generic.jb2"};
    for (const char* name : names) {
        const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
        const Bytes file = ReadFile(CorpusPath(std::string("img/jbig2/") + name));
        ASSERT_FALSE(file.empty()) << name;
        CorpusRegion region;
        ASSERT_TRUE(FindRegion(file, &region)) << name;
        Image reference;
        ASSERT_TRUE(ReadPbm(CorpusPath("img/pbm/" + stem + ".pbm"), &reference)) << name;
        KEErrorCode code = 0;
        const Image ours = Decode(region.coded, ToParams(region.p, region.w, region.h), &code);
        ASSERT_EQ(0, code) << name;
        EXPECT_TRUE(ours == reference) << name;
    }
}

// Cut and damaged data: decoding ends, with success or the out-of-data
// code, quickly and without a sanitizer finding.
TEST_F(JBIG2Generic, CutAndDamagedData) {
    const GenericParams p = Nominal(0, true);
    const Image img = RandomImage(5, 150, 120, 0.05);
    const Bytes coded = EncodeGeneric(img, p);
    std::mt19937 rng(3);
    for (int trial = 0; trial < 60; ++trial) {
        Bytes bad = coded;
        if (trial % 2)
            bad.resize(std::uniform_int_distribution<size_t>(0, bad.size() - 1)(rng));
        else
            for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        const auto start = std::chrono::steady_clock::now();
        KEErrorCode code = 0;
        Decode(bad, ToParams(p, img.w, img.h), &code);
        EXPECT_TRUE(code == 0 || code == kJBIG2OutOfData) << code;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // A large region whose data stops at once gives up after a few fills
    // instead of decoding every pixel from 1-bits.
    const Bytes two = {0x00, 0x00};
    JBIG2GenericRegionParams params = ToParams(Nominal(0), 4000, 4000);
    KEErrorCode code = 0;
    // Processor time (not inflated by other work on a busy machine), with a
    // margin for the sanitizers late in a long test process.
    const std::clock_t start = std::clock();
    Decode(two, params, &code);
    EXPECT_EQ(kJBIG2OutOfData, code);
    EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 2.0);
}

TEST_F(JBIG2Generic, TemplateAboveThreeDecodesNothing) {
    const Bytes data = {0x12, 0x34};
    JBIG2GenericRegionParams params = ToParams(Nominal(0), 8, 2);
    params.templateId = 4;
    KEErrorCode code = 0;
    JBIG2DecodeStatus status = -1;
    const Image out = Decode(data, params, &code, &status);
    EXPECT_EQ(0, code);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(out == Image(8, 2));
}

}  // namespace
