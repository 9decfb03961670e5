#include <gtest/gtest.h>

#include "pd/PDColor.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

using PDColorTest = LibraryTest;

TEST(PDColorValueTest, UnpacksEachKind) {
    PDColorValueRec value{9, {-1, -1, -1, -1}};
    PDColorValueFromPacked(0x80, &value, 0);
    EXPECT_EQ(0, value.space);
    EXPECT_EQ(128.0, value.value[0]);  // the packed value itself
    EXPECT_EQ(-1.0, value.value[1]);

    value = {9, {-1, -1, -1, -1}};
    PDColorValueFromPacked(0x12FF8000u, &value, 1);
    EXPECT_EQ(1, value.space);
    EXPECT_EQ(1.0, value.value[0]);
    EXPECT_EQ(128.0 / 255.0, value.value[1]);
    EXPECT_EQ(0.0, value.value[2]);
    EXPECT_EQ(-1.0, value.value[3]);

    PDColorValueFromPacked(0xFF336600u, &value, 2);
    EXPECT_EQ(2, value.space);
    EXPECT_EQ(1.0, value.value[0]);
    EXPECT_EQ(0x33 / 255.0, value.value[1]);
    EXPECT_EQ(0x66 / 255.0, value.value[2]);
    EXPECT_EQ(0.0, value.value[3]);

    const PDColorValueRec before = value;
    PDColorValueFromPacked(0x01020304u, &value, 3);
    EXPECT_EQ(0, memcmp(&before, &value, sizeof(value)));
    PDColorValueFromPacked(0x01020304u, nullptr, 1);
}

TEST_F(PDColorTest, ConversionToATargetSpaceRaisesErrorOne) {
    PDColorValueRec value{1, {1, 0, 0, 0}};
    int32_t code = -1;
    try {
        KELibraryFrame frame;
        KERaiseErrorOne(&value, 2);
    } catch (const _KEExceptionInfo& info) {
        code = info.code;
    }
    EXPECT_EQ(1, code);
}
