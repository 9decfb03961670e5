// Rectangles and strings between Cos objects and plain values, and the two
// string entries of the Cos table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "support/KEAtom.h"
#include "support/KEHFT.h"
#include "support/KEMem.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using ObjHelpersTest = CosTest;

// Inserts at 0, 1, 2 and so on, so the array holds the values in list order and its length is the
// number given. The cases with three and five entries below rely on that.
CosObj NumberArray(_t_CosDoc* doc, std::initializer_list<CosObj> values) {
    const CosObj array = CosNewArray(doc, 0, int32_t(values.size()));
    int32_t i = 0;
    for (const CosObj v : values) CosArrayInsert(array, i++, v);
    return array;
}

TEST_F(ObjHelpersTest, ReadingRectangles) {
    const KEAtom key = KEAtomFromString("MediaBox");
    const CosObj dict = CosNewDict(doc, 0, 1);
    // Starts with non-zero sides, so the zero sum below shows that the call clears the rectangle
    // when the key is absent, besides returning 0.
    KEDoubleRect rect{1, 2, 3, 4};
    EXPECT_EQ(0, CosDictGetRect(dict, key, &rect)) << "absent";
    EXPECT_EQ(0.0, rect.left + rect.top + rect.right + rect.bottom);

    // Integer and real elements are made separately because a rectangle may mix them, and both
    // kinds must follow the same limits.
    auto i = [&](int64_t v) { return CosNewInteger64(doc, 0, v); };
    auto r = [&](double v) { return CosNewReal(doc, 0, v); };
    CosDictPut(dict, key, NumberArray(doc, {i(0), i(0), i(612), i(792)}));
    ASSERT_EQ(1, CosDictGetRect(dict, key, &rect));
    EXPECT_EQ(0.0, rect.left);
    EXPECT_EQ(0.0, rect.bottom);
    EXPECT_EQ(612.0, rect.right);
    EXPECT_EQ(792.0, rect.top);

    // Coordinates far outside the page range read as +-2^31.
    CosDictPut(dict, key, NumberArray(doc, {i(-32768), r(-32768.0), i(40000), r(32768.0)}));
    ASSERT_EQ(1, CosDictGetRect(dict, key, &rect));
    EXPECT_EQ(-2147483648.0, rect.left);
    EXPECT_EQ(-2147483648.0, rect.bottom);
    EXPECT_EQ(2147483648.0, rect.right);
    EXPECT_EQ(2147483648.0, rect.top);
    // The limits are exclusive: -32768 and 32768 were replaced above, while -32767, 32767 and even
    // -32767.5 come back unchanged and unrounded.
    CosDictPut(dict, key, NumberArray(doc, {i(-32767), r(-32767.5), i(32767), r(0.5)}));
    ASSERT_EQ(1, CosDictGetRect(dict, key, &rect));
    EXPECT_EQ(-32767.0, rect.left);
    EXPECT_EQ(-32767.5, rect.bottom);
    EXPECT_EQ(32767.0, rect.right);
    EXPECT_EQ(0.5, rect.top);

    struct Bad {
        CosObj value;
        KEErrorCode code;
    };
    // In turn: not an array, too few numbers, too many, a string among the numbers, and a real
    // beyond the float range (about 3.4e38). The objects are built outside Raised, so the expected
    // code comes from reading the rectangle and not from making its parts.
    const Bad bad[] = {
        {i(5), 0x2001000F},
        {NumberArray(doc, {i(0), i(0), i(1)}), 0x40010017},
        {NumberArray(doc, {i(0), i(0), i(1), i(2), i(3)}), 0x40010017},
        {NumberArray(doc, {i(0), CosNewString(doc, 0, "x", 1), i(1), i(2)}), 0x20010010},
        {NumberArray(doc, {i(0), i(0), r(1e39), i(2)}), 0x4000000C},
    };
    for (const Bad& b : bad) {
        // Replaces the previous row's value under the same key, so each read meets just one bad
        // value.
        CosDictPut(dict, key, b.value);
        EXPECT_EQ(b.code, Raised([&] { CosDictGetRect(dict, key, &rect); })) << std::hex << b.code;
    }
}

TEST_F(ObjHelpersTest, RectanglesRoundTrip) {
    const KEAtom key = KEAtomFromString("Rect");
    const CosObj dict = CosNewDict(doc, 1, 1);
    // The braces fill left, top, right, bottom, so 700.25 is the top and lands at index 3 of the
    // array. All four numbers are exact in binary, which lets the sides be compared for equality
    // after the round trip.
    const KEDoubleRect in{-10.5, 700.25, 595.0, 0.0};
    CosDictPutRect(doc, dict, key, &in);
    const CosObj array = CosDictGet(dict, key);
    ASSERT_EQ(4, CosArrayLength(array));
    EXPECT_FALSE(CosObjIsIndirect(array));
    EXPECT_EQ(kCosReal, CosObjGetType(CosArrayGet(array, 0)));
    EXPECT_EQ(700.25, CosRealValue(CosArrayGet(array, 3))) << "the order is left, bottom, right, top";
    KEDoubleRect out{};
    ASSERT_EQ(1, CosDictGetRect(dict, key, &out));
    EXPECT_EQ(in.left, out.left);
    EXPECT_EQ(in.top, out.top);
    EXPECT_EQ(in.right, out.right);
    EXPECT_EQ(in.bottom, out.bottom);
}

