#define _POSIX_C_SOURCE 200809L
/* Creating and saving documents through the "PDModel" table: a new
   document and its Info, new pages, saves into the document's own file
   (an update or a full rewrite), to other files and as copies, the byte
   copy of an unchanged document, update files, cancelled saves, the save
   hooks and a client's replacement of the save entry. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "docsave_checks.h"
#include "pd_client_util.h"

char docsave_full_output[128];
char docsave_created_output[128];

static PDTables g_t;
#define g_pd g_t.pd
#define CORE g_t.core
#define COS(name) COS_CALL(g_t.cos, name)
#define TAMS(name) TS_CALL(g_t.tams, name)
#define PD(name) PDMODEL_CALL(g_t.pd, name)

#define DOCSAVE_CHECK(name) PD_CLIENT_CHECK(name, &g_t)

static KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }

static KEPathName path_of(const char* name) {
    return TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), name, NULL);
}

static void release_path(KEPathName path) { TAMS(KEFileSysReleasePathName)(NULL, path); }

/* The whole of a file (malloc'd), its length in *length; NULL when it
   cannot be read. */
static char* read_file(const char* name, long* length) {
    FILE* f = fopen(name, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *length = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* data = (char*)malloc((size_t)*length + 1);
    if (data && fread(data, 1, (size_t)*length, f) != (size_t)*length) {
        free(data);
        data = NULL;
    }
    fclose(f);
    if (data) data[*length] = '\0';
    return data;
}

static int same_files(const char* a, const char* b) {
    long la = 0, lb = 0;
    char* da = read_file(a, &la);
    char* db = read_file(b, &lb);
    const int same = da && db && la == lb && memcmp(da, db, (size_t)la) == 0;
    free(da);
    free(db);
    return same;
}

static int info_equals(PDDoc doc, const char* key, const char* expected) {
    char buffer[256];
    const int32_t n = PD(PDDocGetInfo)(doc, key, buffer, (int32_t)sizeof buffer);
    return expected ? n == (int32_t)strlen(expected) && strcmp(buffer, expected) == 0 : n == 0;
}

/* A three-page document whose pages carry /Tag 0, 1, 2. */
static int write_three_pages(const char* tag, char* name, size_t nameSize) {
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 1 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 2 >>",
        "<< /Title (Three) >>",
    };
    return pd_write_pdf(name, nameSize, tag, "1.4", bodies, 6, "/Root 1 0 R /Info 6 0 R");
}

static PDDoc open_name(const char* name, int32_t* code) {
    KEPathName path = path_of(name);
    PDDoc volatile doc = NULL;
    CLIENT_TRY(CORE, *code, doc = PD(PDDocOpen)(path, NULL, NULL, 0));
    release_path(path);
    return doc;
}

static int32_t page_tag(PDDoc doc, int32_t n) {
    PDPage page = PD(PDDocAcquirePage)(doc, n);
    CosObj tag = COS(CosDictGetByString)(PD(PDPageGetCosObj)(page), "Tag");
    const int32_t value = COS(CosObjGetType)(tag) == kCosInteger ? COS(CosIntegerValue)(tag) : -1;
    PD(PDPageRelease)(page);
    return value;
}

/* Saves doc with the given flags through entry 38; the code raised. */
static int32_t save(PDDoc doc, PDSaveFlags flags, const char* volatile name) {
    KEPathName path = name ? path_of(name) : NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, PD(PDDocSave)(doc, flags, path, NULL, NULL, NULL));
    if (path) release_path(path);
    return code;
}

static long file_size(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? (long)st.st_size : -1;
}

