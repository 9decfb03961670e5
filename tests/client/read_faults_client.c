/* Each fixture passes through the same page comparison three times: once for the damaged source
   opened with repair, then once for each of its two saved copies opened without it. The expected
   values sit in one table, so a save that loses a page fails in the same way as a bad read. A
   second check builds small files of its own and wants every open to raise one code. Both public
   entry points fill the shared tables with pd_start, run a static body and end with VornTerm; the
   helpers reach the library through those tables and so work only between the two calls. */
#define _POSIX_C_SOURCE 200809L
/* The read-fault fixtures (tests/cosfile/regress, one small file per fault
   the reader once had) read and saved through the "PDModel" table as a
   client does it: each opens, has the pages other readers find, with their
   sizes and the first page's content, and saves into files that open again
   without repair and read the same. */
#include <stdio.h>
#include <string.h>

#include "pd_client_util.h"
#include "read_faults_checks.h"

static PDTables g_t;
#define CORE g_t.core
#define COS(name) COS_CALL(g_t.cos, name)
#define TAMS(name) TS_CALL(g_t.tams, name)
#define PD(name) PDMODEL_CALL(g_t.pd, name)

/* What a fixture holds: its pages' widths and heights, and the decoded
   length of the first page's content stream (-1: it has none). */
typedef struct Fixture {
    const char* file;
    int32_t pages;
    /* Only the first `pages` entries count. A fixture with more than four pages needs a longer
       array, since check_pages indexes it by page number. */
    double widths[4];
    double height;
    /* Compared directly with what content_length returns, so its -2 for an unexpected type matches
       no row here. */
    int32_t firstContent;
} Fixture;

/* Where pages are lost, the differing widths show which ones survived and in what order: 103 and
   105 without 104 means that the middle page was dropped, which a page count alone would not tell. */
static const Fixture kFixtures[] = {
    {"xref-stream-asciihex.pdf", 1, {200}, 100, 17},
    {"xref-stream-filter-chain.pdf", 1, {300}, 150, 17},
    {"trailer-stray-tokens.pdf", 1, {200}, 100, 17},
    {"trailer-unreadable.pdf", 1, {200}, 100, 17},
    {"page-direct-content-stream.pdf", 2, {200, 300}, 100, 17},
    {"encrypt-null-reference.pdf", 1, {200}, 100, 17},
    {"page-tree-bad-kids.pdf", 3, {103, 104, 105}, 100, -1},
    {"page-tree-loop.pdf", 3, {103, 104, 105}, 100, -1},
    {"page-tree-count-huge.pdf", 3, {103, 104, 105}, 100, -1},
    {"page-tree-unreadable-kid.pdf", 2, {103, 105}, 100, -1},
    {"page-tree-broken-object-stream.pdf", 2, {103, 105}, 100, -1},
    {"object-stray-tokens.pdf", 1, {200}, 100, 17},
};

int read_faults_fixture_count(void) { return (int)(sizeof kFixtures / sizeof kFixtures[0]); }

/* The index is not checked here or in the other functions taking one; callers keep it from 0 to
   read_faults_fixture_count() - 1. */
const char* read_faults_fixture_name(int i) { return kFixtures[i].file; }

int read_faults_fixture_pages(int i) { return (int)kFixtures[i].pages; }

/* The fixtures' folder, tests/cosfile/regress, as the build names it. */
static void fixture_path(char* out, size_t size, const char* file) {
    snprintf(out, size, "%s/%s", SORVIK_REGRESS_DIR, file);
}

static KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }

/* The decoded length of the page's /Contents when it is a stream, -1 when
   it has none, -2 when it is something else. */
static int32_t content_length(PDPage page) {
    CosObj contents = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Contents"));
    const CosType type = COS(CosObjGetType)(contents);
    if (type == 0) return -1;
    if (type != 8) return -2;
    /* Only the length read is used, so each call may overwrite the bytes of the last one. */
    static char data[65536];
    return cos_read_stm(g_t.tams, COS(CosStreamOpen)(contents, COS_STREAM_DECODED), data, (int32_t)sizeof data);
}

/* Checks the pages of doc against the fixture; `what` names the file. */
static int check_pages(PDDoc doc, const Fixture* f, const char* what, char* why, size_t size) {
    int32_t count = -1;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, count = PD(PDDocGetNumPages)(doc));
    /* This must come before the loop: once count equals f->pages, the loop cannot index widths
       past the fixture's own entries. */
    CHECK(code == 0 && count == f->pages, "%s: page count %d (0x%x), not %d", what, (int)count, (unsigned)code,
          (int)f->pages);
    for (int32_t i = 0; i < count; ++i) {
        PDPage volatile page = NULL;
        CLIENT_TRY(CORE, code, page = PD(PDDocAcquirePage)(doc, i));
        CHECK(code == 0 && page, "%s: page %d raised 0x%x", what, (int)i, (unsigned)code);
        KEDoubleRect box = {0, 0, 0, 0};
        PD(PDPageGetMediaBox)(page, &box);
        /* Later pages get a placeholder 0, which the content check below skips. */
        const int32_t length = i == 0 ? content_length(page) : 0;
        /* Size and length are already in locals, so the page is released before the checks that
           may return early. */
        PD(PDPageRelease)(page);
        /* Exact comparison works because the expected sizes are whole numbers, which a double
           holds exactly. */
        CHECK(box.right - box.left == f->widths[i] && box.top - box.bottom == f->height,
              "%s: page %d is %g x %g", what, (int)i, box.right - box.left, box.top - box.bottom);
        CHECK(i != 0 || length == f->firstContent, "%s: the first page's content has %d bytes, not %d", what,
              (int)length, (int)f->firstContent);
    }
    return 0;
}

