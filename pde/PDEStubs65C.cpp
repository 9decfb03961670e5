// Placeholders until paths, shadings, patterns, soft masks and groups land.
#include "pde/PDFEditHFT.h"

void PDEServePathEntries(PDFEditProcs&) {}
void PDEServeShadingEntries(PDFEditProcs&) {}