DOCSAVE_CHECK(docsave_create_and_info) {
    PDDoc volatile doc = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, doc = PD(PDDocCreate)());
    CHECK(code == 0 && doc, "PDDocCreate raised 0x%x", (unsigned)code);
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    CosObj info = COS(CosDocGetInfoDict)(cosDoc);
    CHECK(info_equals(doc, "Producer", "Orlix PDF Library 11.0") && !COS(CosDictKnownByString)(info, "ModDate") &&
              !COS(CosDictKnownByString)(info, "CreationDate"),
          "a new document's Info holds more than its producer");
    CosObj root = COS(CosDictGet)(COS(CosDocGetRoot)(cosDoc), atom("Pages"));
    CHECK(COS(CosIntegerValue)(COS(CosDictGet)(root, atom("Count"))) == 0 &&
              COS(CosArrayLength)(COS(CosDictGet)(root, atom("Kids"))) == 0,
          "a new page tree is not empty");
    CHECK(PD(PDDocGetNumPages)(doc) == 0 && PD(PDDocGetFile)(doc) != NULL, "a new document has pages or no file");

    /* New pages: in front with -1, then after page 0. */
    const KEDoubleRect letter = {0, 792, 612, 0};
    const KEDoubleRect small = {0, 100, 50, 0};
    PDPage first = PD(PDDocCreatePage)(doc, -1, letter);
    PDPage front = PD(PDDocCreatePage)(doc, -1, small);
    CHECK(PD(PDPageGetNumber)(front) == 0 && PD(PDPageGetNumber)(first) == 1, "pages made at -1: %d %d",
          (int)PD(PDPageGetNumber)(front), (int)PD(PDPageGetNumber)(first));
    KEDoubleRect box;
    PD(PDPageGetMediaBox)(front, &box);
    CHECK(box.right == 50 && box.top == 100, "new page's box %g %g", box.right, box.top);
    PD(PDPageRelease)(front);
    PD(PDPageRelease)(first);
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocCreatePage)(doc, 5, letter));

    /* Info strings: a value, an emptied value, a key never written. */
    PD(PDDocSetInfoString)(doc, "Title", "abc", 3);
    CHECK(info_equals(doc, "Title", "abc"), "Title not written");
    PD(PDDocSetInfoString)(doc, "Title", "", 0);
    CHECK(COS(CosObjGetType)(COS(CosDictGetByString)(info, "Title")) == kCosString && info_equals(doc, "Title", NULL),
          "Title not emptied");
    PD(PDDocSetInfoString)(doc, "Subject", "", 0);
    CHECK(!COS(CosDictKnownByString)(info, "Subject"), "an empty value added a key");
    COS(CosDictPutByString)(info, "Keywords", COS(CosNewInteger)(cosDoc, 0, 3));
    EXPECT_CODE(CORE, 0x20010013, PD(PDDocSetInfoString)(doc, "Keywords", "x", 1));
    COS(CosDictRemoveByString)(info, "Keywords");
    PD(PDDocSetInfoString)(doc, "Author", "A\0B", 3);
    int32_t length = 0;
    COS(CosStringValue)(COS(CosDictGetByString)(info, "Author"), &length);
    CHECK(length == 3, "a string of 3 bytes kept %d", (int)length);

    /* The first save stamps both dates the same; the document moves to
       the saved file. */
    snprintf(docsave_created_output, sizeof docsave_created_output, "/tmp/sorvik-created-%ld.pdf", (long)getpid());
    code = save(doc, PD_SAVE_FULL, docsave_created_output);
    CHECK(code == 0, "saving a new document raised 0x%x", (unsigned)code);
    char mod[64], made[64];
    PD(PDDocGetInfo)(doc, "ModDate", mod, sizeof mod);
    PD(PDDocGetInfo)(doc, "CreationDate", made, sizeof made);
    CHECK(strncmp(mod, "D:", 2) == 0 && strcmp(mod, made) == 0, "dates '%s' and '%s'", mod, made);
    CHECK(PD(PDDocGetNumPages)(doc) == 2 && !(PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE),
          "after the save: %d pages, flags 0x%x", (int)PD(PDDocGetNumPages)(doc), (unsigned)PD(PDDocGetFlags)(doc));
    PD(PDDocClose)(doc);

    /* A new document saved into its own temporary file, in full and as
       an update, goes on working there. */
    PDDoc fresh = PD(PDDocCreate)();
    PDPage newPage = PD(PDDocCreatePage)(fresh, -1, letter);
    PD(PDPageRelease)(newPage);
    CHECK(save(fresh, PD_SAVE_FULL, NULL) == 0, "a new document's full save into its own file");
    PD(PDDocSetInfoString)(fresh, "Title", "Own", 3);
    CHECK(save(fresh, 0, NULL) == 0 && info_equals(fresh, "Title", "Own") && PD(PDDocGetNumPages)(fresh) == 1,
          "a new document's update of its own file");
    PD(PDDocClose)(fresh);

    PDDoc again = open_name(docsave_created_output, &code);
    CHECK(code == 0 && PD(PDDocGetNumPages)(again) == 2 && info_equals(again, "Title", NULL) &&
              info_equals(again, "Producer", "Orlix PDF Library 11.0"),
          "the saved new document reads back wrong (0x%x)", (unsigned)code);
    PD(PDDocClose)(again);
    return 0;
}

