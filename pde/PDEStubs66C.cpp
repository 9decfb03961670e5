// Placeholder: the rows of this group are not built yet.
#include "pde/PDFEditHFT.h"

void PDEServeFormEntries(PDFEditProcs&) {}
