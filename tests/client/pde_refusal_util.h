/* Running a client's operation with every allocation refused in turn: the
   client's memory procedures count the calls of a run and refuse the Nth;
   for N = 1, 2, ... the run must raise the out-of-memory code, and once the
   objects the run held (hold) and its document (g_doc) are released, the
   client's count of live blocks and bytes must be back where it was. */
#ifndef SORVIK_TESTS_PDE_REFUSAL_UTIL_H
#define SORVIK_TESTS_PDE_REFUSAL_UTIL_H

#include <stdlib.h>
#include <string.h>

#include "pde_client_util.h"

typedef struct Heap {
    long long bytes;
    long long blocks;
    long calls;
    long refuseAt;
    int refused;
} Heap;

#define HEADER 16

static Heap g_heap;

static int refuse_call(void) {
    ++g_heap.calls;
    if (g_heap.refuseAt == 0 || g_heap.calls != g_heap.refuseAt) return 0;
    g_heap.refused = 1;
    return 1;
}

static void* heap_malloc(void* data, size_t n) {
    (void)data;
    if (refuse_call()) return NULL;
    char* block = (char*)malloc(n + HEADER);
    if (!block) return NULL;
    memcpy(block, &n, sizeof n);
    g_heap.bytes += (long long)n;
    g_heap.blocks++;
    return block + HEADER;
}

static void heap_free(void* data, void* p) {
    (void)data;
    if (!p) return;
    char* block = (char*)p - HEADER;
    size_t n;
    memcpy(&n, block, sizeof n);
    g_heap.bytes -= (long long)n;
    g_heap.blocks--;
    free(block);
}

static void* heap_realloc(void* data, void* p, size_t n) {
    if (!p) return heap_malloc(data, n);
    if (refuse_call()) return NULL;
    char* block = (char*)p - HEADER;
    size_t old;
    memcpy(&old, block, sizeof old);
    char* grown = (char*)realloc(block, n + HEADER);
    if (!grown) return NULL;
    memcpy(grown, &n, sizeof n);
    g_heap.bytes += (long long)n - (long long)old;
    return grown + HEADER;
}

/* What a run holds, released whether it finished or not. */
enum { kMaxHeld = 32 };
static PDEObject volatile g_objs[kMaxHeld];
static int volatile g_count;
static PDDoc volatile g_doc;

static PDEObject hold(PDEObject obj) {
    if (g_count < kMaxHeld) g_objs[g_count++] = obj;
    return obj;
}

static void release_all(void) {
    int32_t code = 0;
    for (int i = g_count - 1; i >= 0; --i) CLIENT_TRY(CORE, code, RD(PDEObjectRelease)(g_objs[i]));
    g_count = 0;
    if (g_doc) CLIENT_TRY(CORE, code, PD(PDDocClose)(g_doc));
    g_doc = NULL;
    (void)code;
}

/* One run refusing call n (0: none): the code raised; whether the refusal
   happened in *refused and the calls made in *calls. */
static int32_t run(void (*operate)(void), long n, int* refused, long* calls) {
    g_heap.calls = 0;
    g_heap.refused = 0;
    g_heap.refuseAt = n;
    int32_t code = 0;
    CLIENT_TRY(CORE, code, operate());
    g_heap.refuseAt = 0;
    *refused = g_heap.refused;
    *calls = g_heap.calls;
    release_all();
    return code;
}

static int refusals_body(char* why, size_t size, void (*operate)(void), const char* label) {
    int refused = 0;
    long calls = 0;
    int32_t code = run(operate, 0, &refused, &calls);
    CHECK(code == 0, "a run without refusal raised 0x%x", (unsigned)code);
    const long long bytes = g_heap.bytes;
    const long long blocks = g_heap.blocks;
    code = run(operate, 0, &refused, &calls);
    CHECK(code == 0 && g_heap.bytes == bytes && g_heap.blocks == blocks,
          "a second run raised 0x%x or left %lld bytes in %lld blocks", (unsigned)code, g_heap.bytes - bytes,
          g_heap.blocks - blocks);
    const long total = calls;
    CHECK(total > 0, "the run made no allocation through the client");
    for (long n = 1; n <= total + 1; ++n) {
        code = run(operate, n, &refused, &calls);
        if (!refused) {
            CHECK(code == 0, "the run past its last call raised 0x%x", (unsigned)code);
            continue;
        }
        CHECK(code == (int32_t)KE_ERR_NO_MEMORY, "call %ld of %ld refused: raised 0x%x", n, total, (unsigned)code);
        CHECK(g_heap.bytes == bytes && g_heap.blocks == blocks, "call %ld of %ld refused: %lld bytes in %lld blocks left",
              n, total, g_heap.bytes - bytes, g_heap.blocks - blocks);
    }
    if (getenv("SORVIK_ALLOC_FAILURE_VERBOSE")) fprintf(stderr, "%s: %ld calls\n", label, total);
    return 0;
}

/* VornInit with the counting procedures (the process's first), the tables,
   the refusals of operate, VornTerm. */
static int pde_refusals_check(char* why, size_t size, void (*operate)(void), const char* label) {
    memset(&g_heap, 0, sizeof g_heap);
    KEMemProcs procs = {heap_malloc, heap_realloc, heap_free, NULL, &g_heap};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    CHECK(VornInit(&data) == 0, "VornInit failed");
    if (g_heap.blocks == 0) {
        VornTerm();
        return client_fail(why, size, "the memory procedures were not installed: not the process's first VornInit");
    }
    int failed = 1;
    g_pd.core = VornGetCoreHFT();
    g_pd.tams = cos_find_table(g_pd.core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
    g_pd.cos = cos_find_table(g_pd.core, "Cos", COS_HFT_VERSION);
    g_pd.pd = cos_find_table(g_pd.core, "PDModel", PDMODEL_HFT_VERSION);
    g_read = cos_find_table(g_pd.core, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    g_write = cos_find_table(g_pd.core, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);
    if (!g_pd.cos || !g_pd.pd || !g_read || !g_write)
        snprintf(why, size, "no Cos, PDModel, PDFEditRead or PDFEditWrite table");
    else
        failed = refusals_body(why, size, operate, label);
    VornTerm();
    return failed;
}

#endif
