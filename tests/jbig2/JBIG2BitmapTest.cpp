// The region bitmap: creation and its layout invariants, size limits,
// composition (aligned, unaligned, clipped, beyond 32 bits), extraction,
// inversion and compaction.
#include <chrono>
#include <random>
#include <vector>

#include "jbig2/JBIG2Bitmap.h"
#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

using namespace jbig2test;

// Each test builds bitmaps through the library calls and compares every pixel with a value worked
// out separately: a fill constant, a marker pixel, or a plain Image combined pixel by pixel.
// ToBitmap and FromBitmap carry images between the two forms, and ExpectInvariants checks the
// bytes that no pixel comparison sees. Calls that report trouble by raising run inside
// KECatchRaise, which turns the raise into a code; creation, growth and compaction return their
// status directly.
class JBIG2BitmapOps : public LibraryTest {};

// The zero rows above, the zero slack after each row and the zero bits
// beyond the width.
void ExpectInvariants(const JBIG2Bitmap& b) {
    // The ASSERT macros here leave only this helper, so a caller goes on after a failure. The
    // streamed index or row tells where the layout broke.
    for (uint32_t i = 0; i < b.rowsAbove * b.stride; ++i) ASSERT_EQ(0, b.base[i]) << i;
    for (int32_t y = 0; y < b.height; ++y) {
        const uint8_t* row = b.Row(y);
        for (uint32_t i = b.byteWidth; i < b.stride; ++i) ASSERT_EQ(0, row[i]) << "row " << y;
        // Width 13 leaves 13 & 7 = 5 pixels in the last byte, so the mask 0xFF >> 5 = 0x07 covers
        // its three spare bits. A width that is a multiple of 8 has none, and skipping it also
        // keeps width 0 from looking at a last byte.
        if (b.width & 7) {
            ASSERT_EQ(0, row[b.byteWidth - 1] & (0xFF >> (b.width & 7))) << "row " << y;
        }
    }
}

TEST_F(JBIG2BitmapOps, CreateLayoutAndLimits) {
    const struct {
        int32_t w, h;
        int fill;
        JBIG2DecodeStatus status;
        // The expected strides are the width rounded up to whole 4-byte words plus one word more,
        // and at least 8: 33 pixels take 8 bytes and get 12, 100 take 16 and get 20. Refused sizes
        // carry 0, which is not compared.
        uint32_t stride;
    } cases[] = {
        {13, 3, 1, 0, 8}, {32, 2, 0, 0, 8}, {33, 2, 1, 0, 12}, {100, 5, 1, 0, 20}, {0, 4, 0, 0, 8},
        {0, 4, 1, 15, 0}, {5, 0, 1, 0, 8}, {-1, 4, 0, 13, 0}, {4, -7, 0, 13, 0},
        // Far above the pixel limit: refused before anything is allocated.
        {0x7FFFFFFF, 0x7FFFFFFF, 0, 3, 0}, {1 << 20, 1 << 20, 0, 3, 0},
    };
    for (const auto& c : cases) {
        JBIG2Bitmap b;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.status, JBIG2BitmapCreate(&b, c.w, c.h, c.fill)) << c.w << "x" << c.h;
        // The time limit would expose an oversized request that was filled or cleared before being
        // refused.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        if (c.status) continue;
        EXPECT_EQ(c.stride, b.stride);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b.base) & 3);
        ExpectInvariants(b);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) ASSERT_EQ(c.fill, b.GetPixel(x, y));
    }
    JBIG2Bitmap b;
    ASSERT_EQ(0, JBIG2BitmapCreate(&b, 13, 1, 1));
    // Thirteen set pixels, leftmost in the highest bit, are eight ones and then 11111 followed by
    // three zero spare bits: 0xFF, 0xF8.
    EXPECT_EQ(0xFF, b.Row(0)[0]);
    EXPECT_EQ(0xF8, b.Row(0)[1]);
}

