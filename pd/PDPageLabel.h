// Page labels: the display numbers of pages ("iii", "A-7"). A label is a
// dictionary with a numbering style "S" (D, R, r, A, a; none means no
// number), a prefix "P" and the number "St" of its range's first page. The
// catalog's "PageLabels" number tree maps the first page of each range to
// its label; a page below the first key has no label.
//
// Page numbers are 0-based throughout. Every walk of the tree is bounded:
// the range search stops at a node it has passed and after
// kPDPageLabelMaxNodes nodes.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/KEErrors.h"
#include "support/KEAtom.h"
#include "text/KEText.h"

struct _t_PDDoc;

using PDPageLabel = CosObj;

constexpr KEErrorCode kPDErrBadPageLabel = 0x20030004;
constexpr int32_t kPDPageLabelMaxNodes = 65536;

// Label dictionaries.

// A dictionary whose "Type" (PageLabel), "S" (D, R, r, A, a or None), "P"
// (a string) and "St" (an integer from 1 up that fits in 32 bits) are
// right where present.
bool PDPageLabelIsValid(PDPageLabel label);
// Raises kPDErrBadPageLabel unless the label is valid; the label.
PDPageLabel PDPageLabelCheck(PDPageLabel label);
// The object when it is a valid label, else null.
PDPageLabel PDPageLabelCheckCosObj(CosObj obj);
// A new indirect label of the document (document-modify permission
// required). "S" is written unless the style is None, "St" only with a
// style and a start above 1, "P" only for a prefix of 1 byte or more. A
// style that is no numbering style raises kPDErrBadPageLabel, a negative
// length 0x40000003.
PDPageLabel PDDocNewPageLabel(_t_PDDoc* doc, KEAtom style, const char* prefix, int32_t length, int32_t start);
// The same from a private copy of the prefix bytes, which may lie in an
// object of the document.
PDPageLabel PDPageLabelNew(_t_PDDoc* doc, KEAtom style, const char* prefix, int32_t length, int32_t start);
// The same with the prefix as text (null or empty: none), stored as its
// PDF text string without a terminator.
PDPageLabel PDPageLabelNewText(_t_PDDoc* doc, KEAtom style, KEText prefix, int32_t start);
// "S" of a valid label; None otherwise and when absent.
KEAtom PDPageLabelGetStyle(PDPageLabel label);
// "P" of a valid label: the string's own bytes (not terminated) and their
// count; null and 0 when invalid, absent or empty.
const char* PDPageLabelGetPrefix(PDPageLabel label, int32_t* length);
// Empties text, then sets it from the prefix when there is one.
void PDPageLabelGetPrefixText(PDPageLabel label, KEText text);
// "St" of a valid label; 1 otherwise and when absent.
int32_t PDPageLabelGetStart(PDPageLabel label);
bool PDPageLabelEqualPrefix(PDPageLabel a, PDPageLabel b);
// Both valid with the same style, start and prefix.
bool PDPageLabelEqual(PDPageLabel a, PDPageLabel b);
// Both valid with the same style and prefix.
bool PDPageLabelSameStyleAndPrefix(PDPageLabel a, PDPageLabel b);
// Whether later, for a range starting at laterFirst, carries on the
// numbering of earlier starting at earlierFirst: same style and prefix and,
// unless there is no number, a start that is earlier's plus the distance.
bool PDPageLabelContinues(PDPageLabel earlier, int64_t earlierFirst, PDPageLabel later, int64_t laterFirst);

// The document's labels (pd/PDPageLabelDoc.cpp).

// Modes of the range search.
constexpr int32_t kPDPageLabelContaining = 0;  // the greatest key not above the page
constexpr int32_t kPDPageLabelAtOrAfter = 1;   // the smallest key not below it
// The label found in tree for page, its key through start (-1 when none is
// found); null when none is. Keys that are not 32-bit integers and kids
// without integer "Limits" are passed over.
PDPageLabel PDPageLabelFindRange(CosObj tree, int64_t page, int32_t* start, int32_t mode);
// For a page inside a range: a new label with the range's style and prefix
// and its start, or with adjust the number the page itself carries; null
// otherwise. A number beyond 32 bits raises 0x4000000C.
PDPageLabel PDDocGetPageLabel(_t_PDDoc* doc, int32_t page, bool adjust);
// For 0 <= page < page count: the range's own label with its first and
// last page; null and -1 otherwise. first and last may be null.
PDPageLabel PDDocGetPageLabelRange(_t_PDDoc* doc, int32_t page, int32_t* first, int32_t* last);
// Makes the range that starts at page use label, merging it with the
// ranges before and after when the numbering carries on. A negative page
// is ignored; an invalid label raises 0x40000003.
void PDDocSetPageLabelAt(_t_PDDoc* doc, int32_t page, PDPageLabel label);
// Makes page carry on the numbering of the range before it.
void PDDocRemovePageLabelAt(_t_PDDoc* doc, int32_t page);
// The same for pages of the document only; other pages are ignored.
void PDDocSetPageLabel(_t_PDDoc* doc, int32_t page, PDPageLabel label);
void PDDocRemovePageLabel(_t_PDDoc* doc, int32_t page);
// Whether the tree says more than the plain decimal numbering from 1.
bool PDPageLabelsAreMeaningful(CosObj tree);
bool PDDocHasPageLabels(_t_PDDoc* doc);
// Removes a "PageLabels" that says nothing.
void PDDocTidyPageLabels(_t_PDDoc* doc);
// After count pages were inserted after page after (-1: before the
// first), with the new page count: moves the ranges that follow.
void PDDocShiftPageLabelsForInsert(_t_PDDoc* doc, int32_t after, int32_t count);
// After pages first .. first + count - 1 left, with the new page count.
void PDDocShiftPageLabelsForDelete(_t_PDDoc* doc, int32_t first, int32_t count);
// Takes pages first .. first + count - 1 out of the numbering; the pages
// counted are the document's, plus count unless keepCount.
void PDDocShiftPageLabelRanges(_t_PDDoc* doc, int32_t first, int32_t count, bool keepCount);
// After the page at from moved to follow page to.
void PDDocMovePageLabels(_t_PDDoc* doc, int32_t from, int32_t to);
