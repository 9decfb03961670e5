// Placeholders until colour spaces land.
#include "pde/PDEColorSpace.h"

void PDEColorSpaceCacheInit() noexcept {}
void PDEColorSpaceCacheTerm() noexcept {}

#include "pde/PDFEditHFT.h"

void PDEServeColorSpaceEntries(PDFEditProcs&) {}
