#include "pde/PDFEditHFT.h"

#include "support/KEAtom.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEThreadContext.h"
#include "support/KEThreadKeys.h"

namespace {

KEHFTServer* g_readServer = nullptr;
KEHFTServer* g_writeServer = nullptr;
KEHFT g_read = nullptr;
KEHFT g_read2 = nullptr;
KEHFT g_write = nullptr;
KEHFT g_write2 = nullptr;

KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

const KEHFTProc kNotBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

void Collect(PDFEditProcs& procs, bool first) {
    for (KEHFTProc& proc : procs.read) proc = kNotBuilt;
    for (KEHFTProc& proc : procs.write) proc = kNotBuilt;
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
}

void Fill(KEHFT table, const KEHFTProc* rows, int32_t count) {
    for (int32_t selector = 1; selector <= count; ++selector)
        KEHFTSetEntry(table, selector, KEExtensionWrapProc(KEExtensionGetHost(), rows[selector]), 0);
}

void FillRead(KEHFT table) {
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

const KEHFTTableSpec kRead = {PDFEDITREAD_HFT_VERSION, PDFEditReadSel_Count, FillRead};
const KEHFTTableSpec kRead2 = {PDFEDITREAD_HFT_VERSION, PDFEditReadSel_Count, FillRead2};
const KEHFTTableSpec kWrite = {PDFEDITWRITE_HFT_VERSION, PDFEditWriteSel_Count, FillWrite};
const KEHFTTableSpec kWrite2 = {PDFEDITWRITE_HFT_VERSION, PDFEditWriteSel_Count, FillWrite2};

KEHFT ReadGetter(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, kRead, &g_read, slice ? &slice->pdfEditReadTable : nullptr);
}
KEHFT ReadGetter2(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, kRead2, &g_read2, slice ? &slice->pdfEditReadTable2 : nullptr);
}
KEHFT WriteGetter(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, kWrite, &g_write, slice ? &slice->pdfEditWriteTable : nullptr);
}
KEHFT WriteGetter2(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, kWrite2, &g_write2, slice ? &slice->pdfEditWriteTable2 : nullptr);
}

void ReadDestroyer(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&g_read, slice ? &slice->pdfEditReadTable : nullptr);
}
void ReadDestroyer2(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&g_read2, slice ? &slice->pdfEditReadTable2 : nullptr);
}
void WriteDestroyer(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&g_write, slice ? &slice->pdfEditWriteTable : nullptr);
}
void WriteDestroyer2(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&g_write2, slice ? &slice->pdfEditWriteTable2 : nullptr);
}

}  // namespace

void PDFEditHFTCreate() {
    if (VornInitCountIsZero()) {
        g_readServer =
            KEHFTServerNewEx("PDFEditRead", ReadGetter, ReadDestroyer, ReadGetter2, ReadDestroyer2, nullptr);
        g_writeServer =
            KEHFTServerNewEx("PDFEditWrite", WriteGetter, WriteDestroyer, WriteGetter2, WriteDestroyer2, nullptr);
    }
    if (KEHFTSlice* slice = Slice()) {
        slice->pdfEditReadServer = g_readServer;
        slice->pdfEditWriteServer = g_writeServer;
    }
}

void PDFEditHFTDestroy() {
    if (VornInitCountIsZero()) {
        if (g_readServer) KEHFTServerDestroy(g_readServer);
        if (g_writeServer) KEHFTServerDestroy(g_writeServer);
        g_readServer = nullptr;
        g_writeServer = nullptr;
    }
    if (KEHFTSlice* slice = Slice()) {
        slice->pdfEditReadServer = nullptr;
        slice->pdfEditReadTable = nullptr;
        slice->pdfEditReadTable2 = nullptr;
        slice->pdfEditWriteServer = nullptr;
        slice->pdfEditWriteTable = nullptr;
        slice->pdfEditWriteTable2 = nullptr;
    }
}
