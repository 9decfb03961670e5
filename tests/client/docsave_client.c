/* Drives saves through the function tables in g_t and judges them from outside, by the bytes on
   disk and by opening the result again. Small helpers carry the checks: save and save_cancelled_at
   turn a raise into a returned code, read_file and holds give or compare bytes, and entries_in
   counts a folder's contents to find leftovers. The save hooks and the replaced table entry report
   through static variables. The full-disk and permission checks run their saves in a child
   process, because the limits set there must not reach the checks that follow. */
#define _POSIX_C_SOURCE 200809L
/* Creating and saving documents through the "PDModel" table: a new
   document and its Info, new pages, saves into the document's own file
   (an update or a full rewrite), to other files and as copies, the byte
   copy of an unchanged document, update files, cancelled saves, the save
   hooks and a client's replacement of the save entry; destinations kept
   byte for byte by saves that fail (cancelled, on a full disk, into
   places that cannot be written), and updates of a file that changed
   under the document. */
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "child_check.h"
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

/* The caller owns the result and hands it to release_path after the call that uses it, also when
   that call raised. */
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
    /* One byte more than the file, for the zero put in below. It lets callers search the data with
       strstr, which then cannot run past the end; whatever follows an embedded zero is out of its
       sight. */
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
    /* A file that cannot be read equals nothing, not even another missing one, so a failed read
       cannot pass for a match. The lengths are compared first, which keeps memcmp inside both
       buffers. */
    const int same = da && db && la == lb && memcmp(da, db, (size_t)la) == 0;
    free(da);
    free(db);
    return same;
}

/* With expected given, both the returned length and the text must match: for "abc" that is 3 and
   the same letters. A null expected asks for length 0, which does not tell an empty value from a
   missing key, so callers that care look at the dictionary itself. */
static int info_equals(PDDoc doc, const char* key, const char* expected) {
    char buffer[256];
    const int32_t n = PD(PDDocGetInfo)(doc, key, buffer, (int32_t)sizeof buffer);
    return expected ? n == (int32_t)strlen(expected) && strcmp(buffer, expected) == 0 : n == 0;
}

/* A three-page document whose pages carry /Tag 0, 1, 2. */
static int write_three_pages(const char* tag, char* name, size_t nameSize) {
    /* The first body becomes object 1, so the pages are objects 3, 4 and 5 and the Info dictionary
       is object 6. Page n, counted from 0, carries tag n, so page_tag can tell that a page is the
       right one and not merely present. */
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

/* Gives NULL and the raised code when the open fails. doc is assigned inside the trap and read
   after it; volatile keeps that well defined if a raise leaves by longjmp. */
static PDDoc open_name(const char* name, int32_t* code) {
    KEPathName path = path_of(name);
    PDDoc volatile doc = NULL;
    CLIENT_TRY(CORE, *code, doc = PD(PDDocOpen)(path, NULL, NULL, 0));
    release_path(path);
    return doc;
}

/* Counts pages from 0. A page with no integer under Tag gives -1, a value no fixture uses, so it
   cannot be mistaken for a match. The tag is read before the page is released. */
static int32_t page_tag(PDDoc doc, int32_t n) {
    PDPage page = PD(PDDocAcquirePage)(doc, n);
    CosObj tag = COS(CosDictGetByString)(PD(PDPageGetCosObj)(page), "Tag");
    const int32_t value = COS(CosObjGetType)(tag) == kCosInteger ? COS(CosIntegerValue)(tag) : -1;
    PD(PDPageRelease)(page);
    return value;
}

/* Saves doc with the given flags through entry 38; the code raised. */
static int32_t save(PDDoc doc, PDSaveFlags flags, const char* volatile name) {
    /* A null name means the document's own file and must stay a null path; there is then nothing
       to release. */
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

/* Follows a document created from nothing, from its empty page tree and bare Info through pages
   and Info strings to a first save, and then reopens what was saved. A second new document is
   saved without a name, which keeps it in its temporary file. */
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
    /* Both pages were made at -1, so the second pushed the first from 0 to 1. The page object
       already held reports its new number. */
    CHECK(PD(PDPageGetNumber)(front) == 0 && PD(PDPageGetNumber)(first) == 1, "pages made at -1: %d %d",
          (int)PD(PDPageGetNumber)(front), (int)PD(PDPageGetNumber)(first));
    KEDoubleRect box;
    PD(PDPageGetMediaBox)(front, &box);
    CHECK(box.right == 50 && box.top == 100, "new page's box %g %g", box.right, box.top);
    PD(PDPageRelease)(front);
    PD(PDPageRelease)(first);
    /* With pages 0 and 1 there is no page 5 to insert after, and the call is refused rather than
       taken to mean the end. */
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocCreatePage)(doc, 5, letter));

    /* Info strings: a value, an emptied value, a key never written. */
    PD(PDDocSetInfoString)(doc, "Title", "abc", 3);
    CHECK(info_equals(doc, "Title", "abc"), "Title not written");
    PD(PDDocSetInfoString)(doc, "Title", "", 0);
    /* Emptying a value that exists keeps the key with an empty string, while an empty value for an
       absent key adds nothing, as Subject shows next. info_equals cannot tell the two cases apart,
       hence the look at the dictionary. */
    CHECK(COS(CosObjGetType)(COS(CosDictGetByString)(info, "Title")) == kCosString && info_equals(doc, "Title", NULL),
          "Title not emptied");
    PD(PDDocSetInfoString)(doc, "Subject", "", 0);
    CHECK(!COS(CosDictKnownByString)(info, "Subject"), "an empty value added a key");
    /* An integer is planted where text belongs, and PDDocSetInfoString must refuse to write over
       it with 0x20010013. The key is removed afterwards so that the save below has a normal Info. */
    COS(CosDictPutByString)(info, "Keywords", COS(CosNewInteger)(cosDoc, 0, 3));
    EXPECT_CODE(CORE, 0x20010013, PD(PDDocSetInfoString)(doc, "Keywords", "x", 1));
    COS(CosDictRemoveByString)(info, "Keywords");
    /* Three bytes with a zero in the middle. The length is passed separately and read back through
       CosStringValue, because strlen or strcmp would stop after the A. */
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