static PDDoc open_file(const char* name, KEBool16 repair, int32_t* code) { return pd_open(&g_t, name, repair, code); }

/* Saves doc in full as a copy into name; the code raised. */
static int32_t save_copy(PDDoc doc, const char* name, PDSaveFlags2 flags2) {
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = PD_SAVE_FULL | PD_SAVE_COPY;
    params.flags2 = flags2;
    params.path = pd_path(&g_t, name);
    int32_t code = -1;
    CLIENT_TRY(CORE, code, PD(PDDocSaveWithParams)(doc, &params));
    /* Reached after a raise too, because CLIENT_TRY catches it, so the path is released on both
       outcomes. */
    TAMS(KEFileSysReleasePathName)(NULL, params.path);
    return code;
}

static int open_and_save(int index, const char* prefix, char* why, size_t size) {
    const Fixture* f = &kFixtures[index];
    char source[1024];
    fixture_path(source, sizeof source, f->file);
    int32_t code = -1;
    PDDoc doc = open_file(source, 1, &code);
    CHECK(code == 0 && doc, "%s: open raised 0x%x", f->file, (unsigned)code);
    /* why is already filled in by check_pages; what remains is to close the document before
       returning. */
    if (check_pages(doc, f, f->file, why, size)) {
        PD(PDDocClose)(doc);
        return 1;
    }
    static const struct {
        const char* suffix;
        PDSaveFlags2 flags2;
    } kSaves[] = {{"classic", PD_SAVE2_NO_OBJSTM}, {"objstm", PD_SAVE2_COMPRESS_FULL}};
    char saved[2][512];
    for (int s = 0; s < 2; ++s) {
        snprintf(saved[s], sizeof saved[s], "%s-%s.pdf", prefix, kSaves[s].suffix);
        code = save_copy(doc, saved[s], kSaves[s].flags2);
        /* A plain test instead of CHECK, which would return with the document still open. */
        if (code != 0) {
            PD(PDDocClose)(doc);
            return client_fail(why, size, "%s: the %s save raised 0x%x", f->file, kSaves[s].suffix, (unsigned)code);
        }
    }
    PD(PDDocClose)(doc);
    for (int s = 0; s < 2; ++s) {
        PDDoc again = open_file(saved[s], 0, &code);
        CHECK(code == 0 && again, "%s: the %s save opens with 0x%x", f->file, kSaves[s].suffix, (unsigned)code);
        /* Names the copy in messages, for example "page-tree-loop.pdf saved objstm". */
        char what[600];
        snprintf(what, sizeof what, "%s saved %s", f->file, kSaves[s].suffix);
        const int failed = check_pages(again, f, what, why, size);
        PD(PDDocClose)(again);
        if (failed) return 1;
    }
    return 0;
}

/* The work sits in open_and_save so that its early returns still come back here and reach
   VornTerm. */
int read_faults_open_and_save(int i, const char* prefix, char* why, size_t size) {
    if (pd_start(&g_t, why, size)) return 1;
    const int failed = open_and_save(i, prefix, why, size);
    VornTerm();
    return failed;
}

static int bad_encrypt(char* why, size_t size) {
    /* One value of each wrong kind: number, name, array, string and reference. "4 0 R" leads to
       the fourth body, 42, so the reference has to be resolved before its target can be refused. */
    static const char* const kValues[] = {"5", "/Standard", "[1 2]", "(x)", "4 0 R"};
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
        "42",
    };
    for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
        /* The longest value, "/Standard", makes 30 characters, well within the 64. */
        char trailer[64];
        snprintf(trailer, sizeof trailer, "/Root 1 0 R /Encrypt %s", kValues[i]);
        char name[256];
        CHECK(pd_write_pdf(name, sizeof name, "bad-encrypt", "1.4", bodies, 4, trailer) == 0, "cannot write a file");
        for (KEBool16 repair = 0; repair <= 1; ++repair) {
            int32_t code = -1;
            PDDoc doc = open_file(name, repair, &code);
            if (doc) PD(PDDocClose)(doc);
            /* CHECK returns at once on a wrong code and would skip the remove after the loop, so
               the file is deleted here first. */
            if (code != 0x20020035) remove(name);
            CHECK(code == 0x20020035, "/Encrypt %s (repair %d): open raised 0x%x", kValues[i], (int)repair,
                  (unsigned)code);
        }
        remove(name);
    }
    return 0;
}

int read_faults_bad_encrypt(char* why, size_t size) {
    if (pd_start(&g_t, why, size)) return 1;
    const int failed = bad_encrypt(why, size);
    VornTerm();
    return failed;
}
