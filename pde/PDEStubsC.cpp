// Placeholders until the page content cache lands.
#include "pde/PagePDEContent.h"

void PagePDEContentInit() {}
void PagePDEContentTerm() {}
void PagePDEContentPurgeDoc(_t_PDDoc*) {}
