// Readers and simple writers of an annotation's common properties: subtype,
// rectangle, colour, title, subject, contents, dates, border, flags, open
// state and appearance streams, and the page readers that skip the page
// record check. The text properties ("T", "Subj", "Contents", "M",
// "CreationDate", "C") are read from the text holder (PDAnnotResolvePopup);
// everything else from the annotation itself.
//
// Entries that write an annotation make the document-modify request first
// (0x40030028 when refused); PDAnnotSetOpen alone does not, since opening
// or closing a note never makes the document need saving.
#pragma once

#include <cstdint>

#include "include/KEText.h"
#include "include/PDModel.h"
#include "support/KEAtom.h"

// Error raised by PDAnnotSetColor for a colour that is not RGB.
constexpr KEErrorCode kPDErrAnnotColorSpace = 0x20030033;
// The tolerance of colour comparisons when a colour is set.
constexpr double kPDAnnotColorTolerance = 1.0 / 256.0;

// --- PDModel entries ------------------------------------------------------

// Hooks around a change of an annotation entry; they do nothing (the second
// looks at the object only).
void PDModelEmptyEntry(PDAnnot annot, KEAtom key);
void PDAnnotEmptyEntry(PDAnnot annot, KEAtom key, void* data);
// An entry this library does not offer: raises error code 1.
void PDAnnotUnsupportedEntry(PDAnnot annot, void* data);

// "Subtype" as an atom, -1 when absent or not a name; after the entry check.
KEAtom PDAnnotGetSubtype(PDAnnot annot);
// "Rect" = [left bottom right top] as a direct array of reals. A null rect
// raises 0x40000003.
void PDAnnotSetRect(PDAnnot annot, const KEDoubleRect* rect);

// The text holder's "C" as RGB (components 0-2 in single precision, 3 is
// 0): true. Without "C": the default colour (pale yellow for Text and Popup
// notes, black otherwise), false. A null out raises 0x40000003; a "C" of
// fewer than three numbers raises the Cos type error.
KEBool16 PDAnnotGetColor(PDAnnot annot, PDColorValueRec* color);
// Sets the annotation's own "C": a colour within 1/256 of the default
// removes it, one within 1/256 of the present colour changes nothing,
// anything else is written as three direct reals. Null raises 0x40000003,
// a colour space other than RGB 0x20030033.
void PDAnnotSetColor(PDAnnot annot, const PDColorValueRec* color);

// The text holder's "T". A null buffer, or a size below 1, answers the
// string's length and writes nothing; otherwise min(length, size - 1)
// bytes are copied and a zero byte added, and their number answered. Not a
// string: 0 (with buffer[0] = 0 when there is room).
int32_t PDAnnotGetTitle(PDAnnot annot, char* buffer, int32_t size);
// The text holder's "M" parsed as a PDF date (at most 63 bytes of it):
// false when absent or unparsable. A null out raises 0x40000003, an "M"
// that is no string 0x20030009.
KEBool16 PDAnnotGetDate(PDAnnot annot, KETimeRec* date);

// The border from "BS" or else "Border", with radii 0 (see
// PDAnnotReadBorder). A null out raises 0x40000003.
void PDAnnotGetBorder(PDAnnot annot, PDAnnotBorderRec* border);

// "F" as an integer, 0 when absent.
int32_t PDAnnotGetFlags(PDAnnot annot);
// Non-zero: "F" = the flags as a direct integer; 0 removes "F".
void PDAnnotSetFlags(PDAnnot annot, int32_t flags);

// --- Operations no table entry reaches ------------------------------------

// What the border reader finds: width, style ("S" solid, "D" dashed, or
// the "BS" style as given) and the dash values in use.
struct PDAnnotBorderInfo {
    int32_t width;
    KEAtom style;
    int32_t dashCount;  // 0 to 10
    double dashes[10];
};
// Width 1, style S and no dashes, unless "BS" (width "W", style "S", and
// for style D the first ten numbers of its "D" array) or else "Border"
// (width element 2; a fourth element must be a dash array, and a non-empty
// one makes the style D) says otherwise. A "BS" without "W" or "S" raises
// the Cos type error.
void PDAnnotReadBorder(PDAnnot annot, PDAnnotBorderInfo* info);

// The page's "Annots" read from its dictionary without the page record
// check: their number (0 when there is no array), and element index (null
// out of range; a page without an "Annots" array raises the Cos type error).
int32_t PDPageGetNumAnnotsUnchecked(PDPage page);
PDAnnot PDPageGetAnnotUnchecked(PDPage page, int32_t index);

// "Subj" of the text holder, as PDAnnotGetTitle.
int32_t PDAnnotGetSubject(PDAnnot annot, char* buffer, int32_t size);
// "Contents" of the text holder: a null buffer, or a size below 1, answers
// the length; otherwise the buffer is zero-filled and min(length, size - 1)
// bytes are copied and counted. Absent: 0.
int32_t PDAnnotGetContents(PDAnnot annot, char* buffer, int32_t size);
KEBool16 PDAnnotHasContents(PDAnnot annot);
// The title or contents as a PDF text string (UTF-16 with a byte-order
// mark, or PDFDocEncoding); the text is emptied first.
void PDAnnotGetTitleText(PDAnnot annot, KEText text);
void PDAnnotGetContentsText(PDAnnot annot, KEText text);
// "CreationDate" of the text holder, as PDAnnotGetDate.
KEBool16 PDAnnotGetCreationDate(PDAnnot annot, KETimeRec* date);

// "Open" as a boolean, false when absent.
KEBool16 PDAnnotGetOpen(PDAnnot annot);
// Writes "Open" when it is absent or differs; the document's modified
// state is left as it was, and no permission is asked.
void PDAnnotSetOpen(PDAnnot annot, KEBool16 open);

// The annotation's entry under key; the key "U" stands for its action or
// destination ("Dest" when present, else "A"). Errors become 0x2003002E
// unless the strict-error switch is on.
CosObj PDAnnotGetEntry(PDAnnot annot, KEAtom key);
KEBool16 PDAnnotHasEntry(PDAnnot annot, KEAtom key);

// The appearance stream of a kind ("N", "R" or "D"): the stream under
// "AP", or of the dictionary under "AP" the state "AS" names. False when
// there is none, or on an error (raised again under the strict-error
// switch). out may be null.
KEBool16 PDAnnotGetAppearance(PDAnnot annot, CosObj* out, KEAtom kind);
KEBool16 PDAnnotGetNormalAppearance(PDAnnot annot, CosObj* out);
// "AP" is present; errors as PDAnnotGetAppearance.
KEBool16 PDAnnotHasAppearance(PDAnnot annot);
// A Text note without "AP".
KEBool16 PDAnnotIsTextWithoutAppearance(PDAnnot annot);
