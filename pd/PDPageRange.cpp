/*
 * Turns a page range that may hold sentinels into checked bounds, in place.
 */
#include "pd/PDPageRange.h"

#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "pd/PDPageTree.h"
#include "support/KEExceptions.h"

void PDPageRangeNormalize(_t_PDDoc* doc, int32_t* first, int32_t* last, int32_t* pageCount) {
    const int32_t count = PDDocCountPages(doc);
    if (*first == PD_ALL_PAGES) {
        *first = 0;
        *last = count - 1;
    }
    // With 5 pages, first 2 and PD_LAST_PAGE give 2 to 4.
    if (*last == PD_LAST_PAGE) *last = count - 1;
    if (*first < 0 || *first >= count || *last < 0 || *last >= count || *last < *first)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (pageCount) *pageCount = count;
}