/* Sends one document through a chain of saves in which each step starts from the state the last
   one left: updated and rewritten in place, copied, refused, then moved to another file. The order
   matters, because after the move the document no longer belongs to name. */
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
    /* An update may only append, so the file must have grown and its first before bytes must be
       the old file exactly. */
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
    /* Each revision ends in an end-of-file marker. The second search starts one character on,
       which is enough to step off the first match, so any hit is another marker and thus another
       revision. */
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
    /* The flag must still be set: the change went into the copy, not into the document's own file. */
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
    /* Growth of the new file shows where the update went, as a null name leaves the choice to the
       document. */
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
        /* A cancelled save must not count as a save: the change is still pending, and the last
           save below depends on it. */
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
    /* The raw copy has to come first, while the document is unchanged; the title set further down
       rules it out. */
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
    /* flags stays 0. The update file is asked for in flags2, which save cannot pass on, so the
       record is used here. */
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

/* Called before the save writes, which is the time to name the objects whose offsets are wanted.
   It notes the catalog in g_seen so that offset_seen can recognise it later in the same save. */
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

/* Serves as the key when replacement_save asks for the entry it displaced, so it must be set
   before the replacement is installed. */
static KEHFTProc g_replacement;

/* Stands in front of the library's entry: it counts the call and passes it on with the arguments
   unchanged. The next procedure comes from KEHFTGetReplacedEntry, because a call through the table
   would lead back here and never end. */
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
    /* Saved as a copy, so that the document stays with name and still has its change for the
       replaced-entry save at the end. */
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
    /* An indirect object opens with its number, its generation and obj; object 1 gives "1 0 obj".
       The text is looked for exactly at the reported offset. */
    snprintf(expect, sizeof expect, "%d 0 obj", (int)COS(CosObjGetObjNum)(g_seen.wanted));
    /* The offset is checked against the length first, so that the comparison does not start beyond
       the buffer. */
    CHECK(g_seen.offset < (uint64_t)length && strncmp(out + g_seen.offset, expect, strlen(expect)) == 0,
          "the reported offset %lu does not hold '%s'", (unsigned long)g_seen.offset, expect);
    CHECK(strncmp(out, "%PDF-1.4", 8) == 0, "header %.8s", out);
    free(out);
    remove(other);

    /* A client's replacement of entry 87 sees the saves of entry 38. */
    g_replacement = (KEHFTProc)replacement_save;
    TAMS(KEHFTReplaceEntry)(g_pd, PDModelSel_PDDocSaveWithParams, g_replacement, 0);
    /* save calls PDDocSave, not the replaced entry. A count of 1 therefore shows that the library
       goes through the table to get from one to the other. */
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
    /* The full save moved the document to other, so it is closed before that file is opened again. */
    PD(PDDocClose)(doc);
    doc = open_name(other, &code);
    CHECK(code == 0 && PD(PDDocGetNumPages)(doc) == 2 && page_tag(doc, 1) == 1, "the compressed file reads wrong");
    PD(PDDocClose)(doc);
    remove(name);
    remove(other);
    return 0;
}

