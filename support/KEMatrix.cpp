/*
 * Computes with affine matrices that map (x, y) to (a*x + c*y + h, b*x + d*y + v), and with
 * rectangles whose top is the larger vertical edge. The entries that can raise check for null
 * first; Concat and Invert then try exact shortcuts before the general formula. The float and B
 * forms of those two go straight to the shared templates PlainConcat and PlainInvert. Rectangle
 * transforms map the corners and collect them with KEDoubleRectAddPoint.
 */
#include "support/KEMatrix.h"

#include "include/KEErrors.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"
#include "support/KEStringUtils.h"

namespace {

// Called before the first write, so a raise leaves the result untouched.
void RequireArguments(bool present) {
    if (!present) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

// The plain formulas, shared by the float forms and the B forms.
template <class M>
void PlainConcat(M* result, const M* m1, const M* m2) noexcept {
    // The copies allow result to be m1 or m2; with result equal to m1, the line for c would
    // otherwise read an overwritten a.
    const M x = *m1;
    const M y = *m2;
    result->a = x.a * y.a + x.c * y.b;
    result->b = x.b * y.a + x.d * y.b;
    result->c = x.a * y.c + x.c * y.d;
    result->d = x.b * y.c + x.d * y.d;
    // m1 also scales m2's translation: with m1 scaling by 2 and m2 moving by (10, 0), h is 20, and
    // (1, 0) goes to (11, 0) and then to (22, 0).
    result->h = x.a * y.h + x.c * y.v + x.h;
    result->v = x.b * y.h + x.d * y.v + x.v;
}

template <class M>
void PlainInvert(M* result, const M* m) noexcept {
    const M x = *m;
    // f is the negated determinant, which explains the signs below. For a = 2, d = 4, h = 6, v = 8
    // and b = c = 0, f is -8 and the inverse has a = 0.5, d = 0.25, h = -3 and v = -2.
    const auto f = x.b * x.c - x.a * x.d;
    if (f == 0) {
        *result = M{1, 0, 0, 1, 0, 0};
        return;
    }
    M inverse;
    inverse.a = -x.d / f;
    inverse.b = x.b / f;
    inverse.c = x.c / f;
    inverse.d = -x.a / f;
    inverse.h = -(inverse.a * x.h + inverse.c * x.v);
    inverse.v = -(inverse.b * x.h + inverse.d * x.v);
    *result = inverse;
}

// a * x with the exact shortcuts of the rectangle transform: unit
// coefficients give x or -x.
double ScaleExact(double coefficient, double x) noexcept {
    if (coefficient == 1.0) return x;
    if (coefficient == -1.0) return -x;
    return coefficient * x;
}

// b * x that is 0 without computing for a zero coefficient.
double ShearExact(double coefficient, double x) noexcept { return coefficient == 0.0 ? 0.0 : coefficient * x; }

}  // namespace

bool KEDoubleMatrixIsIdentity(const KEDoubleMatrix* m) noexcept {
    return m->a == 1.0 && m->b == 0.0 && m->c == 0.0 && m->d == 1.0 && m->h == 0.0 && m->v == 0.0;
}

void KEDoubleMatrixSetIdentity(KEDoubleMatrix* m) noexcept { *m = KEDoubleMatrix{1.0, 0.0, 0.0, 1.0, 0.0, 0.0}; }

void KEDoubleMatrixSet(KEDoubleMatrix* m, double a, double b, double c, double d, double h, double v) noexcept {
    *m = KEDoubleMatrix{a, b, c, d, h, v};
}

void KEDoubleMatrixCopy(KEDoubleMatrix* destination, const KEDoubleMatrix* source) noexcept {
    *destination = *source;
}

bool KEDoubleMatrixEqual(const KEDoubleMatrix* m1, const KEDoubleMatrix* m2) noexcept {
    if (!m1 || !m2) return m1 == m2;
    return KEDoubleMatrixEqualLinear(m1, m2) && m1->h == m2->h && m1->v == m2->v;
}

bool KEDoubleMatrixEqualLinear(const KEDoubleMatrix* m1, const KEDoubleMatrix* m2) noexcept {
    if (!m1 || !m2) return m1 == m2;
    return m1->a == m2->a && m1->b == m2->b && m1->c == m2->c && m1->d == m2->d;
}

void KEDoubleMatrixConcat(KEDoubleMatrix* result, const KEDoubleMatrix* m1, const KEDoubleMatrix* m2) {
    RequireArguments(result && m1 && m2);
    // Copying keeps the other matrix exact. With m1 the identity and an infinite h in m2, the
    // formula would compute 0 * infinity and give a NaN v.
    if (KEDoubleMatrixIsIdentity(m1)) {
        *result = *m2;
    } else if (KEDoubleMatrixIsIdentity(m2)) {
        *result = *m1;
    } else {
        PlainConcat(result, m1, m2);
    }
}

void KEDoubleMatrixInvert(KEDoubleMatrix* result, const KEDoubleMatrix* m) {
    RequireArguments(result && m);
    const KEDoubleMatrix x = *m;
    if (KEDoubleMatrixIsIdentity(&x)) {
        *result = x;
        return;
    }
    const double f = x.b * x.c - x.a * x.d;
    if (f == 0.0) {
        KEDoubleMatrixSetIdentity(result);
        return;
    }
    KEDoubleMatrix inverse;
    // f = 1 means a determinant of -1, as in the flip y' = 100 - y (d = -1, v = 100), which
    // inverts to itself without a division.
    if (f == 1.0) {
        inverse.a = -x.d;
        inverse.b = x.b;
        inverse.c = x.c;
        inverse.d = -x.a;
    } else {
        inverse.a = -x.d / f;
        inverse.b = x.b / f;
        inverse.c = x.c / f;
        inverse.d = -x.a / f;
    }
    inverse.h = -(inverse.a * x.h + inverse.c * x.v);
    inverse.v = -(inverse.b * x.h + inverse.d * x.v);
    *result = inverse;
}

void KEDoubleMatrixAccumulateDelta(KEDoublePoint* point, const KEDoubleMatrix* m, const KEDoublePoint* vector) {
    RequireArguments(point && m && vector);
    const double x = vector->h;
    const double y = vector->v;
    // Both sums are taken before point is written, because point and vector may be the same
    // object.
    const double dh = m->a * x + m->c * y;
    const double dv = m->b * x + m->d * y;
    point->h += dh;
    point->v += dv;
}

void KEDoubleMatrixTransformDelta(KEDoublePoint* destination, const KEDoubleMatrix* m,
                                  const KEDoublePoint* vector) noexcept {
    const KEDoublePoint in = *vector;
    // Without cross terms a zero component is passed through instead of multiplied, so an infinite
    // coefficient cannot turn it into NaN.
    if (m->b == 0.0 && m->c == 0.0) {
        KEDoublePoint out = in;
        if (in.h != 0.0) out.h = m->a * in.h;
        if (in.v != 0.0) out.v = m->d * in.v;
        *destination = out;
        return;
    }
    *destination = KEDoublePoint{m->a * in.h + m->c * in.v, m->b * in.h + m->d * in.v};
}

// Only h and v change. With a = 2, d = 3, b = c = 0, h = 10 and v = 0, a move by (5, 1) gives h =
// 20 and v = 3.
void KEDoubleMatrixTranslate(KEDoubleMatrix* m, double x, double y) noexcept {
    const double dh = m->a * x + m->c * y;
    const double dv = m->b * x + m->d * y;
    m->h += dh;
    m->v += dv;
}

void KEDoubleMatrixTransformRect(KEDoubleRect* destination, const KEDoubleMatrix* m, const KEDoubleRect* source) {
    RequireArguments(destination && m && source);
    const KEDoubleRect in = *source;
    const KEDoubleMatrix x = *m;
    // The exact helpers keep infinite edges usable: with b = 0, a plain b * px would be NaN for an
    // infinite px.
    auto map = [&x](double px, double py) {
        return KEDoublePoint{ScaleExact(x.a, px) + ShearExact(x.c, py) + x.h,
                             ShearExact(x.b, px) + ScaleExact(x.d, py) + x.v};
    };
    const KEDoublePoint corners[4] = {map(in.left, in.top), map(in.right, in.top), map(in.right, in.bottom),
                                      map(in.left, in.bottom)};
    // Starts from the first corner, since an all-zero box would pull in the origin. A quarter turn
    // (a = 0, b = 1, c = -1, d = 0) takes left 0, bottom 0, right 4, top 2 to left -2, bottom 0,
    // right 0, top 4.
    KEDoubleRect box{corners[0].h, corners[0].v, corners[0].h, corners[0].v};
    for (int i = 1; i < 4; ++i) KEDoubleRectAddPoint(&box, &corners[i], &box);
    *destination = box;
}

void KEDoubleRectCopy(KEDoubleRect* destination, const KEDoubleRect* source) noexcept { *destination = *source; }

// Negative amounts enlarge the rectangle. Too large an inset crosses the edges: left 0 and right
// 10 with dx = 6 become 6 and 4, which KEDoubleRectIsEmpty reports as empty.
void KEDoubleRectInset(KEDoubleRect* rect, double dx, double dy) noexcept {
    rect->left += dx;
    rect->right -= dx;
    rect->bottom += dy;
    rect->top -= dy;
}

void KEDoubleRectNormalize(KEDoubleRect* rect) noexcept {
    if (rect->left > rect->right) {
        const double swap = rect->left;
        rect->left = rect->right;
        rect->right = swap;
    }
    if (rect->bottom > rect->top) {
        const double swap = rect->bottom;
        rect->bottom = rect->top;
        rect->top = swap;
    }
}

// Empty inputs are not skipped: an all-zero rectangle stretches the union to the origin.
void KEDoubleRectUnion(KEDoubleRect* destination, const KEDoubleRect* r1, const KEDoubleRect* r2) noexcept {
    const KEDoubleRect x = *r1;
    const KEDoubleRect y = *r2;
    destination->left = x.left < y.left ? x.left : y.left;
    destination->bottom = x.bottom < y.bottom ? x.bottom : y.bottom;
    destination->right = x.right > y.right ? x.right : y.right;
    destination->top = x.top > y.top ? x.top : y.top;
}

bool KEDoubleRectIntersect(KEDoubleRect* destination, const KEDoubleRect* r1, const KEDoubleRect* r2) noexcept {
    const KEDoubleRect x = *r1;
    const KEDoubleRect y = *r2;
    destination->left = x.left > y.left ? x.left : y.left;
    destination->bottom = x.bottom > y.bottom ? x.bottom : y.bottom;
    destination->right = x.right < y.right ? x.right : y.right;
    destination->top = x.top < y.top ? x.top : y.top;
    // The destination is written even when the result is false; spans 0 to 5 and 8 to 10 leave
    // left 8 and right 5.
    return !KEDoubleRectIsEmpty(destination);
}

bool KEDoubleRectIsEmpty(const KEDoubleRect* rect) noexcept {
    return rect->left >= rect->right || rect->bottom >= rect->top;
}

void KEDoubleRectAddPoint(KEDoubleRect* destination, const KEDoublePoint* point, const KEDoubleRect* source) noexcept {
    const KEDoublePoint p = *point;
    KEDoubleRect r = *source;
    if (p.h < r.left) r.left = p.h;
    if (p.h > r.right) r.right = p.h;
    if (p.v < r.bottom) r.bottom = p.v;
    if (p.v > r.top) r.top = p.v;
    *destination = r;
}

bool KEDoubleRectEqual(const KEDoubleRect* r1, const KEDoubleRect* r2) noexcept {
    return KEmemcmp(r1, r2, sizeof(KEDoubleRect)) == 0;
}

void KEDoubleMatrixFromFloat(KEDoubleMatrix* destination, const KEFloatMatrix* source) noexcept {
    const KEFloatMatrix x = *source;
    *destination = KEDoubleMatrix{x.a, x.b, x.c, x.d, x.h, x.v};
}

void KEFloatMatrixFromDouble(KEFloatMatrix* destination, const KEDoubleMatrix* source) noexcept {
    // Values within the float range are still rounded, so taking 0.1 to float and back does not
    // restore it.
    const KEDoubleMatrix x = *source;
    *destination = KEFloatMatrix{KEConvDoubleToFloatClamp(x.a), KEConvDoubleToFloatClamp(x.b),
                                 KEConvDoubleToFloatClamp(x.c), KEConvDoubleToFloatClamp(x.d),
                                 KEConvDoubleToFloatClamp(x.h), KEConvDoubleToFloatClamp(x.v)};
}

void KEFloatMatrixSet(KEFloatMatrix* m, float a, float b, float c, float d, float h, float v) noexcept {
    *m = KEFloatMatrix{a, b, c, d, h, v};
}

void KEFloatMatrixSetIdentity(KEFloatMatrix* m) noexcept { *m = KEFloatMatrix{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}; }

void KEFloatMatrixInvert(KEFloatMatrix* result, const KEFloatMatrix* m) noexcept { PlainInvert(result, m); }

void KEFloatMatrixConcat(KEFloatMatrix* result, const KEFloatMatrix* m1, const KEFloatMatrix* m2) noexcept {
    PlainConcat(result, m1, m2);
}

void KEDoubleMatrixSetB(KEDoubleMatrix* m, double a, double b, double c, double d, double h, double v) noexcept {
    *m = KEDoubleMatrix{a, b, c, d, h, v};
}

void KEDoubleMatrixSetIdentityB(KEDoubleMatrix* m) noexcept { *m = KEDoubleMatrix{1.0, 0.0, 0.0, 1.0, 0.0, 0.0}; }

// Unlike KEDoubleMatrixInvert, this has no null check and no identity shortcut: inverting the
// identity yields -0.0 for b, c, h and v, which KEDoubleMatrixIsIdentity still accepts.
void KEDoubleMatrixInvertB(KEDoubleMatrix* result, const KEDoubleMatrix* m) noexcept { PlainInvert(result, m); }

void KEDoubleMatrixConcatB(KEDoubleMatrix* result, const KEDoubleMatrix* m1, const KEDoubleMatrix* m2) noexcept {
    PlainConcat(result, m1, m2);
}

// KEDoubleRectEqual compares bytes, so padding inside KEDoubleRect would break it; four doubles
// fill exactly 32.
static_assert(sizeof(KEDoubleMatrix) == 48 && sizeof(KEDoubleRect) == 32 && sizeof(KEDoublePoint) == 16);
static_assert(sizeof(KEFloatMatrix) == 24);
