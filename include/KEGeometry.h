/* Affine matrices, points and rectangles in doubles: the geometry of PDF
   user space. */
#ifndef SORVIK_KEGEOMETRY_H
#define SORVIK_KEGEOMETRY_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A point (x, y) maps to (a*x + c*y + h, b*x + d*y + v); the identity is
   [1 0 0 1 0 0]. */
typedef struct KEDoubleMatrix {
    double a;
    double b;
    double c;
    double d;
    double h;
    double v;
} KEDoubleMatrix;

/* A point or a vector. */
typedef struct KEDoublePoint {
    double h;
    double v;
} KEDoublePoint;

/* Normalized when left <= right and bottom <= top. */
typedef struct KEDoubleRect {
    double left;
    double top;
    double right;
    double bottom;
} KEDoubleRect;

#ifdef __cplusplus
}
#endif

#endif
