// View destinations: the destination array [page fit-type arguments...]
// that names a page and how to show it. Made from a page, a fit type, a
// rectangle and a zoom, with the rectangle's corner chosen by the page's
// rotation so that the destination shows the region the caller saw.
#pragma once

#include <cstdint>

#include "include/PDModel.h"

// PDModel 34: a new direct array in the document's Cos document. Needs the
// document-modify permission (0x40030028); a page that is not valid raises
// 0x40000003, a fit type outside XYZ, Fit, FitH, FitV, FitR, FitB, FitBH,
// FitBV 0x2003002E.
PDViewDest PDViewDestCreate(PDDoc doc, PDPage page, KEAtom fitType, KEDoubleRect rect, double zoom);
// PDModel 35: destroys the array; errors are dropped.
void PDViewDestDestroy(PDViewDest dest);

// Element 0: the page's dictionary when it belongs to the destination's
// Cos document, else the page number (page null: pageNumber).
void PDViewDestSetPage(PDViewDest dest, PDPage page, int32_t pageNumber);
// Elements 1 onward for the fit type (page null: no rotation, and the
// coordinates of XYZ, FitH, FitV and their B forms are 0).
void PDViewDestSetFit(PDViewDest dest, PDPage page, KEAtom fitType, KEDoubleRect rect, double zoom);

// Readers. The page number of element 0 (an integer as it is, a page
// dictionary by its index; null 0), -1 when outside the document.
int32_t PDViewDestGetPageNum(PDViewDest dest, PDDoc doc);
// The name of element 1, "FitR" when it is not a name.
KEAtom PDViewDestGetFitType(PDViewDest dest);
// Page number, fit type, rectangle and zoom (unspecified values are
// PD_VIEW_DEST_UNSPECIFIED; rotation is not undone); raises 0x2003002E when
// dest is not an array.
void PDViewDestGetAttr(PDViewDest dest, PDDoc doc, int32_t* pageNumber, KEAtom* fitType, KEDoubleRect* rect,
                       double* zoom);
// A destination is valid when it is an array whose element 0 is an integer
// or a dictionary. The second form raises 0x2003002E when it is not.
bool PDViewDestIsValid(CosObj dest);
void PDViewDestRequireValid(CosObj dest);

// Named destinations. A name is looked up in the catalog's "Dests"
// dictionary, a string in the name tree under the catalog's "Names"
// "Dests"; a dictionary found gives its "D", anything else is returned as
// found (null when absent). Values of other kinds are returned unchanged.
CosObj PDViewDestResolve(CosObj value, PDDoc doc);
// The value of the key (length bytes) in the name tree at root; null when
// absent. The descent through "Kids" searches the kids' "Limits"; a node
// met twice on the way down or a tree deeper than kPDTreeMaxDepth raises
// 0x40000001. A tree key that starts with the UTF-16 byte order mark while
// the key searched does not raises error code 1: the two encodings cannot
// be compared byte by byte.
CosObj PDNameTreeLookupDest(CosObj root, const char* key, int32_t length);
