/*
 * Checks colour records, which hold a kind number and up to four components as doubles: unpacking
 * them from 32-bit words, packing them back, comparing them within a tolerance, and the raise on
 * conversion to another space. Two further tests cover the ordering of Cos strings and the range
 * of the random number call. The unpacking and packing tests run without the library, while the
 * rest use its fixture and turn a raised error into a code they can compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "pd/PDColor.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

using PDColorTest = LibraryTest;

TEST(PDColorValueTest, UnpacksEachKind) {
    // Kind 9 and components of -1 are markers, so a field that still holds them was not written by
    // the call.
    PDColorValueRec value{9, {-1, -1, -1, -1}};
    PDColorValueFromPacked(0x80, &value, 0);
    EXPECT_EQ(0, value.space);
    EXPECT_EQ(128.0 / 255.0, value.value[0]);  // a component in 0..1, as packing takes it
    EXPECT_EQ(-1.0, value.value[1]);
    // Gray lives in the low byte; the bytes above are not part of it.
    PDColorValueFromPacked(0x12345680u, &value, 0);
    EXPECT_EQ(128.0 / 255.0, value.value[0]);

    value = {9, {-1, -1, -1, -1}};
    // The top byte 0x12 is ignored for RGB: 0xFF, 0x80 and 0x00 become 1, 128/255 and 0, and the
    // fourth component keeps its marker.
    PDColorValueFromPacked(0x12FF8000u, &value, 1);
    EXPECT_EQ(1, value.space);
    EXPECT_EQ(1.0, value.value[0]);
    EXPECT_EQ(128.0 / 255.0, value.value[1]);
    EXPECT_EQ(0.0, value.value[2]);
    EXPECT_EQ(-1.0, value.value[3]);

    // CMYK uses all four bytes, the first component from the highest.
    PDColorValueFromPacked(0xFF336600u, &value, 2);
    EXPECT_EQ(2, value.space);
    EXPECT_EQ(1.0, value.value[0]);
    EXPECT_EQ(0x33 / 255.0, value.value[1]);
    EXPECT_EQ(0x66 / 255.0, value.value[2]);
    EXPECT_EQ(0.0, value.value[3]);

    // Kind 3 is none of the three that unpack, so the whole record must stay as it was.
    const PDColorValueRec before = value;
    PDColorValueFromPacked(0x01020304u, &value, 3);
    EXPECT_EQ(0, memcmp(&before, &value, sizeof(value)));
    // Passes by returning: a null target is ignored.
    PDColorValueFromPacked(0x01020304u, nullptr, 1);
}

TEST_F(PDColorTest, ConversionToATargetSpaceRaisesErrorOne) {
    PDColorValueRec value{1, {1, 0, 0, 0}};
    // Starts at -1 so that a call that raises nothing fails the check below.
    int32_t code = -1;
    try {
        KELibraryFrame frame;
        KERaiseErrorOne(&value, 2);
    } catch (const _KEExceptionInfo& info) {
        code = info.code;
    }
    EXPECT_EQ(1, code);
}

TEST_F(PDColorTest, ComparisonWithinATolerance) {
    struct Case {
        double a, b;
        bool equal;
    };
    // Tolerance 0.1 on red: near zero the lower bound is 0.
    const Case cases[] = {
        {0.05, 0.0, true},  {0.05, 0.15, true}, {0.05, 0.151, false}, {0.05, -0.01, false}, {0.5, 0.4, true},
        {0.5, 0.6, true},   {0.5, 0.39, false}, {0.5, 0.61, false},   {0.1, 0.0, true},     {0.11, 0.0, false},
    };
    // Both bounds count as equal: 0.5 accepts 0.4 to 0.6, while 0.05 accepts 0 to 0.15 and so
    // refuses -0.01, only 0.06 away.
    for (const Case& c : cases) {
        const PDColorValueRec a{1, {c.a, 0.3, 0.3, 99}};
        const PDColorValueRec b{1, {c.b, 0.3, 0.3, -99}};  // the fourth is no RGB component
        // Starts as the wrong answer, so a call that returns no result cannot pass.
        bool equal = !c.equal;
        ASSERT_EQ(0, KECatchRaise([&] { equal = PDColorValueEqualWithin(&a, &b, 0.1); }));
        EXPECT_EQ(c.equal, equal) << c.a << " " << c.b;
    }
    // Gray compares one component, CMYK four.
    const PDColorValueRec grayA{0, {0.5, 0, 0, 0}};
    const PDColorValueRec grayB{0, {0.5, 1, 1, 1}};
    const PDColorValueRec cmykA{2, {0, 0, 0, 0.5}};
    // Differs from cmykA by 0.2 in the fourth component alone, so ignoring that component would
    // give true.
    const PDColorValueRec cmykB{2, {0, 0, 0, 0.7}};
    bool equal = false;
    ASSERT_EQ(0, KECatchRaise([&] { equal = PDColorValueEqualWithin(&grayA, &grayB, 0.01); }));
    EXPECT_TRUE(equal);
    ASSERT_EQ(0, KECatchRaise([&] { equal = PDColorValueEqualWithin(&cmykA, &cmykB, 0.1); }));
    EXPECT_FALSE(equal);
    // Different kinds, or no colour, raise.
    const PDColorValueRec rgb{1, {0.5, 0, 0, 0}};
    // Both records hold the same numbers, so only the difference in kind can cause the error.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDColorValueEqualWithin(&rgb, &grayA, 1); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDColorValueEqualWithin(&rgb, nullptr, 1); }));
}

TEST(PDColorValueTest, PacksEachKindAndRoundTrips) {
    struct Case {
        PDColorValueRec value;
        uint32_t packed;
    };
    const Case cases[] = {
        {{1, {1, 0.5, 0, 0}}, 0xFF7F00u},
        {{2, {0, 0, 0, 1}}, 0xFFu},
        {{2, {1, 0.2, 0.4, 0}}, 0xFF336600u},
        {{0, {0.5, 0, 0, 0}}, 127u},
        {{1, {2.0, -1.0, 1.0, 0}}, 0xFF00FFu},  // out of range: no spill into a neighbour
        {{3, {1, 1, 1, 1}}, 0xFFFFFFFFu},
    };
    // Packing cuts off the fraction: 0.5 * 255 is 127.5 and gives 0x7F. Out of range components
    // are clamped first, and an unknown kind gives all bits set.
    for (const Case& c : cases) EXPECT_EQ(c.packed, PDColorValueToPacked(&c.value)) << std::hex << c.packed;
    PDColorValueRec back{};
    PDColorValueFromPacked(0xFF7F00u, &back, 1);
    EXPECT_EQ(1.0, back.value[0]);
    EXPECT_EQ(127.0 / 255.0, back.value[1]);
    EXPECT_EQ(0.0, back.value[2]);
    EXPECT_EQ(0xFF7F00u, PDColorValueToPacked(&back));
    EXPECT_EQ(0xFFFFFFFFu, PDColorValueToPacked(nullptr));
}

TEST_F(PDColorTest, StringsOrderByteWiseShorterFirst) {
    _t_CosDoc* doc = CosDocAlloc(false);
    auto str = [&](const std::string& s) { return CosNewString(doc, 0, s.data(), int32_t(s.size())); };
    struct Case {
        std::string a, b;
        bool less;
    };
    const Case cases[] = {
        {"abc", "abd", true},          {"abd", "abc", false}, {"ab", "abc", true},  {"abc", "ab", false},
        {"abc", "abc", false},         {"", "a", true},       {"", "", false},      {"a", "\x80", true},
        {std::string("a\0b", 3), std::string("a\0c", 3), true}, {"\xFF", "\x01\x02", false},
    };
    // Bytes compare unsigned, so 0x80 sorts after "a", and a zero byte does not end a string.
    // Length decides only when one string begins the other: 0xFF is not less than the longer 0x01
    // 0x02.
    for (const Case& c : cases) {
        bool less = !c.less;
        ASSERT_EQ(0, KECatchRaise([&] { less = CosStringLess(str(c.a), str(c.b)); }));
        EXPECT_EQ(c.less, less) << c.a << " < " << c.b;
    }
    CosDocFree(doc);
}

TEST_F(PDColorTest, RandomValuesStayBelowTheBound) {
    for (const int32_t n : {1, 2, 3, 7, 100, 32767, 32768, 70000}) {
        // The highest value reachable: 32767 divided by 32768 / n rounded up.
        const int32_t highest = 32767 / ((32768 + n - 1) / n);
        // For n = 100 the step is 328 and the highest value 99, so one of the 2000 draws must
        // reach 49.
        bool sawHigh = false;
        for (int i = 0; i < 2000; ++i) {
            uint16_t value = 0;
            ASSERT_EQ(0, KECatchRaise([&] { value = KERandBelow(n); }));
            ASSERT_LT(int32_t(value), n);
            sawHigh = sawHigh || int32_t(value) >= highest / 2;
        }
        if (n > 1) EXPECT_TRUE(sawHigh) << n;
    }
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KERandBelow(0); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { KERandBelow(-4); }));
}
