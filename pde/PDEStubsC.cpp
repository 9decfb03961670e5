// Placeholders until the page content cache lands.
#include "pde/PagePDEContent.h"

void PagePDEContentInit() {}
void PagePDEContentTerm() {}
void PagePDEContentPurgeDoc(_t_PDDoc*) {}

#include "include/KEErrors.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEExceptions.h"

// Raises without touching the out pointer, so whatever the caller held there stays as it was.
void PDEContentParse(PDECountedPointer<_t_PDEContent>*, CosObj, const CosObj*) {
    KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
}
