// Pages found by the label text a reader types. While the page-label
// switch of the thread is off (the library never turns it on) a text is a
// plain 1-based page number, also in parentheses; with it on, the
// document's label ranges read it first.
#pragma once

#include <cstdint>

#include "text/KEText.h"

struct _t_PDDoc;

// The page (0-based, not below startPage) whose label is the UTF-8 text;
// -1 when there is none.
int32_t PDDocFindPageByLabel(_t_PDDoc* doc, const char* text, int32_t length, int32_t startPage);
// The page of a label text (normalised and trimmed); -1 when none.
int32_t PDDocPageNumFromLabelText(_t_PDDoc* doc, KEText text);
// The same for bytes in the host encoding.
int32_t PDDocPageNumFromLabelString(_t_PDDoc* doc, const char* bytes, int32_t length);
// The pages of a range given by two label texts; both -1 when either is
// empty or none fits.
void PDDocPageRangeFromLabelText(_t_PDDoc* doc, KEText fromText, KEText toText, int32_t* first, int32_t* last);
