#define _POSIX_C_SOURCE 200809L
/* Every allocation of an operation refused in turn. The client's memory
   procedures count the calls of a run and refuse the Nth; for N = 1, 2, ...
   the operation runs once with the refusal and once without, until a run
   makes fewer calls than N. A refused run must raise the out-of-memory
   code (or, when the library did without the block, give the right
   output), the client's count of live blocks and bytes must be back at its
   baseline once the run's documents are closed, and the run after it must
   give what a run without any refusal gave: the page count of an open, a
   digest of every object reachable from the catalog and Info (decrypted,
   streams decoded, dates left out) of a load or of the saved file opened
   again, and for an update file its header and tail with the changed
   title nowhere in the clear (a refused one must leave no file behind).

   Runs are quadratic in the count of allocations. Most operations on these
   files make a few hundred calls, and every one is refused. Those on the
   AES-256 file make well over a thousand: the password hash of revision 6
   runs at least 64 rounds, each making the same short sequence of
   allocations for its cipher and digest. There every one of the first
   `head` and of the last `tail` calls is refused (what comes before and
   after the rounds: the file's structure, the save), and every stride-th
   call in between: an odd stride, prime to the few calls of a round,
   falls on each of a round's allocations in one round or another. The
   open of the AES-256 file, whose failed opens once stayed on the open
   list, takes the smallest stride. New AES-256 security draws random
   salts, so its runs differ in length and the last calls of one are not
   those of the next; the save it ends with is refused call by call in
   the AES-128 runs, whose length does not vary. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PDFEdit.h"
#include "PDSecurity.h"
#include "alloc_failure_checks.h"
#include "pd_client_util.h"

enum { kMaxObjects = 256, kMaxEntries = 64 };

/* The client's allocator: live blocks and bytes (each block carries its
   size in a header), the calls of the current run, and the call to refuse
   (0: none). */
typedef struct Refuser {
    long long bytes;
    long long blocks;
    long calls;
    long refuseAt;
    int refused;
} Refuser;

#define HEADER 16

static Refuser g_heap;

static int refuse_this_call(Refuser* heap) {
    ++heap->calls;
    if (heap->refuseAt == 0 || heap->calls != heap->refuseAt) return 0;
    heap->refused = 1;
    return 1;
}

static void* heap_malloc(void* data, size_t n) {
    Refuser* heap = (Refuser*)data;
    if (refuse_this_call(heap)) return NULL;
    char* block = (char*)malloc(n + HEADER);
    if (!block) return NULL;
    memcpy(block, &n, sizeof n);
    heap->bytes += (long long)n;
    heap->blocks++;
    return block + HEADER;
}
static void heap_free(void* data, void* p) {
    if (!p) return;
    char* block = (char*)p - HEADER;
    size_t n;
    memcpy(&n, block, sizeof n);
    ((Refuser*)data)->bytes -= (long long)n;
    ((Refuser*)data)->blocks--;
    free(block);
}
static void* heap_realloc(void* data, void* p, size_t n) {
    if (!p) return heap_malloc(data, n);
    Refuser* heap = (Refuser*)data;
    if (refuse_this_call(heap)) return NULL;
    char* block = (char*)p - HEADER;
    size_t old;
    memcpy(&old, block, sizeof old);
    char* grown = (char*)realloc(block, n + HEADER);
    if (!grown) return NULL;
    memcpy(grown, &n, sizeof n);
    heap->bytes += (long long)n - (long long)old;
    return grown + HEADER;
}

static PDTables g_t;
#define CORE g_t.core
#define TAMS(name) TS_CALL(g_t.tams, name)
#define COS(name) COS_CALL(g_t.cos, name)
#define PD(name) PD_CALL(g_t.pd, name)

/* What a run holds that the client must give back when a raise cuts it
   short. */
static struct {
    PDDoc volatile doc;
    PDPage volatile page;
    KEStm volatile stm;
    /* A page whose content is acquired, and elements made. */
    PDPage volatile contentPage;
    PDEObject volatile elems[2];
} g_held;