/* ---- what is at a destination stays as it was when a save fails, and is
   replaced whole when it succeeds */

static const char kPrecious[] = "an older copy that no failed save may lose\n";

/* A folder of its own in dir (64 bytes), holding doc.pdf (the three-page
   file) whose path goes to name. 0 on success. */
static int make_save_folder(char* dir, char* name, size_t nameSize) {
    /* mkdtemp overwrites the six X in place, so dir must be a writable array; the path takes 26
       characters and a zero of its 64 bytes. A folder to itself is what lets entries_in find stray
       files. */
    strcpy(dir, "/tmp/sorvik-docsave-XXXXXX");
    if (!mkdtemp(dir)) return 1;
    snprintf(name, nameSize, "%s/doc.pdf", dir);
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 1 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 2 >>",
        "<< /Title (Three) >>",
    };
    static char pdf[4096];
    const size_t length = pd_build_pdf(pdf, sizeof pdf, "1.4", bodies, 6, "/Root 1 0 R /Info 6 0 R");
    FILE* f = fopen(name, "wb");
    if (!f) return 1;
    const size_t written = length ? fwrite(pdf, 1, length, f) : 0;
    fclose(f);
    return length == 0 || written != length;
}

/* The mode is set by chmod after the bytes are in, since fopen offers no choice of mode and the
   umask trims what it uses. It also lets a file become read-only, such as 0444, once it has been
   filled. An existing file is cut to nothing first. */
static int write_bytes(const char* name, const char* bytes, size_t length, mode_t mode) {
    FILE* f = fopen(name, "wb");
    if (!f) return 1;
    const size_t written = fwrite(bytes, 1, length, f);
    fclose(f);
    return written != length || chmod(name, mode) != 0;
}

/* The counterpart of same_files for bytes held in memory. A missing or unreadable file gives 0, so
   a check for unchanged content also fails when the file is gone. */
static int holds(const char* name, const char* bytes, long length) {
    long now = 0;
    char* data = read_file(name, &now);
    const int same = data && now == length && memcmp(data, bytes, (size_t)length) == 0;
    free(data);
    return same;
}

/* Subfolders count as entries. A folder that cannot be opened gives -1, which matches none of the
   counts expected. */
static int entries_in(const char* dir) {
    int count = 0;
    DIR* d = opendir(dir);
    if (!d) return -1;
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++count;
    closedir(d);
    return count;
}

/* The mask drops the file type and keeps the permission bits: a regular file of mode 0100640 gives
   0640. A failed stat gives the all-ones value, which no masked mode can equal. */
static mode_t mode_of(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? (mode_t)(st.st_mode & 07777) : (mode_t)-1;
}

/* Permissions are opened up first, as entries of a read-only folder such as 0555 cannot be deleted
   by an ordinary user. With the 26-character paths from make_save_folder the command takes 92
   characters of the 160. */
static void remove_tree(const char* dir) {
    char command[160];
    snprintf(command, sizeof command, "chmod -R u+rwx '%s' 2>/dev/null; rm -rf '%s'", dir, dir);
    if (system(command) != 0) fprintf(stderr, "cannot remove %s\n", dir);
}

/* Counts down the int behind data and says yes once it reaches 0. From 3 the answers are no, no,
   yes; they stay yes after that, so a save that asks again is still told to stop. */
static int16_t cancel_after(void* data) { return --*(int*)data <= 0; }

