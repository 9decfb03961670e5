#define _POSIX_C_SOURCE 200809L
/* Documents whose files use many distinct names, opened, read through and
   closed under counting memory procedures: once the last document is
   closed the library's heap is back at what it was before the first was
   opened, and none of the files' names became an atom. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "name_memory_checks.h"

/* Live bytes of the client's allocator: each block carries its size in
   a header. */
typedef struct HeapCount {
    long long bytes;
    long long blocks;
} HeapCount;

#define HEADER 16

static void* heap_malloc(void* data, size_t n) {
    char* block = (char*)malloc(n + HEADER);
    if (!block) return NULL;
    memcpy(block, &n, sizeof n);
    ((HeapCount*)data)->bytes += (long long)n;
    ((HeapCount*)data)->blocks++;
    return block + HEADER;
}
static void heap_free(void* data, void* p) {
    if (!p) return;
    char* block = (char*)p - HEADER;
    size_t n;
    memcpy(&n, block, sizeof n);
    ((HeapCount*)data)->bytes -= (long long)n;
    ((HeapCount*)data)->blocks--;
    free(block);
}
static void* heap_realloc(void* data, void* p, size_t n) {
    if (!p) return heap_malloc(data, n);
    char* block = (char*)p - HEADER;
    size_t old;
    memcpy(&old, block, sizeof old);
    char* grown = (char*)realloc(block, n + HEADER);
    if (!grown) return NULL;
    memcpy(grown, &n, sizeof n);
    ((HeapCount*)data)->bytes += (long long)n - (long long)old;
    return grown + HEADER;
}

enum { kObjects = 400, kKeys = 24 };

/* A file of `objects` dictionaries, each with kKeys keys and as many name
   values, every name distinct and tagged with the document's letter, plus
   a stream whose filters are names of the file: object 1 is the catalog,
   2 an array of the dictionaries, 3 the stream. */
static char* build_names_pdf(char tag, int objects, size_t* length) {
    const size_t room = (size_t)objects * kKeys * 40 + 4096;
    char* out = (char*)malloc(room);
    long* offsets = (long*)malloc(sizeof(long) * (size_t)(objects + 4));
    if (!out || !offsets) {
        free(out);
        free(offsets);
        return NULL;
    }
    size_t n = (size_t)snprintf(out, room, "%%PDF-1.4\n");
    offsets[1] = (long)n;
    n += (size_t)snprintf(out + n, room - n, "1 0 obj\n<< /Type /Catalog /All 2 0 R /Data 3 0 R >>\nendobj\n");
    offsets[2] = (long)n;
    n += (size_t)snprintf(out + n, room - n, "2 0 obj\n[");
    for (int i = 0; i < objects; ++i) n += (size_t)snprintf(out + n, room - n, " %d 0 R", i + 4);
    n += (size_t)snprintf(out + n, room - n, " ]\nendobj\n");
    offsets[3] = (long)n;
    n += (size_t)snprintf(out + n, room - n,
                          "3 0 obj\n<< /Length 4 /Filter [/Zq%cFilter /Zq%cFilter] >>\nstream\nabcd\nendstream\nendobj\n",
                          tag, tag);
    for (int i = 0; i < objects; ++i) {
        offsets[i + 4] = (long)n;
        n += (size_t)snprintf(out + n, room - n, "%d 0 obj\n<<", i + 4);
        for (int k = 0; k < kKeys; ++k)
            n += (size_t)snprintf(out + n, room - n, " /Zk%c%dx%d /Zv%c%dx%d", tag, i, k, tag, i, k);
        n += (size_t)snprintf(out + n, room - n, " >>\nendobj\n");
    }
    const long xref = (long)n;
    n += (size_t)snprintf(out + n, room - n, "xref\n0 %d\n0000000000 65535 f \n", objects + 4);
    for (int i = 1; i < objects + 4; ++i) n += (size_t)snprintf(out + n, room - n, "%010ld 00000 n \n", offsets[i]);
    n += (size_t)snprintf(out + n, room - n, "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n",
                          objects + 4, xref);
    free(offsets);
    *length = n;
    return out;
}

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

typedef struct Walk {
    long entries;
} Walk;

static KEBool16 count_entry(CosObj key, CosObj value, void* data) {
    (void)key;
    (void)value;
    ((Walk*)data)->entries++;
    return 1;
}

/* Opens the file, reads every dictionary's entries (each key handed back
   as a name object), tries the stream's unknown filters, and keeps the
   document open. */
