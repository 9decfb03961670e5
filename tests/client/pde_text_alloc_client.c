#define _POSIX_C_SOURCE 200809L
/* Text with every allocation refused in turn: a run builds text elements
   and runs, adds runs by run and by character (splitting a run), splits,
   replaces and writes run bytes, copies the element and boxes it. A refused
   run must raise the out-of-memory code and leave nothing behind once the
   objects it held are released. A refused replacement of a run's bytes
   keeps the old bytes. */
#include <stdlib.h>
#include <string.h>

#include "pde_refusal_util.h"
#include "pde_text_checks.h"

static const KEDoubleMatrix kIdentity = {1, 0, 0, 1, 0, 0};

static void operate(void) {
    PDEText text = (PDEText)hold((PDEObject)WR(PDETextCreate)());
    PDETextStateRec ts;
    memset(&ts, 0, sizeof ts);
    ts.fontSize = 12;
    PDETextItem run = (PDETextItem)hold(
        (PDEObject)WR(PDETextItemCreate)((const uint8_t*)"abcdefgh", 8, NULL, NULL, 0, &ts, sizeof ts, &kIdentity));
    WR(PDETextAddItem)(text, 0, run);
    WR(PDETextAdd)(text, PDE_TEXT_RUN, 9, (const uint8_t*)"ijkl", 4, NULL, NULL, 0, &ts, sizeof ts, &kIdentity);
    WR(PDETextAdd)(text, PDE_TEXT_CHAR, 3, (const uint8_t*)"XY", 2, NULL, NULL, 0, NULL, 0, &kIdentity);
    WR(PDETextSplitRunAt)(text, 9);
    WR(PDETextItemSetText)(run, (const uint8_t*)"a much longer run of bytes", 26);
    WR(PDETextItemWriteText)(run, 26, (const uint8_t*)"!!", 2);
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)text, 0));
    KEDoubleRect box;
    RD(PDEElementGetBBox)((PDEElement)text, &box);
}

int pde_text_refused_allocations(char* why, size_t size) {
    return pde_refusals_check(why, size, operate, "text");
}

static int keeps_bytes_body(char* why, size_t size) {
    PDETextItem run = WR(PDETextItemCreate)((const uint8_t*)"abcd", 4, NULL, NULL, 0, NULL, 0, &kIdentity);
    static const char kLonger[] = "0123456789";
    int32_t code = 0;
    /* A first frame readies the handler stack, so that the refused call is
       the run's own. */
    CLIENT_TRY(CORE, code, RD(PDETextItemGetTextLen)(run));
    g_heap.calls = 0;
    g_heap.refuseAt = 1;
    CLIENT_TRY(CORE, code, WR(PDETextItemSetText)(run, (const uint8_t*)kLonger, 10));
    g_heap.refuseAt = 0;
    uint8_t got[8];
    const int32_t len = RD(PDETextItemGetText)(run, got, sizeof got);
    RD(PDEObjectRelease)((PDEObject)run);
    CHECK(g_heap.refused && code == (int32_t)KE_ERR_NO_MEMORY, "refused replacement raised 0x%x", (unsigned)code);
    CHECK(len == 4 && memcmp(got, "abcd", 4) == 0, "the old bytes were lost (length %d)", len);
    return 0;
}

int pde_text_refused_set_text_keeps_bytes(char* why, size_t size) {
    memset(&g_heap, 0, sizeof g_heap);
    KEMemProcs procs = {heap_malloc, heap_realloc, heap_free, NULL, &g_heap};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    CHECK(VornInit(&data) == 0, "VornInit failed");
    g_pd.core = VornGetCoreHFT();
    g_read = cos_find_table(g_pd.core, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    g_write = cos_find_table(g_pd.core, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);
    int failed = 1;
    if (!g_read || !g_write || g_heap.blocks == 0)
        snprintf(why, size, "no PDFEditRead or PDFEditWrite table, or the memory procedures were not installed");
    else
        failed = keeps_bytes_body(why, size);
    VornTerm();
    return failed;
}
