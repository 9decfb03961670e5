// Page ranges as the page-edit entries take them: first and last 0-based
// page numbers, where a first of PD_ALL_PAGES stands for every page and a
// last of PD_LAST_PAGE for the last one.
#pragma once

#include <cstdint>

struct _t_PDDoc;

// Resolves *first and *last against the document's pages and stores the
// page count in *pageCount. Raises 0x40000003 unless the range then lies
// within the document with *first <= *last (so a document without pages
// has no range).
void PDPageRangeNormalize(_t_PDDoc* doc, int32_t* first, int32_t* last, int32_t* pageCount);