static CosDoc open_and_read(const char* file, long* entries, int32_t* filterCode) {
    KEPathName path = TAMS(KEFileSysCreatePathName)(NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), file, NULL);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = path;
    CosDoc volatile doc = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, doc = COS(CosDocOpen)(&params));
    TAMS(KEFileSysReleasePathName)(NULL, path);
    if (code != 0 || !doc) return NULL;
    Walk walk = {0};
    CLIENT_TRY(CORE, code, {
        CosObj root = COS(CosDocGetRoot)(doc);
        CosObj all = COS(CosDictGet)(root, CORE_CALL(CORE, KEAtomFromString)("All"));
        const int32_t count = COS(CosArrayLength)(all);
        for (int32_t i = 0; i < count; ++i) COS(CosObjEnum)(COS(CosArrayGet)(all, i), count_entry, &walk);
    });
    *entries = code == 0 ? walk.entries : -1;
    CosObj stream = COS(CosDictGet)(COS(CosDocGetRoot)(doc), CORE_CALL(CORE, KEAtomFromString)("Data"));
    KEStm volatile stm = NULL;
    CLIENT_TRY(CORE, *filterCode, stm = COS(CosStreamOpen)(stream, COS_STREAM_DECODED));
    if (stm) TAMS(KEStmClose)(stm);
    return doc;
}

static int heap_body(HeapCount* heap, char* why, size_t size) {
    /* names[3] is a small file opened once first, so that what the
       library sets up for good on its first document is in the baseline. */
    char names[4][64];
    const char tags[4] = {'a', 'b', 'c', 'w'};
    for (int d = 0; d < 4; ++d) {
        size_t length = 0;
        char* pdf = build_names_pdf(tags[d], d == 3 ? 1 : kObjects, &length);
        CHECK(pdf != NULL, "no memory for the fixture");
        char tag[16];
        snprintf(tag, sizeof tag, "names%c", tags[d]);
        const int failed = cos_write_temp_pdf(names[d], sizeof names[d], tag, pdf, length);
        free(pdf);
        CHECK(failed == 0, "cannot write %s", names[d]);
    }

    long warmEntries = 0;
    int32_t warmCode = 0;
    CosDoc warm = open_and_read(names[3], &warmEntries, &warmCode);
    CHECK(warm != NULL && warmEntries == kKeys, "the small file was not read");
    COS(CosDocClose)(warm);

    /* Rounds: one document at a time, then all three open together. */
    const long long baseline = heap->bytes;
    const long long baseBlocks = heap->blocks;
    for (int round = 0; round < 2; ++round) {
        CosDoc docs[3] = {NULL, NULL, NULL};
        for (int d = 0; d < 3; ++d) {
            long entries = 0;
            int32_t filterCode = 0;
            docs[d] = open_and_read(names[d], &entries, &filterCode);
            CHECK(docs[d] != NULL, "%s did not open", names[d]);
            CHECK(entries == (long)kObjects * kKeys, "%s: %ld entries read", names[d], entries);
            CHECK(filterCode != 0, "%s: a stream with unknown filters opened", names[d]);
            CHECK(heap->bytes > baseline, "opening a document took no memory");
            if (round == 0) {
                COS(CosDocClose)(docs[d]);
                docs[d] = NULL;
                CHECK(heap->bytes == baseline && heap->blocks == baseBlocks,
                      "round %d, %s: %lld bytes in %lld blocks more than before it was opened", round, names[d],
                      heap->bytes - baseline, heap->blocks - baseBlocks);
            }
        }
        for (int d = 0; d < 3; ++d)
            if (docs[d]) COS(CosDocClose)(docs[d]);
        CHECK(heap->bytes == baseline && heap->blocks == baseBlocks,
              "round %d: %lld bytes in %lld blocks more than before the documents were opened", round,
              heap->bytes - baseline, heap->blocks - baseBlocks);
    }

    /* No name of the files, keys, values or filters, became an atom. */
    static const char* const probes[] = {"Zka0x0", "Zva0x0", "Zkb399x23", "Zvc17x5", "ZqaFilter", "ZqcFilter"};
    for (size_t i = 0; i < sizeof probes / sizeof probes[0]; ++i) {
        KEAtom atom = 0;
        CHECK(!CORE_CALL(CORE, KEAtomExistsForString)(probes[i], &atom), "the file's name %s became an atom",
              probes[i]);
    }
    for (int d = 0; d < 4; ++d) remove(names[d]);
    return 0;
}

int cos_file_names_leave_with_documents(char* why, size_t size) {
    HeapCount heap = {0, 0};
    KEMemProcs procs = {heap_malloc, heap_realloc, heap_free, NULL, &heap};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    CHECK(VornInit(&data) == 0, "VornInit failed");
    g_tables.core = VornGetCoreHFT();
    g_tables.tams = cos_find_table(g_tables.core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
    g_tables.cos = cos_find_table(g_tables.core, "Cos", COS_HFT_VERSION);
    int failed = 1;
    if (!g_tables.core || !g_tables.tams || !g_tables.cos)
        snprintf(why, size, "no Core, TamsSupport or Cos table");
    else
        failed = heap_body(&heap, why, size);
    VornTerm();
    if (!failed && heap.blocks != 0) {
        snprintf(why, size, "%lld blocks live after VornTerm", heap.blocks);
        failed = 1;
    }
    return failed;
}