DOCSAVE_CHECK(docsave_destinations) {
    char name[64], other[96];
    int32_t code = -1;
    CHECK(write_three_pages("docsave-dest", name, sizeof name) == 0, "cannot write the fixture");
    long before = 0;
    char* original = read_file(name, &before);
    PDDoc doc = open_name(name, &code);
    CHECK(code == 0, "open raised 0x%x", (unsigned)code);

    /* Flags 0 into the document's own file: an update after the old bytes. */
    PD(PDDocSetInfoString)(doc, "Title", "Updated", 7);
    code = save(doc, 0, NULL);
    long after = 0;
    char* updated = read_file(name, &after);
    CHECK(code == 0 && after > before && memcmp(original, updated, (size_t)before) == 0,
          "an update into the own file (0x%x, %ld -> %ld bytes)", (unsigned)code, before, after);
    free(original);
    free(updated);
    CHECK(!(PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE) && page_tag(doc, 2) == 2, "the document after its update");

    /* A full save into the own file rewrites it: one revision, all pages. */
    PD(PDDocSetInfoString)(doc, "Title", "Full", 4);
    code = save(doc, PD_SAVE_FULL, NULL);
    long length = 0;
    char* full = read_file(name, &length);
    const char* eof = full ? strstr(full, "%EOF") : NULL;
    const int oneRevision = eof && !strstr(eof + 1, "%EOF");
    free(full);
    CHECK(code == 0 && oneRevision, "a full save (0x%x) left more than one revision", (unsigned)code);
    CHECK(page_tag(doc, 0) == 0 && page_tag(doc, 2) == 2 && info_equals(doc, "Title", "Full"),
          "the document after its full save");

    /* A copy to another file leaves the document where it was. */
    snprintf(other, sizeof other, "/tmp/sorvik-docsave-copy-%ld.pdf", (long)getpid());
    PD(PDDocSetInfoString)(doc, "Title", "Copy", 4);
    code = save(doc, PD_SAVE_FULL | PD_SAVE_COPY, other);
    CHECK(code == 0 && (PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE), "a copy (0x%x) cleaned the document",
          (unsigned)code);
    PDDoc copy = open_name(other, &code);
    CHECK(code == 0 && info_equals(copy, "Title", "Copy") && PD(PDDocGetNumPages)(copy) == 3, "the copy reads wrong");
    PD(PDDocClose)(copy);
    /* Opened elsewhere, a destination is refused. */
    copy = open_name(other, &code);
    CHECK(save(doc, PD_SAVE_FULL, other) == 0x40030013, "saving onto an open file was not refused");
    PD(PDDocClose)(copy);
    remove(other);
    /* A copy onto the document's own file is refused. */
    CHECK(save(doc, PD_SAVE_FULL | PD_SAVE_COPY, name) == 0x4003000E, "a copy onto the own file was not refused");

    /* A full save to another path moves the document there. */
    snprintf(docsave_full_output, sizeof docsave_full_output, "/tmp/sorvik-docsave-full-%ld.pdf", (long)getpid());
    code = save(doc, PD_SAVE_FULL, docsave_full_output);
    CHECK(code == 0 && !(PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE), "a full save to another path (0x%x)",
          (unsigned)code);
    /* The document now updates its new file. */
    const long savedLength = file_size(docsave_full_output);
    PD(PDDocSetInfoString)(doc, "Subject", "Moved", 5);
    code = save(doc, PD_SAVE_INCREMENTAL, NULL);
    CHECK(code == 0 && file_size(docsave_full_output) > savedLength, "the moved document's update (0x%x)",
          (unsigned)code);
    PD(PDDocClose)(doc);
    remove(name);

    /* Bad records. */
    doc = open_name(docsave_full_output, &code);
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = 80;
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocSaveWithParams)(doc, &params));
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocSaveWithParams)(doc, NULL));
    PD(PDDocClose)(doc);
    return 0;
}

static int16_t cancel_now(void* data) {
    (void)data;
    return 1;
}

