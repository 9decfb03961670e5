// Refinement region decoding: both templates, typical prediction, reference
// offsets and AT pixels, against the test encoder, and through jbig2dec for
// a refinement of the page area under a region.
#include <chrono>

#include "jbig2/JBIG2RefinementRegion.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

class JBIG2Refinement : public LibraryTest {};

// The reference with some pixels changed: what a refinement typically fixes.
Image Perturb(const Image& ref, uint32_t seed, int32_t w, int32_t h) {
    std::mt19937 rng(seed);
    Image out(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.Set(x, y, ref.Get(x, y) ^ ((rng() % 23) == 0 ? 1 : 0));
    return out;
}

Image Decode(const Bytes& coded, const RefineParams& p, const JBIG2Bitmap& ref, int32_t w, int32_t h,
             KEErrorCode* code) {
    JBIG2RefinementRegionParams params;
    params.width = w;
    params.height = h;
    params.templateId = uint16_t(p.templateId);
    params.reference = &ref;
    params.referenceDX = p.dx;
    params.referenceDY = p.dy;
    params.TPGRON = p.tpgron;
    for (int i = 0; i < 2; ++i) {
        params.atX[i] = p.atX[i];
        params.atY[i] = p.atY[i];
    }
    Image out;
    JBIG2Bitmap bitmap;
    *code = KECatchRaise([&] {
        JBIG2ByteReader reader(coded.data(), uint32_t(coded.size()));
        JBIG2ArithDecoder decoder;
        decoder.reader = &reader;
        ASSERT_EQ(0, decoder.NewContexts(16));
        ASSERT_EQ(0, JBIG2BitmapCreate(&bitmap, w, h, 0));
        decoder.InitDec();
        const JBIG2DecodeStatus s =
            p.templateId == 0 ? decoder.DecodeRefinementT0(params, &bitmap) : JBIG2DecodeRefinementT1(&decoder, params, &bitmap);
        ASSERT_EQ(0, s);
        out = FromBitmap(bitmap);
    });
    return out;
}

TEST_F(JBIG2Refinement, TemplatesOffsetsAndPrediction) {
    const struct {
        int templateId;
        bool tpgron;
        int32_t dx, dy;
        int32_t at[4];
        int32_t w, h;
    } cases[] = {
        {0, false, 0, 0, {-1, -1, -1, -1}, 37, 21}, {0, true, 0, 0, {-1, -1, -1, -1}, 64, 30},
        {0, true, 1, -1, {-2, -1, 1, 1}, 20, 15},   {0, false, -3, 2, {-1, 0, -200, 300}, 9, 40},
        {1, false, 0, 0, {0, 0, 0, 0}, 50, 10},     {1, true, 1, -1, {0, 0, 0, 0}, 33, 33},
        {1, true, -2, 3, {0, 0, 0, 0}, 1, 12},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        RefineParams p;
        p.templateId = c.templateId;
        p.tpgron = c.tpgron;
        p.dx = c.dx;
        p.dy = c.dy;
        p.atX[0] = c.at[0];
        p.atY[0] = c.at[1];
        p.atX[1] = c.at[2];
        p.atY[1] = c.at[3];
        const Image ref = RandomImage(seed++, c.w + 2, c.h + 1, 0.05);
        const Image img = Perturb(ref, seed++, c.w, c.h);
        JBIG2Bitmap refBitmap;
        ToBitmap(ref, &refBitmap);
        KEErrorCode code = 0;
        const Image ours = Decode(EncodeRefinement(img, ref, p), p, refBitmap, c.w, c.h, &code);
        ASSERT_EQ(0, code);
        EXPECT_TRUE(ours == img) << "template " << c.templateId << " dx " << c.dx << " dy " << c.dy;
    }
}

// A generic region drawn on the page and refined in place (the refinement
// refers to no segment, so the page area under it is its reference):
// jbig2dec reads the file we write, and our decoder gives the same bitmap.
TEST_F(JBIG2Refinement, AgreesWithOutsideDecoder) {
    for (int t = 0; t < 2; ++t)
        for (bool tpgron : {false, true}) {
            const int32_t w = 70, h = 33;
            const Image ref = RandomImage(100 + uint32_t(t) * 2 + tpgron, w, h, 0.03);
            const Image img = Perturb(ref, 7 + uint32_t(t), w, h);
            RefineParams p;
            p.templateId = t;
            p.tpgron = tpgron;
            if (t == 0) {
                p.atX[0] = -2;
                p.atY[0] = -1;
                p.atX[1] = 1;
                p.atY[1] = -1;
            }
            const GenericParams gp = Nominal(0);
            const Bytes coded = EncodeRefinement(img, ref, p);
            FileWriter file;
            file.Page(uint32_t(w), uint32_t(h), 0x02);
            file.Generic(ref, gp, 0, 0, EncodeGeneric(ref, gp));
            file.Refinement(img, p, 0, 0, coded, {});
            Image outside;
            ASSERT_TRUE(OutsideDecode(file.Finish(), &outside));
            ASSERT_TRUE(outside == img) << "jbig2dec disagrees: template " << t << " tpgron " << tpgron;

            JBIG2Bitmap refBitmap;
            ToBitmap(ref, &refBitmap);
            KEErrorCode code = 0;
            EXPECT_TRUE(Decode(coded, p, refBitmap, w, h, &code) == img) << t;
            EXPECT_EQ(0, code);
        }
}

// With typical prediction on and an all-white reference, a row predicted
// typical takes no decision at all: the data is never read past its start.
TEST_F(JBIG2Refinement, TypicalRowsOverWhiteTakeNoDecisions) {
    const Image ref(40, 10), img(40, 10);
    RefineParams p;
    p.tpgron = true;
    const Bytes coded = EncodeRefinement(img, ref, p);
    JBIG2Bitmap refBitmap;
    ToBitmap(ref, &refBitmap);
    KEErrorCode code = 0;
    EXPECT_TRUE(Decode(coded, p, refBitmap, 40, 10, &code) == img);
    EXPECT_EQ(0, code);
    EXPECT_LE(coded.size(), 4u);

    // Damaged data ends quickly, without a finding.
    const Image big = RandomImage(3, 120, 80, 0.05);
    const Image ref2 = Perturb(big, 2, 120, 80);
    JBIG2Bitmap ref2Bitmap;
    ToBitmap(ref2, &ref2Bitmap);
    const Bytes good = EncodeRefinement(big, ref2, p);
    std::mt19937 rng(8);
    for (int trial = 0; trial < 30; ++trial) {
        Bytes bad = good;
        if (trial % 2)
            bad.resize(1 + rng() % (bad.size() - 1));
        else
            bad[rng() % bad.size()] ^= 0x10;
        const auto start = std::chrono::steady_clock::now();
        Decode(bad, p, ref2Bitmap, 120, 80, &code);
        EXPECT_TRUE(code == 0 || code == kJBIG2OutOfData);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

}  // namespace
