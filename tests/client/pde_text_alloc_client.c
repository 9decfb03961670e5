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

/* Runs large enough that their bytes come from the client's procedures. */
enum { kBig = 5000 };
static uint8_t g_big[2 * kBig];

static void operate(void) {
    memset(g_big, 'x', sizeof g_big);
    PDEText text = (PDEText)hold((PDEObject)WR(PDETextCreate)());
    PDETextStateRec ts;
    memset(&ts, 0, sizeof ts);
    ts.fontSize = 12;
    PDETextItem run = (PDETextItem)hold(
        (PDEObject)WR(PDETextItemCreate)(g_big, kBig, NULL, NULL, 0, &ts, sizeof ts, &kIdentity));
    WR(PDETextAddItem)(text, 0, run);
    WR(PDETextAdd)(text, PDE_TEXT_RUN, 9, g_big, kBig, NULL, NULL, 0, &ts, sizeof ts, &kIdentity);
    WR(PDETextAdd)(text, PDE_TEXT_CHAR, 3, (const uint8_t*)"XY", 2, NULL, NULL, 0, NULL, 0, &kIdentity);
    WR(PDETextSplitRunAt)(text, kBig + 100);
    WR(PDETextItemSetText)(run, g_big, 2 * kBig);
    WR(PDETextItemWriteText)(run, 2 * kBig, g_big, kBig);
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)text, 0));
    KEDoubleRect box;
    RD(PDEElementGetBBox)((PDEElement)text, &box);
}

int pde_text_refused_allocations(char* why, size_t size) {
    return pde_refusals_check(why, size, operate, "text");
}

/* Every call of a replacement by a large text refused in turn: the
   replacement either happens or raises and leaves the old bytes. */
static int keeps_bytes_body(char* why, size_t size) {
    enum { kLong = 1 << 16 };
    uint8_t* longer = (uint8_t*)calloc(kLong, 1);
    CHECK(longer != NULL, "no test buffer");
    PDETextItem run = WR(PDETextItemCreate)((const uint8_t*)"abcd", 4, NULL, NULL, 0, NULL, 0, &kIdentity);
    int32_t code = 0;
    /* A first frame readies the handler stack, so that the refused calls
       are the replacement's own. */
    CLIENT_TRY(CORE, code, RD(PDETextItemGetTextLen)(run));
    int refusals = 0;
    for (long n = 1; n < 50; ++n) {
        g_heap.calls = 0;
        g_heap.refused = 0;
        g_heap.refuseAt = n;
        CLIENT_TRY(CORE, code, WR(PDETextItemSetText)(run, longer, kLong));
        g_heap.refuseAt = 0;
        if (!g_heap.refused) break;
        ++refusals;
        uint8_t got[8];
        const int32_t len = RD(PDETextItemGetText)(run, got, sizeof got);
        CHECK(code == (int32_t)KE_ERR_NO_MEMORY, "call %ld refused: raised 0x%x", n, (unsigned)code);
        CHECK(len == 4 && memcmp(got, "abcd", 4) == 0, "call %ld refused: the old bytes were lost (length %d)", n,
              len);
    }
    const int32_t len = RD(PDETextItemGetTextLen)(run);
    RD(PDEObjectRelease)((PDEObject)run);
    free(longer);
    CHECK(refusals > 0, "no call of the replacement was refused");
    CHECK(code == 0 && len == kLong, "the replacement past its last call raised 0x%x, length %d", (unsigned)code, len);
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
