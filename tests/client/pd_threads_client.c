/* The check writes one three-page file and starts two workers that open it by the same path, each
   with its own start and stop of the library. A worker publishes its table and its document in
   arrays shared by both, meets the other at a barrier, tries the other's document and then reads
   its own repeatedly. Failures come back in the work records, which the main thread reads only
   after joining. */
#define _POSIX_C_SOURCE 200809L
/* Two threads open documents at once: they share the PDModel table, not
   the documents. A document of one thread is refused on the other. */
#include <pthread.h>

#include "pd_client_util.h"
#include "pd_documents_checks.h"

/* thread_body finds its partner as 1 - index, so a larger number here needs a change there too. */
#define THREADS 2

typedef struct PDThreadWork {
    const char* path;
    pthread_barrier_t* barrier;
    PDDoc* docs; /* one slot per thread */
    KEHFT* tables;
    int index;
    int failed;
    /* Each worker has its own buffer, so two failures at once cannot overwrite each other. */
    char why[256];
} PDThreadWork;

static int thread_body(PDThreadWork* work, char* why, size_t size) {
    PDTables tables;
    if (pd_start(&tables, why, size)) return 1;
    int failed = 0;
    int32_t code = -1;
    work->tables[work->index] = tables.pd;
    PDDoc doc = pd_open(&tables, work->path, 0, &code);
    /* A failed open is only recorded: returning here would leave the other worker waiting at the
       barrier. */
    if (code != 0 || doc == NULL) failed = client_fail(why, size, "open raised 0x%x", (unsigned)code);
    /* Written before the barrier and read by the partner after it, so the slots need no lock. */
    work->docs[work->index] = doc;
    pthread_barrier_wait(work->barrier);
    if (!failed) {
        PDDoc other = work->docs[1 - work->index];
        CLIENT_TRY(tables.core, code, PD_CALL(tables.pd, PDDocAcquire)(other));
        if (code != 0x40000003) failed = client_fail(why, size, "another thread's document was accepted");
        PD_CALL(tables.pd, PDDocRelease)(other); /* ignored */
        if (!failed && other == doc) failed = client_fail(why, size, "both threads got one document");
        int16_t major = 0;
        int16_t minor = 0;
        CLIENT_TRY(tables.core, code, PD_CALL(tables.pd, PDDocGetVersion)(doc, &major, &minor));
        if (!failed && (code != 0 || major != 1 || minor != 4))
            failed = client_fail(why, size, "version %d.%d, code 0x%x", major, minor, (unsigned)code);
        /* Each thread counts and acquires its own document's pages. */
        volatile int32_t pages = -1;
        for (volatile int round = 0; round < 50 && !failed; ++round) {
            CLIENT_TRY(tables.core, code, pages = PD_CALL(tables.pd, PDDocGetNumPages)(doc));
            if (code != 0 || pages != 3) {
                failed = client_fail(why, size, "%d pages, code 0x%x", (int)pages, (unsigned)code);
                break;
            }
            for (volatile int32_t n = 0; n < pages && !failed; ++n) {
                PDPage volatile page = NULL;
                KEDoubleRect box;
                CLIENT_TRY(tables.core, code, page = PD_CALL(tables.pd, PDDocAcquirePage)(doc, n);
                           PD_CALL(tables.pd, PDPageGetMediaBox)(page, &box);
                           PD_CALL(tables.pd, PDPageRelease)(page));
                /* The width tells which page came back: n = 2 must give 100 * 3 = 300, the third
                   MediaBox. */
                if (code != 0 || box.right != 100.0 * (n + 1))
                    failed = client_fail(why, size, "page %d: width %g, code 0x%x", (int)n, box.right, (unsigned)code);
            }
        }
    }
    /* Without this second wait a worker could close its document while the partner is still
       passing it to PDDocAcquire or PDDocRelease. */
    pthread_barrier_wait(work->barrier);
    if (doc) PD_CALL(tables.pd, PDDocClose)(doc);
    VornTerm();
    return failed;
}

static void* thread_main(void* arg) {
    PDThreadWork* work = (PDThreadWork*)arg;
    work->failed = thread_body(work, work->why, sizeof work->why);
    return NULL;
}

int pd_documents_threads(char* why, size_t size) {
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>",
    };
    char name[96];
    CHECK(pd_write_pdf(name, sizeof name, "pd-threads", "1.4", bodies, 5, "/Root 1 0 R") == 0, "write");
    /* The main thread keeps the library initialised, as a host would. */
    CHECK(VornInit(NULL) == 0, "VornInit failed");
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, NULL, THREADS);
    /* These arrays and the barrier live on this stack frame, which is sound because both workers
       are joined before it ends. */
    PDDoc docs[THREADS] = {NULL, NULL};
    KEHFT tables[THREADS] = {NULL, NULL};
    PDThreadWork work[THREADS];
    pthread_t threads[THREADS];
    for (int i = 0; i < THREADS; ++i) {
        memset(&work[i], 0, sizeof work[i]);
        work[i].path = name;
        work[i].barrier = &barrier;
        work[i].docs = docs;
        work[i].tables = tables;
        work[i].index = i;
        pthread_create(&threads[i], NULL, thread_main, &work[i]);
    }
    for (int i = 0; i < THREADS; ++i) pthread_join(threads[i], NULL);
    pthread_barrier_destroy(&barrier);
    VornTerm();
    remove(name);
    /* Reported last, so that a failed worker does not skip the join, VornTerm or the removal of
       the file. */
    for (int i = 0; i < THREADS; ++i) CHECK(!work[i].failed, "thread %d: %s", i, work[i].why);
    /* Only the pointers are compared; the library is already terminated, so the tables must not be
       called through here. */
    CHECK(tables[0] != NULL && tables[0] == tables[1], "the threads got different PDModel tables");
    return 0;
}
