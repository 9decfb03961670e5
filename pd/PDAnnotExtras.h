// Less common annotation properties: the kind tests, the highlight mode of
// links and widgets, the quadrilaterals of text markup, and popups.
//
// The operations marked "guarded" work on PDAnnotCheckCosObj of the
// annotation: for one that is not valid that is the null object, on which
// the Cos layer raises its type error.
#pragma once

#include <cstdint>

#include "include/PDModel.h"
#include "support/KEAtom.h"

// Whether the annotation is of a kind. With check set, an annotation that
// is not valid answers false; a subtype of -1 is read from the annotation
// (after the entry check).
KEBool16 PDAnnotIsWidget(PDAnnot annot, KEBool16 check, KEAtom subtype);
KEBool16 PDAnnotIsScreen(PDAnnot annot, KEBool16 check, KEAtom subtype);
KEBool16 PDAnnotIsTrapNetOrPrinterMark(PDAnnot annot, KEBool16 check, KEAtom subtype);
// A FreeText annotation whose "IT" is FreeTextTypewriter ("IT" guarded).
KEBool16 PDAnnotIsFreeTextTypewriter(PDAnnot annot, KEBool16 check, KEAtom subtype);
// Some valid annotation of the page is a TrapNet or PrinterMark.
KEBool16 PDPageHasTrapNetAnnot(PDPage page);

// Guarded. Writes "H" = mode and removes "InvisibleRect", the key that
// holds the mode of annotations without "H".
void PDAnnotSetHighlight(PDAnnot annot, KEAtom mode);
// Guarded. "H", else "InvisibleRect", when a name; else I (invert).
KEAtom PDAnnotGetHighlight(PDAnnot annot);

// A quadrilateral of a text markup annotation: eight numbers d0..d7, kept
// in "QuadPoints" in the order d4 d5 d6 d7 d2 d3 d0 d1.
struct PDAnnotQuad {
    double d[8];
};
// Guarded. "QuadPoints" is an array whose length is a non-zero multiple of
// eight.
KEBool16 PDAnnotHasQuadPoints(PDAnnot annot);
// Guarded. "QuadPoints" = a direct array of the count quadrilaterals. A
// negative count, or none given for a positive count, raises 0x40000003.
void PDAnnotSetQuadPoints(PDAnnot annot, const PDAnnotQuad* quads, int32_t count);
// Guarded. *count = the number of whole quadrilaterals of "QuadPoints" (0
// when it is no array). When the array's length is a multiple of eight and
// not 0, a new block of *count quadrilaterals the caller frees with
// KEMemFree; otherwise null.
PDAnnotQuad* PDAnnotGetQuadPoints(PDAnnot annot, int32_t* count);

// The annotation's "Popup" when that is a valid annotation: true.
KEBool16 PDAnnotGetPopup(PDAnnot annot, PDAnnot* popup);
// The annotation a Popup belongs to: its "Parent" when a dictionary, else
// the first annotation of the page whose "Popup" is this one. False for an
// annotation that is no Popup or a page without an "Annots" array.
KEBool16 PDPageFindPopupParent(PDPage page, PDAnnot popup, PDAnnot* parent);
