// Writers of an annotation's properties: title, subject, dates and contents
// (written on the text holder, which for a Popup with a parent is the
// parent) and the border (on the annotation itself). Every writer is an
// edit: after the entry check (0x20030009 for a non-dictionary) it makes the
// document-modify request (0x40030028 when refused).
#pragma once

#include <cstdint>

#include "include/KEText.h"
#include "include/PDModel.h"
#include "support/KEAtom.h"

// PDModel 23: "T" = a string of exactly the length bytes; no bytes or a
// length of 0 or less removes "T".
void PDAnnotSetTitle(PDAnnot annot, const char* bytes, int32_t length);
// The same for "Subj".
void PDAnnotSetSubject(PDAnnot annot, const char* bytes, int32_t length);
// PDModel 25: "M" = the date as a PDF date string; null removes "M".
void PDAnnotSetDate(PDAnnot annot, const KETimeRec* date);
// The same for "CreationDate".
void PDAnnotSetCreationDate(PDAnnot annot, const KETimeRec* date);
// The two above, for the date key.
void PDAnnotSetDateKey(PDAnnot annot, const KETimeRec* date, KEAtom key);
// "Contents" = a string of the bytes (empty without bytes; never removed),
// then "M" = the current local time.
void PDAnnotSetContents(PDAnnot annot, const char* bytes, int32_t length);
// "T" and "Contents" from a text, stored as a PDF text string of exactly
// its bytes (PDFDocEncoding, or FE FF and UTF-16BE) with no terminator. A
// null or empty text removes "T" and empties "Contents".
void PDAnnotSetTitleText(PDAnnot annot, KEText text);
void PDAnnotSetContentsText(PDAnnot annot, KEText text);
// PDModel 29: "Border" [0 0 width] or [0 0 width [dashes]] and "BS"
// {"Type" /Border "W" width "S" /S or /D ("D" [dashes])}; a dash count of 0
// is solid, up to 10 dashes are written, the corner radii are ignored. A
// null record raises 0x40000003, a negative dash count 0x40010018 before
// anything is written.
void PDAnnotSetBorder(PDAnnot annot, const PDAnnotBorderRec* border);