// A page of unknown height grows as regions reach below it: its rows stay,
// the new ones take the fill value, and the invariants hold; growing a row
// at a time many times over moves the rows only now and then (the block
// keeps room to spare), and a height beyond the limits leaves the bitmap as
// it was.
TEST_F(JBIG2BitmapOps, GrowRows) {
    for (const int fill : {0, 1}) {
        JBIG2Bitmap b;
        ASSERT_EQ(0, JBIG2BitmapCreate(&b, 13, 3, fill));
        // One pixel opposite to the fill marks a place in the old rows, so rows lost, shifted or
        // refilled while growing show up in the final comparison.
        b.SetPixel(5, 1, 1 - fill);
        int moves = 0;
        for (int32_t h = 4; h <= 3000; ++h) {
            const uint8_t* before = b.block;
            ASSERT_EQ(0, JBIG2BitmapGrowRows(&b, h, fill)) << h;
            moves += b.block != before;
            ASSERT_EQ(h, b.height);
        }
        // The loop grows the bitmap 2997 times, so growth by a fixed small amount would move the
        // block far more than 20 times.
        EXPECT_LT(moves, 20) << fill;
        ExpectInvariants(b);
        for (int32_t y = 0; y < b.height; ++y)
            for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(x == 5 && y == 1 ? 1 - fill : fill, b.GetPixel(x, y)) << x << "," << y;
        // Asking for fewer rows than there are succeeds and shrinks nothing.
        EXPECT_EQ(0, JBIG2BitmapGrowRows(&b, 2000, fill));
        EXPECT_EQ(3000, b.height);
        const uint8_t* before = b.block;
        EXPECT_EQ(kJBIG2NoMemory, JBIG2BitmapGrowRows(&b, 0x7FFFFFFF, fill));
        EXPECT_EQ(3000, b.height);
        EXPECT_EQ(before, b.block);
    }
}

TEST_F(JBIG2BitmapOps, ComposeEveryOperatorAndPlace) {
    struct Place {
        int64_t x, y;
    };
    std::vector<Place> places = {{0, 0}, {8, 3}, {5, 7}, {-5, -5}, {35, 25}, {-20, 2}, {40, 0}};
    std::mt19937 rng(9);
    // The fixed seed repeats the same places on each run. The cast comes before the subtraction
    // because the generator's values are unsigned: x runs from -45 to 44 and y from -12 to 37, so
    // some sources miss the destination entirely.
    for (int i = 0; i < 40; ++i) places.push_back({int64_t(rng() % 90) - 45, int64_t(rng() % 50) - 12});
    for (uint32_t op = 0; op <= 5; ++op)
        for (size_t k = 0; k < places.size(); ++k) {
            const Place& at = places[k];
            // Sources of many widths (every bit offset against the bytes).
            const Image dst = RandomImage(1, 40 + int32_t(k % 3), 30, 0.3);
            // 7 and 37 share no factor, so the 47 places take the source through every width from
            // 1 to 37.
            const Image src = RandomImage(2 + uint32_t(k), 1 + int32_t(k * 7 % 37), 9, 0.3);
            Image want = dst;
            for (int32_t r = 0; r < src.h; ++r)
                for (int32_t c = 0; c < src.w; ++c) {
                    const int64_t x = at.x + c, y = at.y + r;
                    if (x < 0 || y < 0 || x >= dst.w || y >= dst.h) continue;
                    const int d = dst.Get(x, y), s = src.Get(c, r);
                    // Operator 3 is XNOR, 4 replaces, and 5 leaves the destination as it was.
                    const int v = op == 0 ? (d | s) : op == 1 ? (d & s) : op == 2 ? (d ^ s) : op == 3 ? 1 - (d ^ s) : op == 4 ? s : d;
                    want.Set(int32_t(x), int32_t(y), v);
                }
            JBIG2Bitmap d, s;
            ToBitmap(dst, &d);
            ToBitmap(src, &s);
            ASSERT_EQ(0, KECatchRaise([&] {
                // JBIG2BitmapCompose takes unsigned positions, so a negative one has to go through
                // the clipped form. Overhang to the right or below is tested with either.
                if (at.x >= 0 && at.y >= 0)
                    JBIG2BitmapCompose(&d, &s, uint32_t(at.x), uint32_t(at.y), op);
                else
                    JBIG2BitmapComposeClipped(&d, &s, at.x, at.y, op);
            }));
            EXPECT_TRUE(FromBitmap(d) == want) << "op " << op << " at " << at.x << "," << at.y;
            ExpectInvariants(d);
        }
}

