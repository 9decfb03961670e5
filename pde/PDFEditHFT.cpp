/*
 * Builds the two editing tables, each in two variants. The descriptors g_read and g_write name a
 * fill function per variant; it gathers the rows in a temporary PDFEditProcs through Collect, then
 * copies the half it needs into the table. PDFEditHFTCreate and PDFEditHFTDestroy pass the same
 * descriptors to the variant server, which ties the tables to their per-thread slots.
 */
#include "pde/PDFEditHFT.h"

#include "support/KEAtom.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEThreadContext.h"
#include "support/KEThreadKeys.h"

namespace {

// Stands in every row that no group serves, so a call through such a row still reaches a real
// function.
const KEHFTProc kNotBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

void Collect(PDFEditProcs& procs, bool first) {
    // PDFEditProcs starts uninitialised, so every row needs a value. This must come before the
    // groups run, or it would wipe out what they served.
    for (KEHFTProc& proc : procs.read) proc = kNotBuilt;
    for (KEHFTProc& proc : procs.write) proc = kNotBuilt;
    // Set before the groups are called, since they may read it to choose between the asking and
    // the plain function.
    procs.first = first;
    PDEServeObjectEntries(procs);
    PDEServeContentEntries(procs);
    PDEServeStructureEntries(procs);
    PDEServeGlobalEntries(procs);
    PDEServeGraphicEntries(procs);
    PDEServeExtGStateEntries(procs);
    PDEServeColorSpaceEntries(procs);
    PDEServePathEntries(procs);
    PDEServeShadingEntries(procs);
    PDEServeImageEntries(procs);
    PDEServeTextEntries(procs);
    PDEServeFormEntries(procs);
}

void Fill(KEHFT table, const KEHFTProc* rows, int32_t count) {
    // Selectors start at 1 and the last one is included, which is why the arrays have one element
    // more than the count. With a count of 3, rows 1 to 3 are copied and row 0 is never used.
    for (int32_t selector = 1; selector <= count; ++selector)
        KEHFTSetEntry(table, selector, KEExtensionWrapProc(KEExtensionGetHost(), rows[selector]), 0);
}

void FillRead(KEHFT table) {
    // Collect fills both halves every time; only the read rows are used here and the write rows
    // are dropped.
    PDFEditProcs procs;
    Collect(procs, true);
    Fill(table, procs.read, PDFEditReadSel_Count);
}

void FillRead2(KEHFT table) {
    PDFEditProcs procs;
    Collect(procs, false);
    Fill(table, procs.read, PDFEditReadSel_Count);
}

void FillWrite(KEHFT table) {
    PDFEditProcs procs;
    Collect(procs, true);
    Fill(table, procs.write, PDFEditWriteSel_Count);
}

void FillWrite2(KEHFT table) {
    PDFEditProcs procs;
    Collect(procs, false);
    Fill(table, procs.write, PDFEditWriteSel_Count);
}

// Position ties the pieces together: the first fill function goes with the first table slot, the
// second with the second. Swapping one pair alone would put the permission-requesting rows in the
// wrong table.
KEHFTVariantServer g_read = {"PDFEditRead",
                              {{PDFEDITREAD_HFT_VERSION, PDFEditReadSel_Count, FillRead},
                               {PDFEDITREAD_HFT_VERSION, PDFEditReadSel_Count, FillRead2}},
                              &KEHFTSlice::pdfEditReadServer,
                              {&KEHFTSlice::pdfEditReadTable, &KEHFTSlice::pdfEditReadTable2}};
KEHFTVariantServer g_write = {"PDFEditWrite",
                               {{PDFEDITWRITE_HFT_VERSION, PDFEditWriteSel_Count, FillWrite},
                                {PDFEDITWRITE_HFT_VERSION, PDFEditWriteSel_Count, FillWrite2}},
                               &KEHFTSlice::pdfEditWriteServer,
                               {&KEHFTSlice::pdfEditWriteTable, &KEHFTSlice::pdfEditWriteTable2}};

}  // namespace

void PDFEditHFTCreate() {
    KEHFTVariantServerCreate(g_read);
    KEHFTVariantServerCreate(g_write);
}

void PDFEditHFTDestroy() {
    KEHFTVariantServerDestroy(g_read);
    KEHFTVariantServerDestroy(g_write);
}