/* Saves doc to name (NULL: its own file) with flags through entry 87,
   cancelled at the cancelAt-th question (0: never); the code raised. */
static int32_t save_cancelled_at(PDDoc doc, PDSaveFlags flags, const char* volatile name, int* cancelAt) {
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = flags;
    params.path = name ? path_of(name) : NULL;
    /* Without a count no cancel procedure is installed at all. With one, the caller's own int is
       used up by the questions, so it has to be set again before each save. */
    if (cancelAt && *cancelAt > 0) {
        params.cancelProc = cancel_after;
        params.cancelData = cancelAt;
    }
    int32_t code = -1;
    CLIENT_TRY(CORE, code, PD(PDDocSaveWithParams)(doc, &params));
    if (params.path) release_path(params.path);
    return code;
}

/* For each kind of save, an older file stands at the destination and the save is cancelled at its
   first question, then at its second, and so on. After each cancelled attempt the old file, its
   mode and the folder must be as before; the attempt that goes through must leave a complete file
   with the old mode. */
DOCSAVE_CHECK(docsave_failed_saves_keep_destination) {
    static const struct {
        const char* what;
        PDSaveFlags flags;
        int change; /* 0: the document is saved unchanged (its bytes copied) */
    } cases[] = {
        {"a full save", PD_SAVE_FULL, 1},
        {"a full copy", PD_SAVE_FULL | PD_SAVE_COPY, 1},
        {"an update", PD_SAVE_INCREMENTAL, 1},
        {"an updated copy", PD_SAVE_INCREMENTAL | PD_SAVE_COPY, 1},
        {"the copy of an unchanged file", PD_SAVE_COPY | PD_SAVE_KEEP_MODDATE, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* what = cases[i].what;
        char dir[64], name[96], other[96];
        CHECK(make_save_folder(dir, name, sizeof name) == 0, "%s: cannot write the fixture", what);
        snprintf(other, sizeof other, "%s/other.pdf", dir);
        CHECK(write_bytes(other, kPrecious, sizeof kPrecious - 1, 0640) == 0, "cannot write %s", other);
        int32_t code = -1;
        PDDoc doc = open_name(name, &code);
        CHECK(code == 0, "%s: open raised 0x%x", what, (unsigned)code);
        if (cases[i].change) PD(PDDocSetInfoString)(doc, "Title", "Kept", 4);

        /* Cancelled at each question in turn, until the save asks fewer. */
        int saved = 0;
        /* A save that asks 5 questions is cancelled for k from 1 to 5 and goes through at 6. The
           limit of 400 ends the loop if the save never succeeds, which is then reported after it. */
        for (int k = 1; k <= 400 && !saved; ++k) {
            int left = k;
            code = save_cancelled_at(doc, cases[i].flags, other, &left);
            if (code == 0) {
                saved = 1;
                break;
            }
            CHECK(code == 0x40030041, "%s cancelled at %d raised 0x%x", what, k, (unsigned)code);
            CHECK(holds(other, kPrecious, (long)sizeof kPrecious - 1) && mode_of(other) == 0640,
                  "%s cancelled at %d changed the file there", what, k);
            CHECK(entries_in(dir) == 2, "%s cancelled at %d left a file behind", what, k);
        }
        CHECK(saved, "%s never went through", what);
        /* The file there was replaced whole, and kept its permissions. */
        CHECK(entries_in(dir) == 2 && mode_of(other) == 0640, "%s: %d files, mode 0%o", what, entries_in(dir),
              (unsigned)mode_of(other));
        /* Closed before other is opened, since the saves without the copy flag have moved the
           document to that file. */
        PD(PDDocClose)(doc);
        PDDoc back = open_name(other, &code);
        CHECK(code == 0 && PD(PDDocGetNumPages)(back) == 3 && page_tag(back, 2) == 2 &&
                  info_equals(back, "Title", cases[i].change ? "Kept" : "Three"),
              "%s: the saved file reads wrong (0x%x)", what, (unsigned)code);
        PD(PDDocClose)(back);
        remove_tree(dir);
    }

    /* A new file gets the permissions the umask leaves. */
    char dir[64], name[96], fresh[96];
    CHECK(make_save_folder(dir, name, sizeof name) == 0, "cannot write the fixture");
    snprintf(fresh, sizeof fresh, "%s/new.pdf", dir);
    int32_t code = -1;
    PDDoc doc = open_name(name, &code);
    /* A mask of 027 takes write from the group and everything from others, so 0666 becomes 0640.
       The mask belongs to the whole process and is put back right after the save. */
    const mode_t mask = umask(027);
    code = save(doc, PD_SAVE_FULL | PD_SAVE_COPY, fresh);
    umask(mask);
    CHECK(code == 0 && mode_of(fresh) == 0640, "a new file (0x%x) has mode 0%o under umask 027", (unsigned)code,
          (unsigned)mode_of(fresh));
    PD(PDDocClose)(doc);
    remove_tree(dir);
    return 0;
}

/* ---- a full disk: the size a file may grow to is capped in a child
   process; every kind of save fails there and leaves each file as it was */

typedef struct FullDisk {
    PDDoc doc;
    const char* dir;
    const char* name;
    const char* other;
    const char* fresh;
    char* original;
    long originalLength;
} FullDisk;

static int full_disk_child(char* why, size_t size, void* arg) {
    const FullDisk* disk = (const FullDisk*)arg;
    /* By default the signal sent for a write beyond the limit ends the process. Once it is
       ignored, the write fails with an error instead, and that is what the save has to cope with. */
    signal(SIGXFSZ, SIG_IGN);
    /* Soft and hard limit are both 16384 bytes, while the Subject set by the parent is 40000. An
       ordinary process cannot raise a lowered hard limit again, so this must stay in the child. */
    const struct rlimit limit = {16384, 16384};
    CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0, "cannot cap file sizes");
    const struct {
        const char* what;
        PDSaveFlags flags;
        const char* to;
    } cases[] = {
        {"a full save over another file", PD_SAVE_FULL, disk->other},
        {"a full copy over another file", PD_SAVE_FULL | PD_SAVE_COPY, disk->other},
        {"a full save to a new file", PD_SAVE_FULL, disk->fresh},
        {"a full save into the own file", PD_SAVE_FULL, NULL},
        {"an update of the own file", PD_SAVE_INCREMENTAL, NULL},
        {"an update over another file", PD_SAVE_INCREMENTAL, disk->other},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const int32_t code = save_cancelled_at(disk->doc, cases[i].flags, cases[i].to, NULL);
        CHECK(code != 0, "%s went through a full disk", cases[i].what);
        CHECK(holds(disk->name, disk->original, disk->originalLength), "%s changed the document's file",
              cases[i].what);
        CHECK(holds(disk->other, kPrecious, (long)sizeof kPrecious - 1), "%s changed the other file", cases[i].what);
        /* The two entries are doc.pdf and other.pdf, so this also shows that new.pdf was not left
           behind half written. */
        CHECK(entries_in(disk->dir) == 2, "%s left a file behind (0x%x)", cases[i].what, (unsigned)code);
        /* The comparison with 0 turns the question round: the Subject must not be empty, so the
           change is still there to be saved. */
        CHECK(info_equals(disk->doc, "Subject", NULL) == 0, "%s lost the change", cases[i].what);
    }
    return 0;
}

