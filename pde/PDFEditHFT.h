// The "PDFEditRead" and "PDFEditWrite" tables. Each Part of the layer fills
// the rows it owns; the two variants of a table differ only where the first
// makes a permission request before doing what the second does.
#pragma once

#include "include/PDFEdit.h"
#include "support/KEHFTEntry.h"

struct PDFEditProcs {
    KEHFTProc read[PDFEditReadSel_Count + 1];
    KEHFTProc write[PDFEditWriteSel_Count + 1];
    // True while the first (permission-requesting) variant is filled.
    bool first;
};

// A served row: the function with exactly the prototype clients call it
// through, run inside the error boundary.
#define PDE_SERVE_READ(procs, name, function) \
    (procs).read[PDFEditReadSel_##name] =     \
        reinterpret_cast<KEHFTProc>(&KEEntry<static_cast<PDFEditRead##name##Proc>(&function)>::Call)
#define PDE_SERVE_WRITE(procs, name, function) \
    (procs).write[PDFEditWriteSel_##name] =    \
        reinterpret_cast<KEHFTProc>(&KEEntry<static_cast<PDFEditWrite##name##Proc>(&function)>::Call)

// The rows of each group of entries.
void PDEServeObjectEntries(PDFEditProcs& procs);
void PDEServeContentEntries(PDFEditProcs& procs);
void PDEServeStructureEntries(PDFEditProcs& procs);
void PDEServeGlobalEntries(PDFEditProcs& procs);
void PDEServeGraphicEntries(PDFEditProcs& procs);
void PDEServeExtGStateEntries(PDFEditProcs& procs);
void PDEServeColorSpaceEntries(PDFEditProcs& procs);
void PDEServePathEntries(PDFEditProcs& procs);
void PDEServeShadingEntries(PDFEditProcs& procs);
void PDEServeImageEntries(PDFEditProcs& procs);
void PDEServeTextEntries(PDFEditProcs& procs);
void PDEServeFormEntries(PDFEditProcs& procs);

// Creates or adopts the two servers (start-up), and gives them up
// (shut-down; destroyed on the process's last termination).
void PDFEditHFTCreate();
void PDFEditHFTDestroy();
