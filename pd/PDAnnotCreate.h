// Making annotations and putting them into a page's "Annots" array. Each
// of these edits the document, so each makes the document-modify request
// first (0x40030028 when refused).
#pragma once

#include <cstdint>

#include "include/PDModel.h"
#include "support/KEAtom.h"

// PDModel 14: a new indirect dictionary {"Type" /Annot "Subtype" /subtype
// "Rect" [left bottom right top]} in the page's document. It is not added
// to the page and gets no "P". A null rect raises 0x40000003.
PDAnnot PDAnnotCreate(PDPage page, KEAtom subtype, const KEDoubleRect* rect);
// PDModel 77: PDAnnotCreate, then PDPageAddAnnot after addAfter.
PDAnnot PDPageCreateAnnot(PDPage page, int32_t addAfter, KEAtom subtype, const KEDoubleRect* rect);
// PDModel 78: inserts annot into the page's "Annots" so that it follows
// position addAfter: -1 puts it first, -2 last, a position past the end
// appends it; below -2 raises 0x40010018. A page without an "Annots" array
// gets a new indirect one.
void PDPageAddAnnot(PDPage page, int32_t addAfter, PDAnnot annot);
