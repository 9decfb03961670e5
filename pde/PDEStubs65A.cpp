// Placeholders until graphic elements and graphics states land.
#include "pde/PDEGraphicState.h"

void PDEGraphicStateTerm() noexcept {}

#include "pde/PDFEditHFT.h"

void PDEServeGraphicEntries(PDFEditProcs&) {}
void PDEServeExtGStateEntries(PDFEditProcs&) {}
