// The encoder's bit store: bit order within words, the position that the
// indexed operations move, resizing with and without the old bits, growth,
// and a failed allocation that must leave the store as it was.
#include <new>

#include "jpeg/include/JPEGBitArray.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Alloc;
using jpegtest::CodecTest;
using VXJPEG::Impl::JPEGBitArray;

class JPEGBitArrayTest : public CodecTest {};

// Appends bit i of the pattern for i < count: bit i is set when i is
// divisible by 3 or 7.
bool PatternBit(int i) { return i % 3 == 0 || i % 7 == 0; }

void Fill(JPEGBitArray& bits, int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(bits.Append(PatternBit(i))) << i;
}

void ExpectPattern(JPEGBitArray& bits, int count, const char* what) {
    ASSERT_EQ(count, bits.Count()) << what;
    for (int i = 0; i < count; ++i) EXPECT_EQ(PatternBit(i), bits.Test(i)) << what << " bit " << i;
    EXPECT_EQ(count, bits.Count()) << what;
}

TEST_F(JPEGBitArrayTest, BitsLieMostSignificantFirstAndThePositionFollowsEachAccess) {
    JPEGBitArray bits(70);
    EXPECT_EQ(70u, bits.Capacity());
    EXPECT_EQ(0, bits.Count());
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(0u, bits.Word(k));
    // 1, 0, 1, 1 then 28 zeros, then 1: word 0 is 0xB0000000, word 1 0x80000000.
    bits.AppendOne();
    bits.AppendZero();
    bits.AppendOne();
    bits.AppendOne();
    for (int i = 0; i < 28; ++i) bits.AppendZero();
    bits.AppendOne();
    EXPECT_EQ(33, bits.Count());
    EXPECT_EQ(0xB0000000u, bits.Word(0));
    EXPECT_EQ(0x80000000u, bits.Word(1));
    EXPECT_EQ(0u, bits.Word(3)) << "beyond the store";

    // Indexed access moves the position; the positional forms act there.
    EXPECT_TRUE(bits.Test(2));
    EXPECT_EQ(3, bits.Count());
    EXPECT_TRUE(bits.AdvanceAndTest());
    EXPECT_EQ(4, bits.Count());
    EXPECT_FALSE(bits.AdvanceAndTest());
    bits.Set();
    EXPECT_TRUE(bits.Test());
    EXPECT_EQ(0xB8000000u, bits.Word(0));
    bits.Clear(0);
    EXPECT_EQ(1, bits.Count());
    EXPECT_EQ(0x38000000u, bits.Word(0));
    bits.Set(69);
    EXPECT_EQ(70, bits.Count());
    EXPECT_EQ(0x04000000u, bits.Word(2));

    // Outside the store nothing is read or written and the position stays.
    bits.SetCount(10);
    EXPECT_FALSE(bits.Test(70));
    bits.Set(70);
    bits.Set(-1);
    EXPECT_EQ(10, bits.Count());
    bits.SetCount(500);
    EXPECT_EQ(70, bits.Count()) << "the count stops at the capacity";
    EXPECT_FALSE(bits.Append(true)) << "a full store takes no more bits";
    EXPECT_EQ(0x04000000u, bits.Word(2));
    bits.Reset();
    EXPECT_EQ(0, bits.Count());
    EXPECT_EQ(70u, bits.Capacity());

    JPEGBitArray empty;
    EXPECT_EQ(0u, empty.Capacity());
    EXPECT_EQ(0, empty.Count());
    EXPECT_FALSE(empty.Append(true));
    EXPECT_FALSE(empty.Test());
}