DOCSAVE_CHECK(docsave_cancel_keeps_file) {
    char name[64], keep[96];
    int32_t code = -1;
    CHECK(write_three_pages("docsave-cancel", name, sizeof name) == 0, "cannot write the fixture");
    snprintf(keep, sizeof keep, "%s.orig", name);
    long length = 0;
    char* bytes = read_file(name, &length);
    FILE* f = fopen(keep, "wb");
    fwrite(bytes, 1, (size_t)length, f);
    fclose(f);
    free(bytes);
    PDDoc doc = open_name(name, &code);
    PD(PDDocSetInfoString)(doc, "Title", "Cancelled", 9);
    static const uint32_t kFlags[] = {0, PD_SAVE_INCREMENTAL, PD_SAVE_FULL};
    for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i) {
        PDSaveParams params;
        memset(&params, 0, sizeof params);
        params.size = sizeof params;
        params.flags = kFlags[i];
        params.cancelProc = cancel_now;
        code = -1;
        CLIENT_TRY(CORE, code, PD(PDDocSaveWithParams)(doc, &params));
        CHECK(code == 0x40030041, "flags 0x%x: a cancelled save raised 0x%x", (unsigned)kFlags[i], (unsigned)code);
        CHECK(same_files(name, keep), "flags 0x%x: a cancelled save changed the file", (unsigned)kFlags[i]);
        CHECK(page_tag(doc, 1) == 1 && (PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE),
              "flags 0x%x: the document after a cancelled save", (unsigned)kFlags[i]);
    }
    /* And it still saves afterwards. */
    CHECK(save(doc, 0, NULL) == 0, "the save after the cancelled ones failed");
    PD(PDDocClose)(doc);
    doc = open_name(name, &code);
    CHECK(code == 0 && info_equals(doc, "Title", "Cancelled"), "the saved change is missing");
    PD(PDDocClose)(doc);
    remove(name);
    remove(keep);
    return 0;
}

DOCSAVE_CHECK(docsave_copies_and_update_file) {
    char name[64], other[96];
    int32_t code = -1;
    CHECK(write_three_pages("docsave-raw", name, sizeof name) == 0, "cannot write the fixture");
    snprintf(other, sizeof other, "/tmp/sorvik-docsave-raw-copy-%ld.pdf", (long)getpid());
    PDDoc doc = open_name(name, &code);

    /* An unchanged document copied with its dates kept: the same bytes. */
    CHECK(save(doc, PD_SAVE_COPY | PD_SAVE_KEEP_MODDATE, other) == 0 && same_files(name, other),
          "a raw copy is not the file's bytes");
    remove(other);
    /* Copied onto itself, the file would be lost. */
    CHECK(save(doc, PD_SAVE_COPY | PD_SAVE_KEEP_MODDATE, name) == 0x20030013, "a raw copy onto its own file");
    /* Asked to mark all objects, the copy is written instead. */
    CHECK(save(doc, PD_SAVE_COPY | PD_SAVE_KEEP_MODDATE | PD_SAVE_COLLECT_GARBAGE | PD_SAVE_INCREMENTAL, other) == 0 &&
              !same_files(name, other) && file_size(other) > file_size(name),
          "a marked copy was byte-copied");
    remove(other);

    /* An update file holds the changes under its own header. */
    PD(PDDocSetInfoString)(doc, "Title", "In update", 9);
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags2 = PD_SAVE2_UPDATE_FILE;
    params.path = path_of(other);
    CLIENT_TRY(CORE, code, PD(PDDocSaveWithParams)(doc, &params));
    release_path(params.path);
    long length = 0;
    char* update = read_file(other, &length);
    CHECK(code == 0 && update && strncmp(update, "%PDFUpdate-1.", 13) == 0 && strstr(update, "In update"),
          "the update file (0x%x): %.20s", (unsigned)code, update ? update : "(none)");
    free(update);
    remove(other);
    PD(PDDocClose)(doc);
    remove(name);
    return 0;
}

typedef struct OffsetSeen {
    CosObj wanted;
    uint64_t offset;
    int reports;
} OffsetSeen;

static OffsetSeen g_seen;
static int g_replaced_calls;
static int g_prewrite_calls;

static void mark_catalog(PDDoc doc, PDDocPreSaveInfo* info, void* data) {
    (void)data;
    g_seen.wanted = COS(CosDocGetRoot)(PD(PDDocGetCosDoc)(doc));
    info->objSetOffsetReport(g_seen.wanted, 1);
}

static void offset_seen(CosObj obj, uint64_t offset, uint64_t length, void* data) {
    (void)length;
    (void)data;
    if (COS(CosObjEqual)(obj, g_seen.wanted)) {
        g_seen.offset = offset;
        ++g_seen.reports;
    }
}