TEST_F(ObjHelpersTest, StringCopies) {
    const CosObj abc = CosNewString(doc, 0, "abc", 3);
    char buffer[5];
    int32_t length = -1;
    EXPECT_EQ(buffer, CosStringCopyTo(abc, buffer, 5, &length));
    EXPECT_EQ(3, length);
    // The string takes three of the five bytes and the call fills the other two with 0x88. No
    // terminating zero is added, so callers must go by the length.
    EXPECT_EQ(0, std::memcmp(buffer, "abc\x88\x88", 5));
    // Clearing the buffer makes any write past the given size of 2 visible in the next comparison.
    std::memset(buffer, 0, sizeof buffer);
    CosStringCopyTo(abc, buffer, 2, &length);
    EXPECT_EQ(3, length) << "the full length, whatever was copied";
    EXPECT_EQ(0, std::memcmp(buffer, "ab\0\0\0", 5));
    CosStringCopyTo(abc, buffer, 0, &length);
    EXPECT_EQ(0, std::memcmp(buffer, "ab\0\0\0", 5)) << "size 0 touches nothing";
    // A null buffer is accepted even with a non-zero size, which gives a way to ask for the length
    // alone.
    CosStringCopyTo(abc, nullptr, 4, &length);
    EXPECT_EQ(3, length);
    EXPECT_EQ(0x40000003, Raised([&] { CosStringCopyTo(abc, buffer, -1, &length); }));
    EXPECT_EQ(0x40000003, Raised([&] { CosStringCopyTo(abc, buffer, 5, nullptr); }));
    EXPECT_EQ(0x20010013, Raised([&] { CosStringCopyTo(CosNewInteger(doc, 0, 1), buffer, 5, &length); }));

    int32_t n = -1;
    // An empty string still gives a block that can be read and must be freed: the text is followed
    // by three zero bytes. The same tail follows the three bytes of "a\0b" below, where the length
    // pointer may be null, unlike in CosStringCopyTo.
    char* empty = CosStringCopy(CosNewString(doc, 0, nullptr, 0), &n);
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, std::memcmp(empty, "\0\0\0", 3));
    KEMemFree(empty);
    char* withNul = CosStringCopy(CosNewString(doc, 1, "a\0b", 3), nullptr);
    EXPECT_EQ(0, std::memcmp(withNul, "a\0b\0\0\0", 6));
    KEMemFree(withNul);
    EXPECT_EQ(0x20010013, Raised([&] { CosStringCopy(CosNewDict(doc, 0, 0), &n); }));

    KE_basic_string<char> text("stale");
    KEBasicStringFromCosString(&text, CosNewString(doc, 0, "x\0y", 3));
    // Compared by size, because a comparison of C strings would stop at the zero byte inside the
    // text.
    EXPECT_EQ(std::string("x\0y", 3), std::string(text.data(), text.size()));
    KEBasicStringFromCosString(&text, CosNewString(doc, 0, "", 0));
    EXPECT_TRUE(text.empty());
}

TEST_F(ObjHelpersTest, TheTableServesTheStringCopies) {
    KEHFT table = KEHFTFindByName(KEAtomFromString("Cos"), COS_HFT_VERSION);
    ASSERT_NE(nullptr, table);
    // Table entries carry no type of their own, so each selector must be paired with the procedure
    // type that matches it.
    auto copy = reinterpret_cast<CosCosStringCopyProc>(table[CosSel_CosStringCopy]);
    auto copyTo = reinterpret_cast<CosCosStringCopyToProc>(table[CosSel_CosStringCopyTo]);
    const CosObj s = CosNewString(doc, 0, "hello", 5);
    int32_t n = 0;
    char* copied = copy(s, &n);
    EXPECT_EQ(5, n);
    EXPECT_STREQ("hello", copied);
    KEMemFree(copied);
    char buffer[3];
    EXPECT_EQ(buffer, copyTo(s, buffer, 3, &n));
    EXPECT_EQ(0, std::memcmp(buffer, "hel", 3));
    EXPECT_EQ(5, n);
}

TEST_F(ObjHelpersTest, StringsByKeyText) {
    const CosObj dict = CosNewDict(doc, 0, 2);
    CosDictPutString(dict, "Title", "A\0B", 3);
    CosDictPutByString(dict, "Count", CosNewInteger(doc, 0, 3));
    int32_t length = -1;
    const char* bytes = CosDictGetStringByName(dict, "Title", &length);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(3, length);
    EXPECT_EQ(0, std::memcmp(bytes, "A\0B", 3));
    // The count is taken after the keys above were made, so a change can only come from the lookup
    // of the unknown key.
    const uint32_t atoms = KEAtomGetCount();
    length = -1;
    EXPECT_EQ(nullptr, CosDictGetStringByName(dict, "No such key anywhere", &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ(atoms, KEAtomGetCount()) << "looking a key up adds no atom";
    // A value that is no string, and below a container that is no dictionary, give null without
    // raising.
    EXPECT_EQ(nullptr, CosDictGetStringByName(dict, "Count", &length));
    EXPECT_EQ(nullptr, CosDictGetStringByName(CosNewArray(doc, 0, 0), "Title", &length));
    EXPECT_EQ(nullptr, CosDictGetStringByName(CosNewInteger(doc, 0, 1), "Title", &length));
    EXPECT_EQ(0, length);
}

}  // namespace