DOCSAVE_CHECK(docsave_full_disk) {
    char dir[64], name[96], other[96], fresh[96];
    CHECK(make_save_folder(dir, name, sizeof name) == 0, "cannot write the fixture");
    snprintf(other, sizeof other, "%s/other.pdf", dir);
    snprintf(fresh, sizeof fresh, "%s/new.pdf", dir);
    CHECK(write_bytes(other, kPrecious, sizeof kPrecious - 1, 0644) == 0, "cannot write %s", other);
    int32_t code = -1;
    PDDoc doc = open_name(name, &code);
    CHECK(code == 0, "open raised 0x%x", (unsigned)code);
    /* A change far larger than the cap. */
    static char big[40000];
    memset(big, 'x', sizeof big);
    PD(PDDocSetInfoString)(doc, "Subject", big, (int32_t)sizeof big);
    FullDisk disk = {doc, dir, name, other, fresh, NULL, 0};
    disk.original = read_file(name, &disk.originalLength);
    CHECK(disk.original != NULL, "cannot read %s", name);
    const int failed = run_in_child(full_disk_child, &disk, why, size);
    free(disk.original);
    if (failed) return 1;
    /* Room again: the document saves. */
    CHECK(save(doc, PD_SAVE_FULL, other) == 0, "the full save after the full disk failed");
    PD(PDDocClose)(doc);
    PDDoc back = open_name(other, &code);
    CHECK(code == 0 && PD(PDDocGetNumPages)(back) == 3, "the saved file reads wrong (0x%x)", (unsigned)code);
    PD(PDDocClose)(back);
    remove_tree(dir);
    return 0;
}

