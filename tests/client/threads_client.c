#define _POSIX_C_SOURCE 200809L
/* Four threads, each initialised on its own, open their own documents of
   the same and of different files at the same time, load every object,
   read every stream and close the documents. What each thread reads must
   be what one thread alone reads from the same file. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "cos_client_util.h"
#include "threads_checks.h"

#define THREAD_COUNT 4
#define FILE_COUNT 4
#define ROUNDS 2

/* What reading a whole document gave. */
typedef struct DocSummary {
    int32_t objects;
    int32_t streams;
    int64_t bytes;
    uint64_t digest; /* FNV-1a over the numbers, types and stream data */
} DocSummary;

typedef struct ThreadWork {
    const char* const* paths;
    DocSummary results[ROUNDS][FILE_COUNT];
    int index;
    char why[256];
    int failed;
} ThreadWork;

/* Classic files of the corpus; a document written by the test stands in
   for each when there is no corpus. */
static const char* const kCorpusFiles[FILE_COUNT] = {
    "pdf/real/texlive-metapost-doc/tb57roeg.pdf",
    "pdf/real/texlive-metapost-doc/paper1997corrected.pdf",
    "pdf/real/texlive-lang-german/scrjuraexample.pdf",
    "pdf/real/texlive-lang-german/remarkexample.pdf",
};

static const char kOwnPdf[] =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Data 3 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    "3 0 obj\n<< /Length 31 /Filter /ASCIIHexDecode >>\nstream\n48656C6C6F2C207468726561647321>\nendstream\nendobj\n"
    "xref\n0 4\n"
    "0000000000 65535 f \n"
    "0000000009 00000 n \n"
    "0000000070 00000 n \n"
    "0000000122 00000 n \n"
    "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n227\n%%EOF\n";

static void digest_add(uint64_t* digest, const void* data, size_t length) {
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < length; ++i) *digest = (*digest ^ p[i]) * 1099511628211ull;
}

/* The /Size of the last trailer of a classic file; 0 when not found. */
static int32_t trailer_size(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    static const long kTail = 4096;
    char tail[4097];
    fseek(f, 0, SEEK_END);
    const long end = ftell(f);
    fseek(f, end > kTail ? end - kTail : 0, SEEK_SET);
    const size_t n = fread(tail, 1, (size_t)kTail, f);
    fclose(f);
    tail[n] = 0;
    /* The tail may hold zero bytes before the trailer. */
    const char* found = NULL;
    for (size_t i = 0; i + 5 <= n; ++i)
        if (memcmp(tail + i, "/Size", 5) == 0) found = tail + i;
    return found ? (int32_t)strtol(found + 5, NULL, 10) : 0;
}

static int64_t read_all(CosTables* t, KEStm stm, uint64_t* digest) {
    char buffer[8192];
    int64_t total = 0;
    for (;;) {
        const int32_t n = TS_CALL(t->tams, KEStmRead)(buffer, 1, (int32_t)sizeof buffer, stm);
        if (n <= 0) break;
        digest_add(digest, buffer, (size_t)n);
        total += n;
    }
    TS_CALL(t->tams, KEStmClose)(stm);
    return total;
}

/* Opens path, loads objects 1 to /Size - 1 and reads every stream, decoded
   where it can be and raw otherwise. */
static int load_document(CosTables* t, const char* path, DocSummary* out, char* why, size_t size) {
    memset(out, 0, sizeof *out);
    out->digest = 1469598103934665603ull;
    const int32_t count = trailer_size(path);
    CHECK(count > 1, "no /Size in %s", path);
    KEPathName name = TS_CALL(t->tams, KEFileSysCreatePathName)(NULL, CORE_CALL(t->core, KEAtomFromString)("Cstring"),
                                                                 path, NULL);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = name;
    CosDoc volatile doc = NULL;
    int32_t code = -1;
    CLIENT_TRY(t->core, code, doc = COS_CALL(t->cos, CosDocOpen)(&params));
    CHECK(code == 0 && doc != NULL, "%s: open raised 0x%x", path, (unsigned)code);
    for (volatile int32_t number = 1; number < count; ++number) {
        CosObj volatile obj;
        volatile int32_t type = 0;
        CLIENT_TRY(t->core, code, obj = COS_CALL(t->cos, CosDocGetObjByNum)(doc, number);
                   type = COS_CALL(t->cos, CosObjGetType)(obj));
        if (code != 0) type = -1;
        const int32_t record[2] = {number, type};
        digest_add(&out->digest, record, sizeof record);
        if (type > 0) ++out->objects;
        if (type != kCosStream) continue;
        ++out->streams;
        volatile int64_t bytes = 0;
        CLIENT_TRY(t->core, code, bytes = read_all(t, COS_CALL(t->cos, CosStreamOpen)(obj, COS_STREAM_DECODED),
                                                   &out->digest));
        if (code != 0)
            CLIENT_TRY(t->core, code, bytes = read_all(t, COS_CALL(t->cos, CosStreamOpen)(obj, COS_STREAM_OWN_RAW),
                                                       &out->digest));
        out->bytes += bytes;
    }
    COS_CALL(t->cos, CosDocClose)(doc);
    TS_CALL(t->tams, KEFileSysReleasePathName)(NULL, name);
    return 0;
}

