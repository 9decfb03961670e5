#include "pd/PDPage.h"

#include "pd/PDDoc.h"

void PDDocFreePageRecords(_t_PDDoc* doc) noexcept {
    for (_t_PDPage* page : doc->pageRecords) delete page;
    doc->pageRecords.clear();
    doc->pageFlags.clear();
}