TEST_F(JPEGBitArrayTest, ResizeKeepsTheBitsAskedForAndClampsThePosition) {
    struct Case {
        const char* what;
        uint32_t before;
        int filled;
        uint32_t after;
        bool keep;
        int count;  // bits in use afterwards
        int kept;   // pattern bits still readable
    };
    const Case cases[] = {
        {"grow, keep", 40, 40, 200, true, 40, 40},
        {"grow, keep, word boundary", 64, 64, 65, true, 64, 64},
        {"shrink into a word, keep", 100, 100, 45, true, 45, 45},
        {"shrink to one bit, keep", 100, 37, 1, true, 1, 1},
        {"shrink above the position, keep", 100, 20, 50, true, 20, 20},
        {"grow, drop", 40, 40, 300, false, 40, 0},
        {"shrink, drop", 300, 300, 33, false, 33, 0},
        {"same size", 77, 50, 77, false, 50, 50},
    };
    for (const Case& c : cases) {
        JPEGBitArray bits(c.before);
        Fill(bits, c.filled);
        bits.Resize(c.after, c.keep);
        EXPECT_EQ(c.after, bits.Capacity()) << c.what;
        EXPECT_EQ(c.count, bits.Count()) << c.what;
        for (int i = 0; i < c.kept; ++i) EXPECT_EQ(PatternBit(i), bits.Test(i)) << c.what << " bit " << i;
        if (c.kept == 0) {
            for (uint32_t k = 0; k * 32 < c.after; ++k) EXPECT_EQ(0u, bits.Word(k)) << c.what << " word " << k;
        }
        // Bits past the kept ones read as clear, also inside a partly kept
        // word (the same-size case keeps its whole pattern).
        if (c.after != c.before) {
            for (int i = c.kept; i < int(c.after) && i < c.kept + 40; ++i)
                EXPECT_FALSE(bits.Test(i)) << c.what << " bit " << i;
        }
    }
}

TEST_F(JPEGBitArrayTest, GrowingAfterAShrinkShowsNoStaleBits) {
    JPEGBitArray bits(128);
    for (int i = 0; i < 128; ++i) bits.AppendOne();
    bits.Resize(45, true);
    bits.Resize(128, true);
    EXPECT_EQ(45, bits.Count());
    EXPECT_EQ(0xFFFFFFFFu, bits.Word(0));
    EXPECT_EQ(0xFFF80000u, bits.Word(1)) << "bits 45..63 cleared";
    EXPECT_EQ(0u, bits.Word(2));
    EXPECT_EQ(0u, bits.Word(3));
}

TEST_F(JPEGBitArrayTest, AFailedResizeOrGrowthLeavesTheStoreAsItWas) {
    JPEGBitArray bits(96);
    Fill(bits, 90);
    const uint32_t w0 = bits.Word(0), w2 = bits.Word(2);

    Alloc().failAt = Alloc().calls + 1;
    EXPECT_THROW(bits.Resize(4096, true), std::bad_alloc);
    EXPECT_THROW(bits.Resize(8, false), std::bad_alloc);
    EXPECT_THROW(bits.Room(10), std::bad_alloc);
    Alloc().failAt = 0;
    EXPECT_EQ(96u, bits.Capacity());
    EXPECT_EQ(w0, bits.Word(0));
    EXPECT_EQ(w2, bits.Word(2));
    ExpectPattern(bits, 90, "after failures");
    EXPECT_THROW(bits.Resize(JPEGBitArray::kMaxBits + 1, true), std::bad_alloc);
    EXPECT_THROW(JPEGBitArray(JPEGBitArray::kMaxBits + 1), std::bad_alloc);
    EXPECT_EQ(96u, bits.Capacity());

    // Room grows at least to double and keeps the bits in use.
    bits.Room(6);
    EXPECT_EQ(96u, bits.Capacity()) << "6 more bits fit";
    bits.Room(7);
    EXPECT_EQ(192u, bits.Capacity());
    ExpectPattern(bits, 90, "after growth");
    bits.Room(1000);
    EXPECT_EQ(1090u, bits.Capacity());
    ExpectPattern(bits, 90, "after a large growth");
}

TEST_F(JPEGBitArrayTest, CopiesHoldTheirOwnBits) {
    JPEGBitArray bits(100);
    Fill(bits, 75);
    JPEGBitArray copy(bits);
    EXPECT_EQ(100u, copy.Capacity());
    ExpectPattern(copy, 75, "copy");
    copy.Clear(0);
    EXPECT_TRUE(bits.Test(0));
    bits.SetCount(75);

    JPEGBitArray assigned(3);
    assigned = bits;
    EXPECT_EQ(100u, assigned.Capacity());
    ExpectPattern(assigned, 75, "assigned");
    assigned = assigned;
    ExpectPattern(assigned, 75, "self-assigned");
    assigned = JPEGBitArray();
    EXPECT_EQ(0u, assigned.Capacity());
    EXPECT_EQ(0, assigned.Count());
    JPEGBitArray emptyCopy(assigned);
    EXPECT_EQ(0u, emptyCopy.Capacity());
}

}  // namespace
