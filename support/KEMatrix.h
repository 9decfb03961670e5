// Two-dimensional affine matrices and axis-aligned rectangles in doubles.
//
// Every operation reads all of its inputs before it writes its result, so a
// result may be one of the inputs. The double operations take exact
// shortcuts for identity matrices and unit coefficients; the float forms
// and the double forms ending in B compute the plain formulas.
//
// Concat, Invert, AccumulateDelta and TransformRect are also client entries:
// they raise 0x40000003 for a null argument.
#pragma once

#include "include/KEGeometry.h"

struct KEFloatMatrix {
    float a;
    float b;
    float c;
    float d;
    float h;
    float v;
};

bool KEDoubleMatrixIsIdentity(const KEDoubleMatrix* m) noexcept;
void KEDoubleMatrixSetIdentity(KEDoubleMatrix* m) noexcept;
void KEDoubleMatrixSet(KEDoubleMatrix* m, double a, double b, double c, double d, double h, double v) noexcept;
void KEDoubleMatrixCopy(KEDoubleMatrix* destination, const KEDoubleMatrix* source) noexcept;
// Two null matrices are equal; one null matrix is not.
bool KEDoubleMatrixEqual(const KEDoubleMatrix* m1, const KEDoubleMatrix* m2) noexcept;
// a, b, c and d equal; the translation is not compared.
bool KEDoubleMatrixEqualLinear(const KEDoubleMatrix* m1, const KEDoubleMatrix* m2) noexcept;

// result = m2 x m1: a point mapped by the result is mapped by m2 first and
// then by m1.
void KEDoubleMatrixConcat(KEDoubleMatrix* result, const KEDoubleMatrix* m1, const KEDoubleMatrix* m2);
// A singular matrix inverts to the identity.
void KEDoubleMatrixInvert(KEDoubleMatrix* result, const KEDoubleMatrix* m);
// point += the vector mapped by the linear part of m.
void KEDoubleMatrixAccumulateDelta(KEDoublePoint* point, const KEDoubleMatrix* m, const KEDoublePoint* vector);
// destination = the vector mapped by the linear part of m; with b and c both
// 0 a zero component stays exactly zero.
void KEDoubleMatrixTransformDelta(KEDoublePoint* destination, const KEDoubleMatrix* m,
                                  const KEDoublePoint* vector) noexcept;
// Applies a translation by (x, y) before m.
void KEDoubleMatrixTranslate(KEDoubleMatrix* m, double x, double y) noexcept;
// The bounding box of the four transformed corners: always normalized.
void KEDoubleMatrixTransformRect(KEDoubleRect* destination, const KEDoubleMatrix* m,
                                 const KEDoubleRect* source);

void KEDoubleRectCopy(KEDoubleRect* destination, const KEDoubleRect* source) noexcept;
// left += dx, right -= dx, bottom += dy, top -= dy.
void KEDoubleRectInset(KEDoubleRect* rect, double dx, double dy) noexcept;
void KEDoubleRectNormalize(KEDoubleRect* rect) noexcept;
void KEDoubleRectUnion(KEDoubleRect* destination, const KEDoubleRect* r1, const KEDoubleRect* r2) noexcept;
// True when the intersection is not empty; rectangles that only touch do
// not intersect.
bool KEDoubleRectIntersect(KEDoubleRect* destination, const KEDoubleRect* r1, const KEDoubleRect* r2) noexcept;
bool KEDoubleRectIsEmpty(const KEDoubleRect* rect) noexcept;
void KEDoubleRectAddPoint(KEDoubleRect* destination, const KEDoublePoint* point, const KEDoubleRect* source) noexcept;
// Bytewise: 0.0 and -0.0 differ.
bool KEDoubleRectEqual(const KEDoubleRect* r1, const KEDoubleRect* r2) noexcept;

void KEDoubleMatrixFromFloat(KEDoubleMatrix* destination, const KEFloatMatrix* source) noexcept;
// Each value clamped to the float range.
void KEFloatMatrixFromDouble(KEFloatMatrix* destination, const KEDoubleMatrix* source) noexcept;
void KEFloatMatrixSet(KEFloatMatrix* m, float a, float b, float c, float d, float h, float v) noexcept;
void KEFloatMatrixSetIdentity(KEFloatMatrix* m) noexcept;
void KEFloatMatrixInvert(KEFloatMatrix* result, const KEFloatMatrix* m) noexcept;
void KEFloatMatrixConcat(KEFloatMatrix* result, const KEFloatMatrix* m1, const KEFloatMatrix* m2) noexcept;

void KEDoubleMatrixSetB(KEDoubleMatrix* m, double a, double b, double c, double d, double h, double v) noexcept;
void KEDoubleMatrixSetIdentityB(KEDoubleMatrix* m) noexcept;
void KEDoubleMatrixInvertB(KEDoubleMatrix* result, const KEDoubleMatrix* m) noexcept;
void KEDoubleMatrixConcatB(KEDoubleMatrix* result, const KEDoubleMatrix* m1, const KEDoubleMatrix* m2) noexcept;