static void prewrite(PDDoc doc, void* data) {
    (void)doc;
    (void)data;
    ++g_prewrite_calls;
}

static KEHFTProc g_replacement;

static void replacement_save(PDDoc doc, PDSaveParams* params) {
    ++g_replaced_calls;
    PDModelPDDocSaveWithParamsProc next = (PDModelPDDocSaveWithParamsProc)TAMS(KEHFTGetReplacedEntry)(
        g_pd, PDModelSel_PDDocSaveWithParams, g_replacement);
    next(doc, params);
}

DOCSAVE_CHECK(docsave_hooks_and_replaced_entry) {
    char name[64], other[96];
    int32_t code = -1;
    CHECK(write_three_pages("docsave-hooks", name, sizeof name) == 0, "cannot write the fixture");
    snprintf(other, sizeof other, "/tmp/sorvik-docsave-hooks-out-%ld.pdf", (long)getpid());
    PDDoc doc = open_name(name, &code);
    PD(PDDocSetInfoString)(doc, "Title", "Hooks", 5);

    /* The catalog's offset is reported where the file holds it; an older
       version asked for is the header's. */
    memset(&g_seen, 0, sizeof g_seen);
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = PD_SAVE_FULL | PD_SAVE_COPY;
    params.path = path_of(other);
    params.preSaveProc = mark_catalog;
    params.offsetProc64 = offset_seen;
    params.preWriteProc = prewrite;
    params.major = 1;
    params.minor = 4;
    CLIENT_TRY(CORE, code, PD(PDDocSaveWithParams)(doc, &params));
    release_path(params.path);
    long length = 0;
    char* out = read_file(other, &length);
    CHECK(code == 0 && out && g_seen.reports == 1 && g_prewrite_calls == 1, "hooks: 0x%x, %d reports, %d pre-writes",
          (unsigned)code, g_seen.reports, g_prewrite_calls);
    char expect[32];
    snprintf(expect, sizeof expect, "%d 0 obj", (int)COS(CosObjGetObjNum)(g_seen.wanted));
    CHECK(g_seen.offset < (uint64_t)length && strncmp(out + g_seen.offset, expect, strlen(expect)) == 0,
          "the reported offset %lu does not hold '%s'", (unsigned long)g_seen.offset, expect);
    CHECK(strncmp(out, "%PDF-1.4", 8) == 0, "header %.8s", out);
    free(out);
    remove(other);

    /* A client's replacement of entry 87 sees the saves of entry 38. */
    g_replacement = (KEHFTProc)replacement_save;
    TAMS(KEHFTReplaceEntry)(g_pd, PDModelSel_PDDocSaveWithParams, g_replacement, 0);
    CHECK(save(doc, 0, NULL) == 0 && g_replaced_calls == 1, "the replacement saw %d saves", g_replaced_calls);
    PD(PDDocClose)(doc);
    remove(name);
    return 0;
}

DOCSAVE_CHECK(docsave_compressed) {
    /* A page whose font is malformed (no /Subtype) still saves with
       object streams; the pages and the font come back. */
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Tag 1 /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Font /BaseFont /Helvetica >>",
        "<< /Type /Outlines /Count 0 >>",
    };
    char name[64], other[96];
    int32_t code = -1;
    CHECK(pd_write_pdf(name, sizeof name, "docsave-objstm", "1.4", bodies, 6, "/Root 1 0 R") == 0,
          "cannot write the fixture");
    snprintf(other, sizeof other, "/tmp/sorvik-docsave-objstm-out-%ld.pdf", (long)getpid());
    PDDoc doc = open_name(name, &code);
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = PD_SAVE_FULL;
    params.flags2 = PD_SAVE2_COMPRESS_FULL;
    params.path = path_of(other);
    CLIENT_TRY(CORE, code, PD(PDDocSaveWithParams)(doc, &params));
    release_path(params.path);
    CHECK(code == 0, "a compressed save raised 0x%x", (unsigned)code);
    long length = 0;
    char* out = read_file(other, &length);
    const int hasObjStm = out && strstr(out, "/ObjStm") != NULL;
    free(out);
    CHECK(hasObjStm, "no object stream written");
    PD(PDDocClose)(doc);
    doc = open_name(other, &code);
    CHECK(code == 0 && PD(PDDocGetNumPages)(doc) == 2 && page_tag(doc, 1) == 1, "the compressed file reads wrong");
    PD(PDDocClose)(doc);
    remove(name);
    remove(other);
    return 0;
}
