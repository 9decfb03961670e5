// The Cos value builder: nested containers, the outermost indirect, and
// the white and black point helper.
#include <gtest/gtest.h>

#include <cmath>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cosfile/save/CosValueBuilder.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/save/SerializeTestUtil.h"

namespace {

// Builds values through CosValueBuilder and checks them as written text, which shows nesting, key
// order and number format in one comparison. Each Begin call opens a container, End closes the
// innermost one, and Result is read once the outermost is closed. Text writes through the
// document's source context.
class ValueBuilderTest : public CosTest {
protected:
    std::string Text(CosObj obj) { return serializetest::Write(CosDocSourceContext(doc), obj, false); }
};

TEST_F(ValueBuilderTest, NestedContainers) {
    CosValueBuilder dict(doc);
    EXPECT_EQ(0, dict.TopType());
    dict.BeginDict();
    EXPECT_EQ(kCosDict, dict.TopType());
    dict.PutInteger(KEAtomFromString("N"), 3);
    dict.AddValue(CosNewInteger(doc, 0, 9));  // ignored inside a dictionary
    dict.End();
    EXPECT_TRUE(CosObjIsIndirect(dict.Result()));
    EXPECT_EQ("<</N 3>>", Text(dict.Result()));

    CosValueBuilder array(doc);
    array.BeginArray();
    array.AddInteger(1);
    array.BeginArray();
    array.AddBoolean(1);
    array.AddNameText("Name");
    array.End();
    array.End();
    const CosObj result = array.Result();
    EXPECT_TRUE(CosObjIsIndirect(result));
    // Only the outermost array is indirect; the inner one is stored directly, so it is written in
    // place and not as a reference.
    EXPECT_FALSE(CosObjIsIndirect(CosArrayGet(result, 1)));
    EXPECT_EQ("[1[true/Name]]", Text(result));

    // With no container open, an added value becomes the result itself.
    CosValueBuilder scalar(doc);
    scalar.AddInteger(5);
    EXPECT_EQ("5", Text(scalar.Result()));
}

TEST_F(ValueBuilderTest, NumbersAndPoints) {
    CosValueBuilder b(doc);
    b.BeginDict();
    const float f = 0.5f;
    const int32_t i = -7;
    // The number is passed by address, so the kind must match the type pointed to.
    b.PutNumber(KEAtomFromString("F"), CosValueBuilder::kFloat, &f);
    b.PutNumber(KEAtomFromString("I"), CosValueBuilder::kInt32, &i);
    // Kind 9 is not a known number kind, so no X entry appears, whereas the unknown kind 0 for an
    // array below still leaves an empty E.
    b.PutNumber(KEAtomFromString("X"), 9, &i);
    const int32_t ints[] = {1, 2};
    b.PutNumberArray(KEAtomFromString("A"), CosValueBuilder::kInt32, ints, 2);
    b.PutNumberArray(KEAtomFromString("E"), 0, ints, 2);
    b.End();
    EXPECT_EQ("<</A[1 2]/E[]/F 0.5/I -7>>", Text(b.Result()));

    struct Case {
        float black[3];
        bool written;
    } cases[] = {{{0, 0.1f, 0.2f}, false}, {{0.25f, 0.5f, 1}, true}, {{NAN, 1, 1}, true}};
    const float white[3] = {0.95f, 1, 1.08f};
    for (const Case& c : cases) {
        CosValueBuilder points(doc);
        points.BeginDict();
        points.PutWhiteBlackPoint(white, c.black);
        points.End();
        EXPECT_EQ(c.written, CosObjGetType(CosDictGetByString(points.Result(), "BlackPoint")) == kCosArray);
        EXPECT_EQ(kCosArray, CosObjGetType(CosDictGetByString(points.Result(), "WhitePoint")));
    }
}

}  // namespace
