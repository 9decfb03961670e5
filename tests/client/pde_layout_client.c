/* The public records of the content tables keep their published layout:
   clients compiled against it pass them by size and read fields by
   offset. Checked when this file compiles; the check function only makes
   the result visible as a test. */
#include <stddef.h>
#include <stdio.h>

#include "PDFEdit.h"
#include "pde_core_checks.h"

/* Pins sizes and chosen member offsets at compile time, so a mismatch stops the build before any
   test runs. A size check alone misses members that swap places or fill padding, hence the
   offsets; members not listed here can still move unnoticed. */
_Static_assert(sizeof(PDEContentAttrs) == 128, "PDEContentAttrs size");
_Static_assert(offsetof(PDEContentAttrs, cacheDevice) == 4, "PDEContentAttrs cacheDevice");
_Static_assert(offsetof(PDEContentAttrs, formBBox) == 40, "PDEContentAttrs formBBox");
_Static_assert(offsetof(PDEContentAttrs, formMatrix) == 72, "PDEContentAttrs formMatrix");
_Static_assert(sizeof(PDEFilterSpec) == 24, "PDEFilterSpec size");
_Static_assert(offsetof(PDEFilterSpec, name) == 16, "PDEFilterSpec name");
/* Entries start right after 4 bytes and are 24 bytes each, so entry 2 begins at 4 + 2 * 24 = 52. */
_Static_assert(offsetof(PDEFilterArray, spec) == 4, "PDEFilterArray entries");
_Static_assert(sizeof(PDEColorValue) == 48, "PDEColorValue size");
_Static_assert(sizeof(PDEColorSpec) == 56, "PDEColorSpec size");
_Static_assert(sizeof(PDEGraphicState) == 256, "PDEGraphicState size");
/* The colour specs sit back to back: 8 + 56 = 64 for stroke, 64 + 56 = 120 for the dash. Growing
   PDEColorSpec shifts everything behind them. */
_Static_assert(offsetof(PDEGraphicState, fillColorSpec) == 8, "PDEGraphicState fill");
_Static_assert(offsetof(PDEGraphicState, strokeColorSpec) == 64, "PDEGraphicState stroke");
_Static_assert(offsetof(PDEGraphicState, dashPhase) == 120, "PDEGraphicState dash");
_Static_assert(offsetof(PDEGraphicState, lineWidth) == 172, "PDEGraphicState line width");
_Static_assert(offsetof(PDEGraphicState, renderIntent) == 192, "PDEGraphicState intent");
_Static_assert(offsetof(PDEGraphicState, extGState) == 200, "PDEGraphicState ExtGState");
_Static_assert(offsetof(PDEGraphicState, softMaskMatrix) == 208, "PDEGraphicState soft-mask matrix");
/* 52 is no multiple of 8, so a member needing 8-byte alignment would break this size. */
_Static_assert(sizeof(PDEImageAttrs) == 52, "PDEImageAttrs size");
_Static_assert(offsetof(PDEImageAttrs, decode) == 16, "PDEImageAttrs decode");
_Static_assert(offsetof(PDEImageAttrs, intent) == 48, "PDEImageAttrs intent");
_Static_assert(sizeof(PDETextStateRec) == 28, "PDETextStateRec size");
_Static_assert(offsetof(PDETextStateRec, renderMode) == 12, "PDETextStateRec render mode");
_Static_assert(offsetof(PDETextStateRec, textRise) == 24, "PDETextStateRec rise");

int pde_core_record_layout(char* why, size_t size) {
    (void)why;
    (void)size;
    /* Reached only in a build where every assertion held, so success needs no runtime test. */
    return 0;
}
