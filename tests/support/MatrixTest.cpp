/*
 * Checks the double and float matrix operations and the rectangle helpers against hand-worked
 * values and against a small independent model of point mapping. Fixed cases pin down operand
 * order, singular input, infinities and results written over an operand, while seeded random
 * matrices cover the general arithmetic. Exact comparison is used where two forms must give
 * identical values, and a tolerance where rounding may differ. The last test turns raised errors
 * into return codes to check how null arguments are refused.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "tests/LibraryFixture.h"

namespace {

using MatrixTest = LibraryTest;

// Reference mapping the operations are measured against: h' = a*h + c*v + h offset, and v' = b*h +
// d*v + v offset. For example {2, 0, 0, 2, 20, 40} takes (1, 1) to (22, 42).
KEDoublePoint Apply(const KEDoubleMatrix& m, KEDoublePoint p) {
    return {m.a * p.h + m.c * p.v + m.h, m.b * p.h + m.d * p.v + m.v};
}

// Compares with == and no tolerance, so infinities match themselves, 0.0 matches -0.0 and a NaN in
// any field fails.
void ExpectMatrix(const KEDoubleMatrix& expected, const KEDoubleMatrix& actual, const char* what) {
    EXPECT_EQ(expected.a, actual.a) << what;
    EXPECT_EQ(expected.b, actual.b) << what;
    EXPECT_EQ(expected.c, actual.c) << what;
    EXPECT_EQ(expected.d, actual.d) << what;
    EXPECT_EQ(expected.h, actual.h) << what;
    EXPECT_EQ(expected.v, actual.v) << what;
}

// Rectangles are written left, top, right, bottom, and in a normalised one top is the larger
// vertical value.
void ExpectRect(const KEDoubleRect& expected, const KEDoubleRect& actual, const char* what) {
    EXPECT_EQ(expected.left, actual.left) << what;
    EXPECT_EQ(expected.top, actual.top) << what;
    EXPECT_EQ(expected.right, actual.right) << what;
    EXPECT_EQ(expected.bottom, actual.bottom) << what;
}

// Braced initialisers are evaluated left to right, so the six draws fill the fields in a fixed
// order for a given seed. Nothing keeps the determinant away from zero; a caller that inverts has
// to filter.
KEDoubleMatrix RandomMatrix(std::mt19937_64& random) {
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    return {value(random), value(random), value(random), value(random), value(random), value(random)};
}

// Returns the code of the error raised by body, or -1 when body returns normally. The frame is
// built before body runs, and unwinding destroys it before the handler reads the code.
int64_t RaisedCode(const std::function<void()>& body) {
    try {
        KELibraryFrame frame;
        body();
    } catch (const _KEExceptionInfo& info) {
        return info.code;
    }
    return -1;
}

const KEDoubleMatrix kIdentity{1, 0, 0, 1, 0, 0};

}  // namespace

TEST(MatrixOpsTest, ConcatAppliesTheSecondOperandFirst) {
    const KEDoubleMatrix scale{2, 0, 0, 2, 0, 0};
    const KEDoubleMatrix translate{1, 0, 0, 1, 10, 20};
    KEDoubleMatrix result;
    // The origin shows the order: translating first gives (10, 20), and scaling that gives (20,
    // 40). With the operands swapped the offset is not scaled and stays (10, 20).
    KEDoubleMatrixConcat(&result, &scale, &translate);
    ExpectMatrix({2, 0, 0, 2, 20, 40}, result, "translate, then scale");
    KEDoubleMatrixConcat(&result, &translate, &scale);
    ExpectMatrix({2, 0, 0, 2, 10, 20}, result, "scale, then translate");

    std::mt19937_64 random(11);
    for (int i = 0; i < 200; ++i) {
        const KEDoubleMatrix m1 = RandomMatrix(random);
        const KEDoubleMatrix m2 = RandomMatrix(random);
        KEDoubleMatrix both;
        KEDoubleMatrixConcat(&both, &m1, &m2);
        const KEDoublePoint p{3.5, -7.25};
        const KEDoublePoint expected = Apply(m1, Apply(m2, p));
        const KEDoublePoint actual = Apply(both, p);
        // Mapping in two steps rounds differently from mapping once through the combined matrix,
        // so these agree only within a tolerance.
        ASSERT_NEAR(expected.h, actual.h, 1e-9);
        ASSERT_NEAR(expected.v, actual.v, 1e-9);

        // The same in place, with the result as either operand, and
        // through the plain forms.
        KEDoubleMatrix inPlace = m1;
        // Writing over an operand works only if no field of it is overwritten before its last use.
        // The exact comparison with the separate result would expose a coefficient read too late.
        KEDoubleMatrixConcat(&inPlace, &inPlace, &m2);
        ExpectMatrix(both, inPlace, "in place as m1");
        inPlace = m2;
        KEDoubleMatrixConcat(&inPlace, &m1, &inPlace);
        ExpectMatrix(both, inPlace, "in place as m2");
        KEDoubleMatrix plain;
        KEDoubleMatrixConcatB(&plain, &m1, &m2);
        ExpectMatrix(both, plain, "plain form");
    }
}

TEST(MatrixOpsTest, ConcatWithAnIdentityCopiesTheOtherOperand) {
    // Multiplying this out with an identity would form 0 * infinity, which is NaN, in the
    // off-diagonal terms. The exact match therefore requires the other operand to be copied.
    const KEDoubleMatrix m{std::numeric_limits<double>::infinity(), 0, 0, 1, 5, 6};
    KEDoubleMatrix result;
    KEDoubleMatrixConcat(&result, &kIdentity, &m);
    ExpectMatrix(m, result, "identity first");
    KEDoubleMatrixConcat(&result, &m, &kIdentity);
    ExpectMatrix(m, result, "identity second");
}

TEST(MatrixOpsTest, Inversion) {
    KEDoubleMatrix result;
    // A matrix without an inverse yields the full identity, and its translation of (5, 5) is
    // dropped as well.
    const KEDoubleMatrix singular{0, 0, 0, 0, 5, 5};
    KEDoubleMatrixInvert(&result, &singular);
    ExpectMatrix(kIdentity, result, "singular");
    // No coefficient is zero here, yet the determinant is 1*4 - 2*2 = 0, so the choice must rest
    // on the determinant.
    const KEDoubleMatrix rankOne{1, 2, 2, 4, 1, 1};
    KEDoubleMatrixInvert(&result, &rankOne);
    ExpectMatrix(kIdentity, result, "rank one");

    // The factors become 1/2 and 1/4, and the offsets are negated and scaled by them: -6 * 0.5 =
    // -3 and -8 * 0.25 = -2.
    const KEDoubleMatrix scale{2, 0, 0, 4, 6, 8};
    KEDoubleMatrixInvert(&result, &scale);
    ExpectMatrix({0.5, 0, 0, 0.25, -3, -2}, result, "scale and translate");

    // The vertical mapping is 4 - v, which undoes itself, so the vertical offset stays 4 while the
    // horizontal one becomes -3.
    const KEDoubleMatrix flip{1, 0, 0, -1, 3, 4};  // negated determinant exactly 1
    KEDoubleMatrixInvert(&result, &flip);
    ExpectMatrix({1, 0, 0, -1, -3, 4}, result, "flip");

    KEDoubleMatrix inPlace = scale;
    KEDoubleMatrixInvert(&inPlace, &inPlace);
    ExpectMatrix({0.5, 0, 0, 0.25, -3, -2}, inPlace, "in place");

    std::mt19937_64 random(5);
    for (int i = 0; i < 200; ++i) {
        const KEDoubleMatrix m = RandomMatrix(random);
        // Dividing by a tiny determinant magnifies rounding errors, which could push the product
        // past the 1e-9 tolerance.
        if (std::fabs(m.a * m.d - m.b * m.c) < 0.1) continue;
        KEDoubleMatrix inverse, product, plainInverse;
        KEDoubleMatrixInvert(&inverse, &m);
        KEDoubleMatrixConcat(&product, &m, &inverse);
        // Subtracting 1 from the two diagonal terms lets all six fields be compared with zero.
        for (double value : {product.a - 1, product.b, product.c, product.d - 1, product.h, product.v}) {
            ASSERT_NEAR(0.0, value, 1e-9);
        }
        KEDoubleMatrixInvertB(&plainInverse, &m);
        ExpectMatrix(inverse, plainInverse, "plain form");
    }
    KEDoubleMatrixInvertB(&result, &singular);
    ExpectMatrix(kIdentity, result, "plain form of a singular matrix");
}

TEST(MatrixOpsTest, DeltasAndTranslation) {
    const KEDoubleMatrix m{2, 3, 5, 7, 100, 200};
    KEDoublePoint point{1, 1};
    const KEDoublePoint vector{1, 2};
    // Only the linear part acts on a vector: (1, 2) becomes 2*1 + 5*2 = 12 and 3*1 + 7*2 = 17, and
    // the offsets 100 and 200 play no part. This form adds that to the point already there,
    // whereas the transform form below overwrites its output.
    KEDoubleMatrixAccumulateDelta(&point, &m, &vector);
    EXPECT_EQ(1 + 2 + 10, point.h);
    EXPECT_EQ(1 + 3 + 14, point.v);

    KEDoublePoint delta;
    KEDoubleMatrixTransformDelta(&delta, &m, &vector);
    EXPECT_EQ(12, delta.h);
    EXPECT_EQ(17, delta.v);

    // Without shear a zero component stays exactly zero, even for an
    // infinite coefficient.
    const KEDoubleMatrix infinite{std::numeric_limits<double>::infinity(), 0, 0, 2, 0, 0};
    const KEDoublePoint vertical{0, 3};
    // Plain arithmetic would compute infinity * 0 and give NaN for h; the expected result is 0 and
    // 2*3 = 6.
    KEDoubleMatrixTransformDelta(&delta, &infinite, &vertical);
    EXPECT_EQ(0.0, delta.h);
    EXPECT_EQ(6.0, delta.v);

    KEDoubleMatrix translated = m;
    // The shift happens before the matrix, so it passes through the linear part: 100 + 12 = 112
    // and 200 + 17 = 217. Mapping p with the result therefore equals mapping p + (1, 2) with m.
    KEDoubleMatrixTranslate(&translated, 1, 2);
    ExpectMatrix({2, 3, 5, 7, 112, 217}, translated, "translate");
    const KEDoublePoint p{4, -1};
    const KEDoublePoint viaTranslate = Apply(translated, p);
    const KEDoublePoint direct = Apply(m, {p.h + 1, p.v + 2});
    EXPECT_EQ(direct.h, viaTranslate.h);
    EXPECT_EQ(direct.v, viaTranslate.v);
}

TEST(MatrixOpsTest, TransformRectGivesANormalizedBoundingBox) {
    const KEDoubleMatrix rotate{0, 1, -1, 0, 0, 0};
    const KEDoubleRect source{0, 10, 20, 0};
    KEDoubleRect result;
    // This matrix sends (h, v) to (-v, h). Heights 0 to 10 become horizontal values -10 to 0, and
    // widths 0 to 20 become vertical ones, so the edges have to be sorted again into left, top,
    // right, bottom.
    KEDoubleMatrixTransformRect(&result, &rotate, &source);
    ExpectRect({-10, 20, 0, 0}, result, "rotation");
    KEDoubleRect inPlace = source;
    KEDoubleMatrixTransformRect(&inPlace, &rotate, &inPlace);
    ExpectRect({-10, 20, 0, 0}, inPlace, "rotation in place");

    // Exact shortcuts: unit and zero coefficients never meet an infinite
    // coordinate in a product.
    const double inf = std::numeric_limits<double>::infinity();
    const KEDoubleRect unbounded{-inf, 5, inf, 1};
    // The sides stay infinite after adding 3. Negating v turns 5 and 1 into -5 and -1, so top and
    // bottom trade places. A zero coefficient multiplied by an infinite side would make the
    // vertical edges NaN.
    const KEDoubleMatrix shift{1, 0, 0, -1, 3, 0};
    KEDoubleMatrixTransformRect(&result, &shift, &unbounded);
    ExpectRect({-inf, -1, inf, -5}, result, "unbounded rectangle");

    std::mt19937_64 random(17);
    for (int i = 0; i < 200; ++i) {
        const KEDoubleMatrix m = RandomMatrix(random);
        const KEDoubleRect r{-3, 4, 5, -6};
        KEDoubleMatrixTransformRect(&result, &m, &r);
        ASSERT_LE(result.left, result.right);
        ASSERT_LE(result.bottom, result.top);
        for (KEDoublePoint corner : {KEDoublePoint{r.left, r.top}, KEDoublePoint{r.right, r.top},
                                     KEDoublePoint{r.right, r.bottom}, KEDoublePoint{r.left, r.bottom}}) {
            // Each mapped corner must lie inside the box, with 1e-12 of slack because the box may
            // have been computed with different rounding.
            const KEDoublePoint q = Apply(m, corner);
            ASSERT_TRUE(q.h >= result.left - 1e-12 && q.h <= result.right + 1e-12);
            ASSERT_TRUE(q.v >= result.bottom - 1e-12 && q.v <= result.top + 1e-12);
        }
    }
}

TEST(MatrixOpsTest, Rectangles) {
    // Both axes are reversed here, and each pair is swapped on its own.
    KEDoubleRect r{10, 0, 0, 20};
    KEDoubleRectNormalize(&r);
    ExpectRect({0, 20, 10, 0}, r, "normalize");

    KEDoubleRect out;
    const KEDoubleRect left{0, 10, 10, 0};
    const KEDoubleRect touching{10, 10, 20, 0};
    // Sharing only the edge at 10 leaves no width, which counts as no intersection.
    EXPECT_FALSE(KEDoubleRectIntersect(&out, &left, &touching));
    const KEDoubleRect overlapping{5, 12, 20, 5};
    // The overlap takes the larger left and bottom, 5 and 5, and the smaller top and right, 10 and
    // 10.
    EXPECT_TRUE(KEDoubleRectIntersect(&out, &left, &overlapping));
    ExpectRect({5, 10, 10, 5}, out, "intersection");
    const KEDoubleRect apart{30, 10, 40, 0};
    EXPECT_FALSE(KEDoubleRectIntersect(&out, &left, &apart));

    // The union also spans the gap from 10 to 30 that neither rectangle covers.
    KEDoubleRectUnion(&out, &left, &apart);
    ExpectRect({0, 10, 40, 0}, out, "union");
    // An inside-out rectangle is the neutral start for accumulating a union: its extreme edges
    // lose every minimum and maximum against ordinary coordinates.
    const KEDoubleRect unset{1e30, -1e30, -1e30, 1e30};
    KEDoubleRectUnion(&out, &unset, &overlapping);
    ExpectRect(overlapping, out, "union with the unset rectangle");

    KEDoubleRect inset = left;
    KEDoubleRectInset(&inset, 1, 2);
    ExpectRect({1, 8, 9, 2}, inset, "inset");
    // Another 5 on each side moves left from 1 to 6 and right from 9 to 4; crossed edges count as
    // empty.
    KEDoubleRectInset(&inset, 5, 0);
    EXPECT_TRUE(KEDoubleRectIsEmpty(&inset));

    const KEDoublePoint outside{-5, 30};
    // The source rectangle is left unchanged and the grown one goes to out: left drops to -5 and
    // top rises to 30, while right and bottom stay.
    KEDoubleRectAddPoint(&out, &outside, &left);
    ExpectRect({-5, 30, 10, 0}, out, "add point");

    KEDoubleRectCopy(&out, &left);
    EXPECT_TRUE(KEDoubleRectEqual(&out, &left));
    out.bottom = -0.0;
    EXPECT_FALSE(KEDoubleRectEqual(&out, &left));  // bytewise: -0.0 is not 0.0
}

TEST(MatrixOpsTest, EqualityAndIdentity) {
    KEDoubleMatrix m;
    KEDoubleMatrixSetIdentity(&m);
    EXPECT_TRUE(KEDoubleMatrixIsIdentity(&m));
    KEDoubleMatrixSet(&m, 1, 2, 3, 4, 5, 6);
    KEDoubleMatrix other;
    KEDoubleMatrixCopy(&other, &m);
    EXPECT_TRUE(KEDoubleMatrixEqual(&m, &other));
    other.h = 50;
    EXPECT_FALSE(KEDoubleMatrixEqual(&m, &other));
    // The linear comparison ignores the offsets, so a different h passes, but a change to d does
    // not.
    EXPECT_TRUE(KEDoubleMatrixEqualLinear(&m, &other));
    other.d = 0;
    EXPECT_FALSE(KEDoubleMatrixEqualLinear(&m, &other));
    // Two null pointers compare equal and a single null compares unequal, in both comparisons,
    // without raising an error.
    EXPECT_TRUE(KEDoubleMatrixEqual(nullptr, nullptr));
    EXPECT_FALSE(KEDoubleMatrixEqual(&m, nullptr));
    EXPECT_FALSE(KEDoubleMatrixEqualLinear(nullptr, &m));
    EXPECT_TRUE(KEDoubleMatrixEqualLinear(nullptr, nullptr));
}

TEST(MatrixOpsTest, FloatMatrices) {
    const KEDoubleMatrix wide{1e300, -1e300, 0.1, 2, 3, 4};
    KEFloatMatrix narrow;
    KEFloatMatrixFromDouble(&narrow, &wide);
    // Values beyond the float range are clamped to the largest finite float with their sign kept,
    // rather than becoming infinite.
    EXPECT_EQ(FLT_MAX, narrow.a);
    EXPECT_EQ(-FLT_MAX, narrow.b);
    EXPECT_EQ(0.1f, narrow.c);
    KEDoubleMatrix back;
    KEDoubleMatrixFromFloat(&back, &narrow);
    // Widening keeps the value already rounded to float, so the result is double(0.1f) and not the
    // original 0.1.
    EXPECT_EQ(double(0.1f), back.c);
    EXPECT_EQ(4.0, back.v);

    KEFloatMatrix scale, translate, product, inverse;
    KEFloatMatrixSet(&scale, 2, 0, 0, 4, 6, 8);
    KEFloatMatrixSet(&translate, 1, 0, 0, 1, 10, 20);
    KEFloatMatrixConcat(&product, &scale, &translate);
    // The float form uses the same operand order: 2*10 + 6 = 26 and 4*20 + 8 = 88.
    EXPECT_EQ(26.0f, product.h);
    EXPECT_EQ(88.0f, product.v);
    KEFloatMatrixInvert(&inverse, &scale);
    EXPECT_EQ(0.5f, inverse.a);
    EXPECT_EQ(-2.0f, inverse.v);
    KEFloatMatrix singular;
    KEFloatMatrixSet(&singular, 0, 0, 0, 0, 1, 1);
    KEFloatMatrixInvert(&inverse, &singular);
    KEFloatMatrix identity;
    KEFloatMatrixSetIdentity(&identity);
    // Comparing bytes is stricter than comparing values: a -0.0 in any zero field would fail.
    EXPECT_EQ(0, memcmp(&identity, &inverse, sizeof(identity)));

    KEDoubleMatrix b;
    KEDoubleMatrixSetIdentityB(&b);
    EXPECT_TRUE(KEDoubleMatrixIsIdentity(&b));
    KEDoubleMatrixSetB(&b, 1, 2, 3, 4, 5, 6);
    ExpectMatrix({1, 2, 3, 4, 5, 6}, b, "set");
}

// Each refused call has a null in a different role: an operand, the result, the vector, the
// matrix. The final call has valid arguments and works in place; its -1 shows that the helper does
// not report an error by itself.
TEST_F(MatrixTest, ClientEntriesRefuseNullArguments) {
    KEDoubleMatrix m = kIdentity;
    KEDoubleRect r{0, 1, 1, 0};
    KEDoublePoint p{0, 0};
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedCode([&] { KEDoubleMatrixConcat(&m, nullptr, &m); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedCode([&] { KEDoubleMatrixInvert(nullptr, &m); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedCode([&] { KEDoubleMatrixAccumulateDelta(&p, &m, nullptr); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedCode([&] { KEDoubleMatrixTransformRect(&r, nullptr, &r); }));
    EXPECT_EQ(-1, RaisedCode([&] { KEDoubleMatrixTransformRect(&r, &m, &r); }));
}