/* Every file in every round, starting at the thread's own file, all on a
   thread that initialises the library for itself. */
static int run_thread(ThreadWork* work, char* why, size_t size) {
    CosTables tables;
    if (cos_start(&tables, why, size)) return 1;
    int failed = 0;
    for (int round = 0; round < ROUNDS && !failed; ++round)
        for (int i = 0; i < FILE_COUNT && !failed; ++i) {
            const int file = (work->index + i) % FILE_COUNT;
            failed = load_document(&tables, work->paths[file], &work->results[round][file], why, size);
        }
    VornTerm();
    return failed;
}

static void* thread_main(void* arg) {
    ThreadWork* work = (ThreadWork*)arg;
    work->failed = run_thread(work, work->why, sizeof work->why);
    return NULL;
}

static int same_summary(const DocSummary* a, const DocSummary* b) {
    return a->objects == b->objects && a->streams == b->streams && a->bytes == b->bytes && a->digest == b->digest;
}

int client_threads_load_own_documents(char* why, size_t size) {
    char paths[FILE_COUNT][512];
    const char* pathList[FILE_COUNT];
    const char* corpus = getenv("SORVIK_CORPUS");
    for (int i = 0; i < FILE_COUNT; ++i) {
        FILE* probe = NULL;
        if (corpus && *corpus) {
            snprintf(paths[i], sizeof paths[i], "%s/%s", corpus, kCorpusFiles[i]);
            probe = fopen(paths[i], "rb");
        }
        if (probe) {
            fclose(probe);
        } else {
            char tag[32];
            snprintf(tag, sizeof tag, "threads-%d", i);
            CHECK(cos_write_temp_pdf(paths[i], sizeof paths[i], tag, kOwnPdf, sizeof kOwnPdf - 1) == 0,
                  "cannot write %s", paths[i]);
        }
        pathList[i] = paths[i];
    }

    /* One thread alone first: what every thread must read. */
    static ThreadWork alone;
    memset(&alone, 0, sizeof alone);
    alone.paths = pathList;
    CHECK(run_thread(&alone, alone.why, sizeof alone.why) == 0, "alone: %s", alone.why);
    for (int i = 0; i < FILE_COUNT; ++i)
        CHECK(alone.results[0][i].objects > 0 && alone.results[0][i].streams > 0, "%s: nothing read", pathList[i]);

    static ThreadWork works[THREAD_COUNT];
    pthread_t threads[THREAD_COUNT];
    for (int t = 0; t < THREAD_COUNT; ++t) {
        memset(&works[t], 0, sizeof works[t]);
        works[t].paths = pathList;
        works[t].index = t;
        CHECK(pthread_create(&threads[t], NULL, thread_main, &works[t]) == 0, "cannot start thread %d", t);
    }
    for (int t = 0; t < THREAD_COUNT; ++t) pthread_join(threads[t], NULL);
    for (int t = 0; t < THREAD_COUNT; ++t) {
        CHECK(!works[t].failed, "thread %d: %s", t, works[t].why);
        for (int round = 0; round < ROUNDS; ++round)
            for (int i = 0; i < FILE_COUNT; ++i)
                CHECK(same_summary(&works[t].results[round][i], &alone.results[0][i]),
                      "thread %d, round %d read %s differently (%d objects, %d streams, %lld bytes)", t, round,
                      pathList[i], (int)works[t].results[round][i].objects, (int)works[t].results[round][i].streams,
                      (long long)works[t].results[round][i].bytes);
    }
    for (int i = 0; i < FILE_COUNT; ++i)
        if (strncmp(pathList[i], "/tmp/sorvik-threads-", 20) == 0) remove(pathList[i]);
    return 0;
}
