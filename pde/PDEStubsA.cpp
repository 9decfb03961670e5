// Placeholder rows until the content lists and structural elements land.
#include "pde/PDFEditHFT.h"

void PDEServeContentEntries(PDFEditProcs&) {}
void PDEServeStructureEntries(PDFEditProcs&) {}

#include "pde/PDEClip.h"

void _t_PDEClip::Dump(uint32_t level, PDEDumpProc proc, void* clientData) { DumpTypeLine(level, proc, clientData); }
int32_t _t_PDEClip::EnumResources(PDEResourceEnumProc, void*) { return 1; }