/* ---- destinations no save may write: a folder, a read-only file, and
   files in a read-only folder (in a child process that is no superuser) */

typedef struct Unwritable {
    PDDoc doc;
    char base[64];
    char ro[96], rw[96];
    /* kept is a writable file inside the read-only folder ro, and locked is a read-only file
       inside the writable folder rw, so the two reasons for refusal are tried apart. folder lies
       in rw, and fresh is a name in ro that has no file. */
    char kept[128], locked[128], folder[128], fresh[128];
} Unwritable;

static int unwritable_child(char* why, size_t size, void* arg) {
    Unwritable* u = (Unwritable*)arg;
    /* The group is given up first, since a process that is no longer superuser may not change it
       freely. A return of 0 here or on the next line passes the check without trying a save,
       because permissions would not stop this process. */
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 0; /* no other user to be */
    if (access(u->ro, W_OK) == 0) return 0; /* permissions do not bind this process */
    /* The expected code is a fixed base plus the system's error number. On Linux EACCES is 13,
       giving 0x400D000D, and EISDIR is 21, giving 0x400D0015. */
    static const int32_t kAccess = 0x400D0000 + EACCES;
    static const int32_t kFolder = 0x400D0000 + EISDIR;
    const struct {
        const char* what;
        PDSaveFlags flags;
        const char* to;
        int32_t expected;
        int change; /* made before this case */
    } cases[] = {
        {"a copy of the unchanged file into a read-only folder", PD_SAVE_COPY | PD_SAVE_KEEP_MODDATE, u->fresh,
         kAccess, 0},
        {"a new file in a read-only folder", PD_SAVE_FULL, u->fresh, kAccess, 1},
        {"a full save over a file in a read-only folder", PD_SAVE_FULL, u->kept, kAccess, 0},
        {"an update over a file in a read-only folder", PD_SAVE_INCREMENTAL, u->kept, kAccess, 0},
        {"a full save over a read-only file", PD_SAVE_FULL, u->locked, kAccess, 0},
        {"a full save onto a folder", PD_SAVE_FULL, u->folder, kFolder, 0},
        {"an update onto a folder", PD_SAVE_INCREMENTAL, u->folder, kFolder, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Made once, in the second case. The first needs an unchanged document for its byte copy,
           and as the saves here are all expected to fail, the change is still pending for the
           later cases. */
        if (cases[i].change) PD(PDDocSetInfoString)(u->doc, "Title", "Nowhere", 7);
        const int32_t code = save_cancelled_at(u->doc, cases[i].flags, cases[i].to, NULL);
        CHECK(code == cases[i].expected, "%s raised 0x%x, not 0x%x", cases[i].what, (unsigned)code,
              (unsigned)cases[i].expected);
        CHECK(holds(u->kept, kPrecious, (long)sizeof kPrecious - 1) && holds(u->locked, kPrecious,
                                                                              (long)sizeof kPrecious - 1),
              "%s changed a file", cases[i].what);
        CHECK(entries_in(u->ro) == 1 && entries_in(u->rw) == 2 && entries_in(u->folder) == 0,
              "%s left a file behind", cases[i].what);
    }
    return 0;
}

DOCSAVE_CHECK(docsave_unwritable_destinations) {
    Unwritable u;
    memset(&u, 0, sizeof u);
    char name[96];
    CHECK(make_save_folder(u.base, name, sizeof name) == 0, "cannot write the fixture");
    snprintf(u.ro, sizeof u.ro, "%s/ro", u.base);
    snprintf(u.rw, sizeof u.rw, "%s/rw", u.base);
    snprintf(u.kept, sizeof u.kept, "%s/kept.pdf", u.ro);
    snprintf(u.fresh, sizeof u.fresh, "%s/new.pdf", u.ro);
    snprintf(u.locked, sizeof u.locked, "%s/locked.pdf", u.rw);
    snprintf(u.folder, sizeof u.folder, "%s/folder", u.rw);
    CHECK(mkdir(u.ro, 0755) == 0 && mkdir(u.rw, 0777) == 0 && mkdir(u.folder, 0777) == 0, "cannot make folders");
    /* kept.pdf has to be written while ro still has mode 0755; the chmod below takes away the
       right to create files there. */
    CHECK(write_bytes(u.kept, kPrecious, sizeof kPrecious - 1, 0666) == 0 &&
              write_bytes(u.locked, kPrecious, sizeof kPrecious - 1, 0444) == 0,
          "cannot write the files");
    /* Another user reaches every folder; only rw and its folder take new
       files. */
    CHECK(chmod(u.base, 0755) == 0 && chmod(u.ro, 0555) == 0 && chmod(u.rw, 0777) == 0 && chmod(u.folder, 0777) == 0 &&
              chmod(name, 0644) == 0,
          "chmod");
    int32_t code = -1;
    u.doc = open_name(name, &code);
    CHECK(code == 0, "open raised 0x%x", (unsigned)code);
    const int failed = run_in_child(unwritable_child, &u, why, size);
    PD(PDDocClose)(u.doc);
    remove_tree(u.base);
    return failed;
}

/* ---- an update of a file another hand cut or extended since the
   document read it is refused (0x20020003) before anything is written */

DOCSAVE_CHECK(docsave_update_of_changed_file) {
    char dir[64], name[96], other[96];
    CHECK(make_save_folder(dir, name, sizeof name) == 0, "cannot write the fixture");
    snprintf(other, sizeof other, "%s/other.pdf", dir);
    long length = 0;
    char* original = read_file(name, &length);
    CHECK(original != NULL, "cannot read %s", name);
    static const char kMore[] = "% appended by someone else\n";
    char* altered = (char*)malloc((size_t)length + sizeof kMore);
    CHECK(altered != NULL, "no memory");
    memcpy(altered, original, (size_t)length);
    memcpy(altered + length, kMore, sizeof kMore - 1);
    int32_t code = -1;
    PDDoc doc = open_name(name, &code);
    PD(PDDocSetInfoString)(doc, "Title", "Late", 4);
    /* One length cuts 20 bytes off the end, the other adds the 27 bytes of kMore. Both versions
       are beginnings of the same altered buffer, so only the length differs. */
    const long lengths[] = {length - 20, length + (long)sizeof kMore - 1};
    /* From here on failures are gathered instead of returned, so that the buffers, the document
       and the folder are cleaned up at the end. */
    int failed = 0;
    for (size_t i = 0; i < 2 && !failed; ++i) {
        for (int toOther = 0; toOther < 2 && !failed; ++toOther) {
            if (write_bytes(name, altered, (size_t)lengths[i], 0644) != 0) {
                failed = client_fail(why, size, "cannot alter %s", name);
                break;
            }
            code = save_cancelled_at(doc, toOther ? PD_SAVE_INCREMENTAL : 0, toOther ? other : NULL, NULL);
            /* Besides the code, the altered file must be as it was put there and doc.pdf must be
               alone in the folder, so neither other.pdf nor a temporary file was left. */
            if (code != 0x20020003)
                failed = client_fail(why, size, "an update of a file %s by %ld bytes raised 0x%x",
                                     i ? "extended" : "cut", labs(lengths[i] - length), (unsigned)code);
            else if (!holds(name, altered, lengths[i]) || entries_in(dir) != 1)
                failed = client_fail(why, size, "the refused update wrote a file");
        }
    }
    /* Put back as it was read, the file takes the update. */
    if (!failed && (write_bytes(name, original, (size_t)length, 0644) != 0 || save(doc, 0, NULL) != 0))
        failed = client_fail(why, size, "the update of the restored file failed");
    free(altered);
    free(original);
    PD(PDDocClose)(doc);
    if (!failed) {
        PDDoc back = open_name(name, &code);
        if (code != 0 || !info_equals(back, "Title", "Late")) failed = client_fail(why, size, "the update is lost");
        if (back) PD(PDDocClose)(back);
    }
    remove_tree(dir);
    return failed;
}