static KEHFT g_pageContent;
static KEHFT g_editRead;
static KEHFT g_editWrite;

static void release_held(void) {
    int32_t code = 0;
    for (int i = 0; i < 2; ++i) {
        if (g_held.elems[i]) CLIENT_TRY(CORE, code, PDFEDITREAD_CALL(g_editRead, PDEObjectRelease)(g_held.elems[i]));
        g_held.elems[i] = NULL;
    }
    if (g_held.contentPage)
        CLIENT_TRY(CORE, code, PAGEPDECONTENT_CALL(g_pageContent, PagePDEContentRelease)(g_held.contentPage, &g_held));
    g_held.contentPage = NULL;
    if (g_held.stm) CLIENT_TRY(CORE, code, TAMS(KEStmClose)(g_held.stm));
    if (g_held.page) CLIENT_TRY(CORE, code, PD(PDPageRelease)(g_held.page));
    if (g_held.doc) CLIENT_TRY(CORE, code, PD(PDDocClose)(g_held.doc));
    (void)code;
    g_held.stm = NULL;
    g_held.page = NULL;
    g_held.doc = NULL;
}

/* Gives back what edit_page_content holds, the page record included. */
static void release_held_page_content(void) {
    for (int i = 0; i < 2; ++i) {
        PDEObject elem = g_held.elems[i];
        g_held.elems[i] = NULL;
        PDFEDITREAD_CALL(g_editRead, PDEObjectRelease)(elem);
    }
    PDPage page = g_held.contentPage;
    g_held.contentPage = NULL;
    PAGEPDECONTENT_CALL(g_pageContent, PagePDEContentRelease)(page, &g_held);
    page = g_held.page;
    g_held.page = NULL;
    PD(PDPageRelease)(page);
}

/* ---- The digest of a document ---- */