TEST_F(JBIG2BitmapOps, ComposeBeyond32BitsAndMissingSource) {
    JBIG2Bitmap d, s, empty;
    ASSERT_EQ(0, JBIG2BitmapCreate(&d, 20, 20, 0));
    ASSERT_EQ(0, JBIG2BitmapCreate(&s, 10, 10, 1));
    // 0xFFFFFFFA + 10 passes 2^32 and would wrap to 4, making the right edge look as if it were
    // inside the page.
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { JBIG2BitmapCompose(&d, &s, 0xFFFFFFFAu, 0, kJBIG2Or); }));
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { JBIG2BitmapCompose(&d, &s, 0, 0xFFFFFFF8u, kJBIG2Or); }));
    // Here the sum is 0xFFFFFFFA, which still fits: the source lies wholly off the page, so the
    // call succeeds and draws nothing. The comparison below also shows that the two refused calls
    // left no pixels.
    EXPECT_EQ(0, KECatchRaise([&] { JBIG2BitmapCompose(&d, &s, 0xFFFFFFF0u, 0, kJBIG2Replace); }));
    EXPECT_TRUE(FromBitmap(d) == Image(20, 20));
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { JBIG2BitmapCompose(&d, &empty, 0, 0, kJBIG2Or); }));
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { JBIG2BitmapComposeClipped(&d, nullptr, 0, 0, kJBIG2Or); }));
}

TEST_F(JBIG2BitmapOps, ExtractInvertCompact) {
    const Image img = RandomImage(9, 50, 20, 0.4);
    JBIG2Bitmap b;
    ToBitmap(img, &b);
    JBIG2Bitmap* part = nullptr;
    // Column 7 is not on a byte boundary, so each row has to be shifted, and width 30 leaves two
    // spare bits for the invariant check. The caller owns the returned bitmap and deletes it.
    ASSERT_EQ(0, KECatchRaise([&] { part = JBIG2BitmapExtract(&b, 7, 3, 30, 12); }));
    ASSERT_NE(nullptr, part);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(img.Get(x + 7, y + 3), part->GetPixel(x, y));
    ExpectInvariants(*part);
    delete part;
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { JBIG2BitmapExtract(&b, 30, 0, 30, 5); }));
    // 0xFFFFFFF0 + 0x20 wraps to 16, which would pass a 32-bit comparison with the width of 50;
    // the line before is the plain case, 30 + 30 = 60.
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { JBIG2BitmapExtract(&b, 0xFFFFFFF0u, 0, 0x20, 5); }));

    JBIG2BitmapInvert(&b);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 50; ++x) ASSERT_EQ(1 - img.Get(x, y), b.GetPixel(x, y));
    // The second inversion brings the original pixels back, so the compacted rows can be compared
    // with img.
    JBIG2BitmapInvert(&b);
    ASSERT_EQ(0, JBIG2BitmapCompact(&b));
    // Compaction leaves ceil(50 / 8) = 7 bytes a row, with no slack and no rows above. The pixels
    // are then read straight from firstRow: x = 9 in row 2 is byte 2 * 7 + 1 = 15, shifted right
    // by 6.
    EXPECT_EQ(7u, b.stride);
    EXPECT_EQ(0u, b.rowsAbove);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 50; ++x) ASSERT_EQ(img.Get(x, y), (b.firstRow[y * 7 + x / 8] >> (7 - x % 8)) & 1);
}

}  // namespace