static uint64_t fnv(uint64_t h, const void* data, size_t length) {
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
static uint64_t fnv_u64(uint64_t h, uint64_t v) { return fnv(h, &v, sizeof v); }

#define FNV_SEED 1469598103934665603ull

/* The indirect objects reached, by number, and those still to hash. */
typedef struct Walk {
    uint32_t seen[kMaxObjects];
    CosObj queue[kMaxObjects];
    int seenCount;
    int queued;
    int overflow;
} Walk;

static void reach(Walk* walk, CosObj obj) {
    const uint32_t id = COS(CosObjGetID)(obj);
    for (int i = 0; i < walk->seenCount; ++i)
        if (walk->seen[i] == id) return;
    if (walk->seenCount == kMaxObjects) {
        walk->overflow = 1;
        return;
    }
    walk->seen[walk->seenCount++] = id;
    walk->queue[walk->queued++] = obj;
}

typedef struct Entries {
    CosObj key[kMaxEntries];
    CosObj value[kMaxEntries];
    int count;
} Entries;

/* Only stores: nothing that may raise runs inside the library's walk. */
static KEBool16 store_entry(CosObj key, CosObj value, void* data) {
    Entries* entries = (Entries*)data;
    if (entries->count == kMaxEntries) return 0;
    entries->key[entries->count] = key;
    entries->value[entries->count] = value;
    entries->count++;
    return 1;
}

static uint64_t hash_name(CosObj name) {
    int32_t length = 0;
    char* text = COS(CosNameCopyText)(name, &length);
    const uint64_t h = fnv(FNV_SEED, text, (size_t)length);
    TAMS(KEMemFree)(text);
    return h;
}

static int is_skipped_key(uint64_t keyHash) {
    static const char* const kSkipped[] = {"ModDate", "CreationDate", "Length"};
    for (size_t i = 0; i < sizeof kSkipped / sizeof kSkipped[0]; ++i)
        if (keyHash == fnv(FNV_SEED, kSkipped[i], strlen(kSkipped[i]))) return 1;
    return 0;
}

static uint64_t hash_value(Walk* walk, CosObj obj, int top);

/* The entries in any order. */
static uint64_t hash_dict(Walk* walk, CosObj dict) {
    Entries entries;
    entries.count = 0;
    COS(CosObjEnum)(dict, store_entry, &entries);
    uint64_t sum = (uint64_t)entries.count;
    for (int i = 0; i < entries.count; ++i) {
        const uint64_t key = hash_name(entries.key[i]);
        if (is_skipped_key(key)) continue;
        sum += fnv_u64(key, hash_value(walk, entries.value[i], 0));
    }
    return sum;
}

static uint64_t hash_stream_data(CosObj stream) {
    uint64_t h = FNV_SEED;
    g_held.stm = COS(CosStreamOpen)(stream, COS_STREAM_DECODED);
    char buffer[512];
    for (;;) {
        const int32_t n = TAMS(KEStmRead)(buffer, 1, (int32_t)sizeof buffer, g_held.stm);
        if (n <= 0) break;
        h = fnv(h, buffer, (size_t)n);
    }
    KEStm stm = g_held.stm;
    g_held.stm = NULL;
    TAMS(KEStmClose)(stm);
    return h;
}

/* An indirect object met inside another is hashed as a reference (its
   number changes with a full save) and queued; `top` hashes the object
   itself. */
static uint64_t hash_value(Walk* walk, CosObj obj, int top) {
    const CosType type = COS(CosObjGetType)(obj);
    if (!top && COS(CosObjIsIndirect)(obj)) {
        reach(walk, obj);
        return fnv_u64(FNV_SEED, 0x5245465ull);
    }
    uint64_t h = fnv_u64(FNV_SEED, (uint64_t)type);
    switch (type) {
        case kCosInteger:
            return fnv_u64(h, (uint64_t)COS(CosInteger64Value)(obj));
        case kCosReal:
            return fnv_u64(h, (uint64_t)(int64_t)(COS(CosFloatValue)(obj) * 1000.0));
        case kCosBoolean:
            return fnv_u64(h, (uint64_t)COS(CosBooleanValue)(obj));
        case kCosName:
            return fnv_u64(h, hash_name(obj));
        case kCosString: {
            int32_t length = 0;
            const char* bytes = COS(CosStringValue)(obj, &length);
            return fnv(h, bytes, (size_t)length);
        }
        case kCosArray: {
            const int32_t length = COS(CosArrayLength)(obj);
            for (int32_t i = 0; i < length; ++i) h = fnv_u64(h, hash_value(walk, COS(CosArrayGet)(obj, i), 0));
            return h;
        }
        case kCosDict:
            return fnv_u64(h, hash_dict(walk, obj));
        case kCosStream:
            h = fnv_u64(h, hash_dict(walk, COS(CosStreamDict)(obj)));
            return fnv_u64(h, hash_stream_data(obj));
        default:
            return h;
    }
}

/* The page count, then every object reachable from the catalog and Info,
   in any order. Raises what the reads raise. */
static uint64_t doc_digest(PDDoc doc) {
    static Walk walk;
    walk.seenCount = 0;
    walk.queued = 0;
    walk.overflow = 0;
    uint64_t sum = (uint64_t)PD(PDDocGetNumPages)(doc) * 1000003u;
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    const CosObj roots[2] = {COS(CosDocGetRoot)(cosDoc), COS(CosDocGetInfoDict)(cosDoc)};
    for (int r = 0; r < 2; ++r) {
        if (COS(CosObjIsIndirect)(roots[r]))
            reach(&walk, roots[r]);
        else
            sum += hash_value(&walk, roots[r], 1);
    }
    for (int i = 0; i < walk.queued; ++i) sum += hash_value(&walk, walk.queue[i], 1);
    return sum + (uint64_t)walk.queued + (walk.overflow ? 1u : 0u);
}

/* ---- The operations ---- */

typedef struct Scenario {
    AllocFailureOp op;
    const char* input;
    const char* label;
    /* New security: 0 none, else the revision (3: RC4 of 128 bits, 4:
       AES-128, 6: AES-256). */
    int revision;
    /* Calls refused: every one of the first `head` and the last `tail`,
       every stride-th in between (stride 1: every call). */
    int head;
    int tail;
    int stride;
} Scenario;

static char g_output[512];

static void set_security(PDDoc doc, int revision) {
    PD(PDDocSetNewCryptHandler)(doc, CORE_CALL(CORE, KEAtomFromString)("Standard"));
    StdSecurityData* block = (StdSecurityData*)PD(PDDocNewSecurityData)(doc);
    block->revision = revision;
    block->keyLength = revision >= 5 ? 32 : 16;
    block->version = revision >= 5 ? 5 : revision == 4 ? 4 : 2;
    block->cryptMethod = revision >= 5 ? 3 : revision == 4 ? 2 : 1;
    block->encryptMetadata = 1;
    block->perms = 0xFFFFFFFCu;
    block->newUserPassword = 1;
    block->hasUserPassword = 0;
    block->userPassword[0] = 0;
    block->newOwnerPassword = 1;
    block->hasOwnerPassword = 1;
    strcpy(block->ownerPassword, "owner");
    PD(PDDocSetNewSecurityData)(doc, block);
}

static void save_to(PDDoc doc, PDSaveFlags flags, const char* name) {
    KEPathName path = pd_path(&g_t, name);
    int32_t code = 0;
    CLIENT_TRY(CORE, code, PD(PDDocSave)(doc, flags, path, NULL, NULL, NULL));
    TAMS(KEFileSysReleasePathName)(NULL, path);
    if (code != 0) CORE_CALL(CORE, KEExceptionRaise)(code);
}

/* The title an update file holds; encrypted, it must not be found in the
   file's bytes. */
static const char kSecretTitle[] = "Kept out of sight";

static void save_update_file(PDDoc doc, const char* name) {
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags2 = PD_SAVE2_UPDATE_FILE;
    params.path = pd_path(&g_t, name);
    int32_t code = 0;
    CLIENT_TRY(CORE, code, PD(PDDocSaveWithParams)(doc, &params));
    TAMS(KEFileSysReleasePathName)(NULL, params.path);
    if (code != 0) CORE_CALL(CORE, KEExceptionRaise)(code);
}

/* What an update file shows from outside, the same for every good one
   (its bytes differ from run to run: a new identifier, random AES
   vectors): 1 for its header and tail with the title nowhere in the
   clear, else why not (2 to 4). */
static uint64_t update_file_digest(const char* name) {
    FILE* f = fopen(name, "rb");
    if (!f) return 2;
    static char bytes[1 << 16];
    const size_t n = fread(bytes, 1, sizeof bytes - 1, f);
    fclose(f);
    bytes[n] = 0;
    if (n < 20 || strncmp(bytes, "%PDFUpdate-1.", 13) != 0 || strcmp(bytes + n - 6, "%%EOF\n") != 0) return 3;
    for (size_t i = 0; i + sizeof kSecretTitle - 1 <= n; ++i)
        if (memcmp(bytes + i, kSecretTitle, sizeof kSecretTitle - 1) == 0) return 4;
    return 1;
}

static PDDoc open_path(const char* name, KEBool16 repair) {
    KEPathName path = pd_path(&g_t, name);
    int32_t code = 0;
    PDDoc volatile doc = NULL;
    CLIENT_TRY(CORE, code, doc = PD(PDDocOpen)(path, NULL, NULL, repair));
    TAMS(KEFileSysReleasePathName)(NULL, path);
    if (code != 0) CORE_CALL(CORE, KEExceptionRaise)(code);
    return doc;
}

/* The first page's content emptied, then acquired through the page content
   cache, given a container holding a point and written back. (Without
   filters: a refused allocation inside a new stream's encoder is reported
   as a stream failure, not as out of memory, by the Cos layer today.) */
static void edit_page_content(PDDoc doc) {
    g_held.page = PD(PDDocAcquirePage)(doc, 0);
    PDPage page = g_held.page;
    const KEAtom contents = CORE_CALL(CORE, KEAtomFromString)("Contents");
    COS(CosDictRemove)(PD(PDPageGetCosObj)(page), contents);
    PDEContent content = PAGEPDECONTENT_CALL(g_pageContent, PagePDEContentAcquire)(page, &g_held);
    g_held.contentPage = page;
    const KEAtom tag = CORE_CALL(CORE, KEAtomFromString)("Section");
    g_held.elems[0] = (PDEObject)PDFEDITWRITE_CALL(g_editWrite, PDEContainerCreate)(tag, NULL, 0);
    g_held.elems[1] = (PDEObject)PDFEDITWRITE_CALL(g_editWrite, PDEPlaceCreate)(tag, NULL, 0);
    PDEContent inner = PDFEDITWRITE_CALL(g_editWrite, PDEContentCreate)();
    PDFEDITWRITE_CALL(g_editWrite, PDEContainerSetContent)((PDEContainer)g_held.elems[0], inner);
    PDFEDITREAD_CALL(g_editRead, PDEObjectRelease)((PDEObject)inner);
    PDFEDITWRITE_CALL(g_editWrite, PDEContentAddElem)(inner, -1, (PDEElement)g_held.elems[1]);
    PDFEDITWRITE_CALL(g_editWrite, PDEContentAddElem)(content, -1, (PDEElement)g_held.elems[0]);
    PAGEPDECONTENT_CALL(g_pageContent, PagePDEContentSetContent)(page, &g_held);
    release_held_page_content();
}

/* Bytes for new streams: a text that deflates well, and bytes of a
   linear congruential sequence that hardly deflate at all, so that the
   encoded data outgrows what a stream keeps in memory and stays in a
   temporary file. */
static char g_text[3000];
static unsigned char g_noise[12000];

static void fill_stream_data(void) {
    for (size_t i = 0; i < sizeof g_text; ++i) g_text[i] = "0 0 m 10 20 l S\n"[i % 16];
    uint32_t x = 12345u;
    for (size_t i = 0; i < sizeof g_noise; ++i) {
        x = x * 1103515245u + 12345u;
        g_noise[i] = (unsigned char)(x >> 16);
    }
}

/* A direct dictionary of doc: /Predictor 12 /Columns 8. */
static CosObj predictor_params(CosDoc doc) {
    CosObj params = COS(CosNewDict)(doc, 0, 2);
    COS(CosDictPutByString)(params, "Predictor", COS(CosNewInteger)(doc, 0, 12));
    COS(CosDictPutByString)(params, "Columns", COS(CosNewInteger)(doc, 0, 8));
    return params;
}

/* A new stream of `length` bytes at data, encoded with FlateDecode (and a
   PNG predictor when `predict`), put under key in the catalog. */
static void add_flate_stream(CosDoc doc, const char* key, const void* data, int32_t length, int predict) {
    CosObj dict = COS(CosNewDict)(doc, 0, 2);
    COS(CosDictPutByString)(dict, "Filter", COS(CosNewNameFromString)(doc, 0, "FlateDecode"));
    CosObj params = COS(CosNewNull)();
    if (predict) {
        COS(CosDictPutByString)(dict, "DecodeParms", predictor_params(doc));
        params = predictor_params(doc);
    }
    g_held.stm = TAMS(KEStmNewMemoryReader)(data, length);
    const CosObj stream = COS(CosNewStream)(doc, 1, g_held.stm, 0, 1, dict, params, -1);
    KEStm stm = g_held.stm;
    g_held.stm = NULL;
    TAMS(KEStmClose)(stm);
    COS(CosDictPutByString)(COS(CosDocGetRoot)(doc), key, stream);
}

/* The operation itself, inside the caller's frame; the digest of an open
   or a load in *digest. */
static void operate(const Scenario* s, uint64_t* digest) {
    g_held.doc = open_path(s->input, s->op == ALLOC_OP_REPAIR);
    PDDoc doc = g_held.doc;
    switch (s->op) {
        case ALLOC_OP_OPEN: {
            const int32_t pages = PD(PDDocGetNumPages)(doc);
            g_held.page = PD(PDDocAcquirePage)(doc, 0);
            KEDoubleRect box;
            PD(PDPageGetMediaBox)(g_held.page, &box);
            PDPage page = g_held.page;
            g_held.page = NULL;
            PD(PDPageRelease)(page);
            *digest = (uint64_t)pages * 100000u + (uint64_t)(box.right - box.left);
            break;
        }
        case ALLOC_OP_LOAD:
            *digest = doc_digest(doc);
            break;
        case ALLOC_OP_REPAIR:
            /* A repaired document needs a save. */
            *digest = doc_digest(doc) * 2u + ((PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE) != 0);
            break;
        case ALLOC_OP_FULL_SAVE:
        case ALLOC_OP_ENCRYPTED:
            save_to(doc, PD_SAVE_FULL, g_output);
            break;
        case ALLOC_OP_INCREMENTAL:
            PD(PDDocSetInfoString)(doc, "Title", "Refused", 7);
            save_to(doc, PD_SAVE_INCREMENTAL, g_output);
            break;
        case ALLOC_OP_NEW_SECURITY:
            set_security(doc, s->revision);
            save_to(doc, PD_SAVE_FULL, g_output);
            break;
        case ALLOC_OP_UPDATE_FILE:
            PD(PDDocSetInfoString)(doc, "Title", kSecretTitle, (int32_t)strlen(kSecretTitle));
            save_update_file(doc, g_output);
            break;
        case ALLOC_OP_PAGE_CONTENT:
            edit_page_content(doc);
            save_to(doc, PD_SAVE_FULL, g_output);
            break;
        case ALLOC_OP_FLATE_STREAM: {
            CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
            add_flate_stream(cosDoc, "SmallData", g_text, (int32_t)sizeof g_text, 0);
            add_flate_stream(cosDoc, "LargeData", g_noise, (int32_t)sizeof g_noise, 0);
            add_flate_stream(cosDoc, "PredictedData", g_text, (int32_t)sizeof g_text, 1);
            save_to(doc, PD_SAVE_FULL, g_output);
            break;
        }
    }
    g_held.doc = NULL;
    PD(PDDocClose)(doc);
}

static int writes_file(AllocFailureOp op) {
    return op != ALLOC_OP_OPEN && op != ALLOC_OP_LOAD && op != ALLOC_OP_REPAIR;
}

/* The damaged fixtures are damaged indeed: they do not open without
   repair. */
static int check_needs_repair(const char* input, char* why, size_t size) {
    int32_t code = 0;
    PDDoc volatile doc = NULL;
    CLIENT_TRY(CORE, code, doc = open_path(input, 0));
    if (doc) PD(PDDocClose)(doc);
    CHECK(code != 0, "%s opens without repair", input);
    return 0;
}

/* One run refusing call refuseAt (0: none): the code it raised, its
   output's digest in *digest (for a save, of the saved file opened again
   without refusals; 0 when it raised), whether the refusal happened in
   *refused and the calls made in *calls. */
static int32_t run(const Scenario* s, long refuseAt, uint64_t* digest, int* refused, long* calls) {
    if (writes_file(s->op)) remove(g_output);
    *digest = 0;
    g_heap.calls = 0;
    g_heap.refused = 0;
    g_heap.refuseAt = refuseAt;
    int32_t code = 0;
    CLIENT_TRY(CORE, code, operate(s, digest));
    g_heap.refuseAt = 0;
    *refused = g_heap.refused;
    *calls = g_heap.calls;
    release_held();
    if (code != 0 || !writes_file(s->op)) return code;
    if (s->op == ALLOC_OP_UPDATE_FILE) {
        *digest = update_file_digest(g_output);
        return 0;
    }
    /* The saved file, read back. */
    int32_t check = 0;
    CLIENT_TRY(CORE, check, {
        g_held.doc = open_path(g_output, 0);
        *digest = doc_digest(g_held.doc);
    });
    release_held();
    if (check != 0) *digest = (uint64_t)(uint32_t)check;
    return 0;
}

static int heap_at(long long bytes, long long blocks) { return g_heap.bytes == bytes && g_heap.blocks == blocks; }

static int check_scenario(const Scenario* s, char* why, size_t size) {
    uint64_t reference = 0;
    int refused = 0;
    long calls = 0;
    /* The first run sets up what the library keeps for good. */
    int32_t code = run(s, 0, &reference, &refused, &calls);
    CHECK(code == 0, "%s: a run without refusal raised 0x%x", s->label, (unsigned)code);
    const long long bytes = g_heap.bytes;
    const long long blocks = g_heap.blocks;
    uint64_t digest = 0;
    code = run(s, 0, &digest, &refused, &calls);
    CHECK(code == 0 && digest == reference, "%s: a second run without refusal raised 0x%x or gave another output",
          s->label, (unsigned)code);
    CHECK(heap_at(bytes, blocks), "%s: a run without refusal left %lld bytes in %lld blocks", s->label,
          g_heap.bytes - bytes, g_heap.blocks - blocks);
    const long total = calls;
    CHECK(total > 0, "%s: the run made no allocation through the client", s->label);
    /* Runs of new security differ in length (the password hash takes a
       number of rounds that depends on its random salt): the refusals go
       on up to the longest run seen. */
    long longest = total;
    long refusals = 0;
    for (long n = 1;; n += (n < s->head || n >= longest - s->tail) ? 1 : s->stride) {
        CHECK(n <= total * 4 + 100, "%s: runs still allocate more than %ld times", s->label, n);
        code = run(s, n, &digest, &refused, &calls);
        if (calls > longest) longest = calls;
        if (!refused) {
            /* Past the run's last call: it is a run without refusal. */
            CHECK(code == 0 && digest == reference, "%s: the run past its last call (%ld) raised 0x%x", s->label,
                  n, (unsigned)code);
            if (n > longest) break;
            continue;
        }
        ++refusals;
        CHECK(code == 0 || code == (int32_t)KE_ERR_NO_MEMORY, "%s: call %ld of %ld refused: raised 0x%x", s->label,
              n, total, (unsigned)code);
        CHECK(code != 0 || digest == reference, "%s: call %ld of %ld refused: no raise, but another output",
              s->label, n, total);
        /* A refused update file leaves no file behind. */
        CHECK(code == 0 || s->op != ALLOC_OP_UPDATE_FILE || access(g_output, F_OK) != 0,
              "%s: call %ld of %ld refused (0x%x): the update file was left behind", s->label, n, total,
              (unsigned)code);
        CHECK(heap_at(bytes, blocks), "%s: call %ld of %ld refused (0x%x): %lld bytes in %lld blocks left", s->label,
              n, total, (unsigned)code, g_heap.bytes - bytes, g_heap.blocks - blocks);
        /* The next run behaves as though nothing had happened. */
        code = run(s, 0, &digest, &refused, &calls);
        if (calls > longest) longest = calls;
        CHECK(code == 0 && digest == reference, "%s: after call %ld refused, the next run raised 0x%x%s", s->label,
              n, (unsigned)code, code == 0 ? " and gave another output" : "");
        CHECK(heap_at(bytes, blocks), "%s: after call %ld refused, the next run left %lld bytes in %lld blocks",
              s->label, n, g_heap.bytes - bytes, g_heap.blocks - blocks);
    }
    CHECK(refusals > 0, "%s: no call was refused", s->label);
    if (writes_file(s->op)) remove(g_output);
    if (getenv("SORVIK_ALLOC_FAILURE_VERBOSE"))
        fprintf(stderr, "%s: %ld calls, %ld refused\n", s->label, total, refusals);
    return 0;
}

int alloc_failure_check(AllocFailureOp op, const AllocFailureFiles* files, char* why, size_t size) {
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
    g_t.core = VornGetCoreHFT();
    g_t.tams = cos_find_table(g_t.core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
    g_t.cos = cos_find_table(g_t.core, "Cos", COS_HFT_VERSION);
    g_t.pd = cos_find_table(g_t.core, "PDModel", PDMODEL_HFT_VERSION);
    g_pageContent = cos_find_table(g_t.core, "PagePDEContent", PAGEPDECONTENT_HFT_VERSION);
    g_editRead = cos_find_table(g_t.core, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    g_editWrite = cos_find_table(g_t.core, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);
    snprintf(g_output, sizeof g_output, "%s/saved.pdf", files->outDir);
    if (!g_t.core || !g_t.tams || !g_t.cos || !g_t.pd) {
        snprintf(why, size, "no Core, TamsSupport, Cos or PDModel table");
    } else {
        Scenario list[6];
        int count = 0;
#define SCENARIO(input_, label_, revision_) list[count++] = (Scenario){op, (input_), (label_), (revision_), 0, 0, 1}
#define SCENARIO_AES256(input_, label_, revision_, tail_, stride_) \
    list[count++] = (Scenario){op, (input_), (label_), (revision_), 50, (tail_), (stride_)}
        switch (op) {
            case ALLOC_OP_OPEN:
                SCENARIO(files->plain, "open plain", 0);
                SCENARIO(files->objstm, "open object streams", 0);
                SCENARIO(files->aes128, "open AES-128", 0);
                SCENARIO_AES256(files->aes256, "open AES-256", 0, 50, 11);
                SCENARIO(files->rc4, "open RC4", 0);
                break;
            case ALLOC_OP_LOAD:
                SCENARIO(files->plain, "load plain", 0);
                SCENARIO(files->objstm, "load object streams", 0);
                SCENARIO(files->aes128, "load AES-128", 0);
                break;
            case ALLOC_OP_FULL_SAVE:
                SCENARIO(files->plain, "full save plain", 0);
                SCENARIO(files->objstm, "full save object streams", 0);
                break;
            case ALLOC_OP_INCREMENTAL:
                SCENARIO(files->plain, "incremental save plain", 0);
                SCENARIO(files->objstm, "incremental save object streams", 0);
                break;
            case ALLOC_OP_NEW_SECURITY:
                SCENARIO_AES256(files->plain, "new security AES-256", 6, 120, 37);
                SCENARIO(files->plain, "new security AES-128", 4);
                SCENARIO(files->objstm, "new security RC4", 3);
                break;
            case ALLOC_OP_ENCRYPTED:
                SCENARIO(files->aes128, "save AES-128", 0);
                SCENARIO_AES256(files->aes256, "save AES-256", 0, 120, 37);
                SCENARIO(files->rc4, "save RC4", 0);
                break;
            case ALLOC_OP_REPAIR:
                SCENARIO(files->damaged, "repair plain", 0);
                SCENARIO(files->noTrailer, "repair without trailer", 0);
                SCENARIO(files->damagedObjstm, "repair object streams", 0);
                break;
            case ALLOC_OP_UPDATE_FILE:
                SCENARIO(files->aes128, "update file AES-128", 0);
                SCENARIO_AES256(files->aes256, "update file AES-256", 0, 120, 37);
                SCENARIO(files->rc4, "update file RC4", 0);
                break;
            case ALLOC_OP_PAGE_CONTENT:
                SCENARIO(files->plain, "page content plain", 0);
                break;
            case ALLOC_OP_FLATE_STREAM:
                fill_stream_data();
                SCENARIO(files->plain, "new Flate streams plain", 0);
                break;
        }
#undef SCENARIO
#undef SCENARIO_AES256
        failed = 0;
        for (int i = 0; i < count && !failed; ++i)
            failed = (op == ALLOC_OP_REPAIR && check_needs_repair(list[i].input, why, size)) ||
                     check_scenario(&list[i], why, size);
    }
    VornTerm();
    if (!failed && g_heap.blocks != 0) {
        snprintf(why, size, "%lld blocks live after VornTerm", g_heap.blocks);
        failed = 1;
    }
    return failed;
}
