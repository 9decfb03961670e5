#define _POSIX_C_SOURCE 200809L
/* Deleting and inserting pages through the "PDModel" table: ranges and
   their errors, pages a client holds, the order of inserted copies (from
   another document and from the document itself), what a copy inherits,
   what several copies share and what they must not drag along, cancelled
   and failed insertions, hostile source documents, and the state a source
   is left in. Pages carry a "Tag" integer so that a check can tell which
   page is where. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "page_edit_checks.h"
#include "pd_client_util.h"

static PDTables g_t;
#define CORE g_t.core
#define COS(name) COS_CALL(g_t.cos, name)
#define PD(name) PDMODEL_CALL(g_t.pd, name)

/* The files a check wrote, removed when it ends. */
static char g_files[16][64];
static int g_fileCount;

/* Defines check `name`: VornInit, the tables, the body, VornTerm, and the
   files removed. */
#define EDIT_CHECK(name)                                                   \
    static int name##_body(char* why, size_t size);                        \
    int name(char* why, size_t size) {                                     \
        g_fileCount = 0;                                                   \
        if (pd_start(&g_t, why, size)) return 1;                           \
        const int failed = name##_body(why, size);                         \
        VornTerm();                                                        \
        for (int i = 0; i < g_fileCount; ++i) remove(g_files[i]);          \
        return failed;                                                     \
    }                                                                      \
    static int name##_body(char* why, size_t size)

static KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }

/* A document to build: object 1 is the catalog, object 2 the pages root,
   objects 3 .. pages + 2 the pages, tagged base, base + 1, ...; the extra
   objects follow. */
typedef struct DocPlan {
    const char* version;      /* NULL: 1.4 */
    int pages;
    int base;
    const char* catalogExtra; /* entries added to the catalog */
    const char* rootExtra;    /* entries added to the pages root */
    /* Entries added to page i; may be NULL. */
    void (*pageExtra)(int i, int pages, char* out, size_t size);
    const char* const* extra;
    int extraCount;
} DocPlan;

/* Writes and opens the document; the code the open raised in *code. */
static PDDoc open_plan(const char* tag, const DocPlan* plan, int32_t* code) {
    *code = -1;
    const int count = 2 + plan->pages + plan->extraCount;
    char** bodies = (char**)calloc((size_t)count, sizeof(char*));
    if (!bodies) return NULL;
    const size_t cap = 1024 + (size_t)plan->pages * 16;
    int ok = 1;
    for (int i = 0; i < 2 + plan->pages && ok; ++i) ok = (bodies[i] = (char*)malloc(cap)) != NULL;
    if (ok) {
        snprintf(bodies[0], cap, "<< /Type /Catalog /Pages 2 0 R %s >>", plan->catalogExtra ? plan->catalogExtra : "");
        size_t n = (size_t)snprintf(bodies[1], cap, "<< /Type /Pages /Count %d /Kids [", plan->pages);
        for (int i = 0; i < plan->pages; ++i) n += (size_t)snprintf(bodies[1] + n, cap - n, " %d 0 R", i + 3);
        snprintf(bodies[1] + n, cap - n, " ] %s >>", plan->rootExtra ? plan->rootExtra : "");
        for (int i = 0; i < plan->pages; ++i) {
            char more[512] = "";
            if (plan->pageExtra) plan->pageExtra(i, plan->pages, more, sizeof more);
            snprintf(bodies[2 + i], cap, "<< /Type /Page /Parent 2 0 R /Tag %d %s >>", plan->base + i, more);
        }
        for (int i = 0; i < plan->extraCount; ++i) bodies[2 + plan->pages + i] = (char*)plan->extra[i];
    }
    PDDoc doc = NULL;
    char* name = g_files[g_fileCount < 16 ? g_fileCount : 15];
    if (ok && pd_write_pdf(name, 64, tag, plan->version ? plan->version : "1.4", (const char* const*)bodies, count,
                           "/Root 1 0 R") == 0) {
        if (g_fileCount < 16) ++g_fileCount;
        doc = pd_open(&g_t, name, 0, code);
    }
    for (int i = 0; i < 2 + plan->pages; ++i) free(bodies[i]);
    free(bodies);
    return doc;
}

static PDDoc open_pages(const char* tag, int pages, int base, const char* catalogExtra, int32_t* code) {
    const DocPlan plan = {NULL, pages, base, catalogExtra, NULL, NULL, NULL, 0};
    return open_plan(tag, &plan, code);
}

static CosObj catalog_of(PDDoc doc) { return COS(CosDocGetRoot)(PD(PDDocGetCosDoc)(doc)); }
static CosObj root_of(PDDoc doc) { return COS(CosDictGet)(catalog_of(doc), atom("Pages")); }

static int32_t tag_of(CosObj page) {
    if (COS(CosObjGetType)(page) != kCosDict) return -1;
    CosObj tag = COS(CosDictGetByString)(page, "Tag");
    return COS(CosObjGetType)(tag) == kCosInteger ? COS(CosIntegerValue)(tag) : -1;
}

/* The dictionary of page n, or null. */
static CosObj page_dict(PDDoc doc, int32_t n) {
    PDPage volatile page = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, page = PD(PDDocAcquirePage)(doc, n));
    if (code != 0 || !page) return COS(CosNewNull)();
    CosObj dict = PD(PDPageGetCosObj)(page);
    PD(PDPageRelease)(page);
    return dict;
}

/* The tags of the pages must be want[0 .. n - 1]. */
static int expect_tags(PDDoc doc, const int32_t* want, int n, const char* what, char* why, size_t size) {
    const int32_t count = PD(PDDocGetNumPages)(doc);
    CHECK(count == n, "%s: %d pages, expected %d", what, (int)count, n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t tag = tag_of(page_dict(doc, i));
        CHECK(tag == want[i], "%s: page %d is tagged %d, expected %d", what, (int)i, (int)tag, (int)want[i]);
    }
    return 0;
}

/* The first pages of the label ranges in the catalog's "PageLabels". */
static int label_starts(PDDoc doc, int32_t* out, int max) {
    CosObj labels = COS(CosDictGet)(catalog_of(doc), atom("PageLabels"));
    CosObj nums = COS(CosObjGetType)(labels) == kCosDict ? COS(CosDictGet)(labels, atom("Nums")) : labels;
    if (COS(CosObjGetType)(nums) != kCosArray) return 0;
    int n = (int)COS(CosArrayLength)(nums) / 2;
    if (n > max) n = max;
    for (int i = 0; i < n; ++i) out[i] = COS(CosIntegerValue)(COS(CosArrayGet)(nums, 2 * i));
    return n;
}

static int expect_labels(PDDoc doc, const int32_t* want, int n, const char* what, char* why, size_t size) {
    int32_t got[16];
    const int count = label_starts(doc, got, 16);
    CHECK(count == n, "%s: %d label ranges, expected %d", what, count, n);
    for (int i = 0; i < n; ++i) CHECK(got[i] == want[i], "%s: range %d starts at %d, expected %d", what, i,
                                      (int)got[i], (int)want[i]);
    return 0;
}

/* What a progress monitor was told. */
typedef struct Progress {
    int begins;
    int ends;
    int32_t duration;
    int32_t values[64];
    int count;
    int32_t raiseAt; /* a value at which the client raises 0x4000000A; 0: none */
} Progress;

static void progress_begin(void* data) { ++((Progress*)data)->begins; }
static void progress_end(void* data) { ++((Progress*)data)->ends; }
static void progress_duration(int32_t n, void* data) { ((Progress*)data)->duration = n; }
static void progress_value(int32_t n, void* data) {
    Progress* p = (Progress*)data;
    if (p->count < 64) p->values[p->count++] = n;
    if (n == p->raiseAt) CORE_CALL(CORE, KEExceptionRaise)(0x4000000A);
}
static int32_t progress_get_duration(void* data) { return ((Progress*)data)->duration; }
static int32_t progress_get_value(void* data) {
    const Progress* p = (const Progress*)data;
    return p->count ? p->values[p->count - 1] : 0;
}
static void progress_text(KEText text, void* data) { (void)text, (void)data; }

static const KEProgressMonitorProcs kMonitor = {sizeof(KEProgressMonitorProcs), progress_begin, progress_end,
                                                progress_duration, progress_value, progress_get_duration,
                                                progress_get_value, progress_text};

static int expect_values(const Progress* p, const int32_t* want, int n, const char* what, char* why, size_t size) {
    CHECK(p->count == n, "%s: %d progress values, expected %d", what, p->count, n);
    for (int i = 0; i < n; ++i)
        CHECK(p->values[i] == want[i], "%s: value %d is %d, expected %d", what, i, (int)p->values[i], (int)want[i]);
    return 0;
}

/* Answers true from its `at`-th call on. */
typedef struct Cancel {
    int calls;
    int at;
} Cancel;

static int16_t cancel_at(void* data) {
    Cancel* c = (Cancel*)data;
    return (int16_t)(++c->calls >= c->at);
}

#define DELETE(doc, first, last) PD(PDDocDeletePages)(doc, first, last, NULL, NULL)
#define INSERT(target, after, source, first, count, flags) \
    PD(PDDocInsertPages)(target, after, source, first, count, flags, NULL, NULL, NULL, NULL)

EDIT_CHECK(page_edit_delete_ranges) {
    int32_t code = -1;
    PDDoc doc = open_pages("edit-delete", 10, 0, NULL, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    /* A page the client holds after the range moves down with the rest. */
    PDPage held = PD(PDDocAcquirePage)(doc, 5);
    Progress progress;
    memset(&progress, 0, sizeof progress);
    EXPECT_CODE(CORE, 0, PD(PDDocDeletePages)(doc, 2, 4, &kMonitor, &progress));
    static const int32_t afterFirst[] = {0, 1, 5, 6, 7, 8, 9};
    if (expect_tags(doc, afterFirst, 7, "2 to 4 deleted", why, size)) return 1;
    CHECK(PD(PDPageGetNumber)(held) == 2, "the held page is numbered %d", (int)PD(PDPageGetNumber)(held));
    CHECK(tag_of(PD(PDPageGetCosObj)(held)) == 5, "the held record lost its page");
    PD(PDPageRelease)(held);
    CHECK(progress.begins == 1 && progress.ends == 1 && progress.duration == 3, "progress %d %d %d",
          progress.begins, progress.ends, (int)progress.duration);
    static const int32_t steps[] = {1, 2, 3};
    if (expect_values(&progress, steps, 3, "deletion", why, size)) return 1;

    /* Ranges outside the document, upside down or with other negative
       numbers than the two that stand for something. */
    static const int32_t bad[][2] = {{3, 2}, {-1, 2}, {0, 7}, {7, 7}, {-2, 3}, {2, -1}, {-4, 0}, {2, -3}};
    for (volatile size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        int32_t raised = -1;
        CLIENT_TRY(CORE, raised, DELETE(doc, bad[i][0], bad[i][1]));
        CHECK(raised == 0x40000003, "range %d..%d raised 0x%x", (int)bad[i][0], (int)bad[i][1], (unsigned)raised);
    }
    EXPECT_CODE(CORE, 0x40000003, DELETE(NULL, 0, 0));
    if (expect_tags(doc, afterFirst, 7, "after bad ranges", why, size)) return 1;

    /* One page: nothing to report. */
    memset(&progress, 0, sizeof progress);
    EXPECT_CODE(CORE, 0, PD(PDDocDeletePages)(doc, 0, 0, &kMonitor, &progress));
    CHECK(progress.begins == 0 && progress.count == 0, "a single page reported progress");
    /* To the last page. */
    EXPECT_CODE(CORE, 0, DELETE(doc, 4, PD_LAST_PAGE));
    static const int32_t afterLast[] = {1, 5, 6, 7};
    if (expect_tags(doc, afterLast, 4, "4 to the end deleted", why, size)) return 1;
    /* Everything; then there is no range left. */
    EXPECT_CODE(CORE, 0, DELETE(doc, PD_ALL_PAGES, 0));
    CHECK(PD(PDDocGetNumPages)(doc) == 0, "%d pages left", (int)PD(PDDocGetNumPages)(doc));
    CHECK(COS(CosIntegerValue)(COS(CosDictGet)(root_of(doc), atom("Count"))) == 0, "the root still counts pages");
    EXPECT_CODE(CORE, 0x40000003, DELETE(doc, PD_ALL_PAGES, 0));
    PD(PDDocClose)(doc);
    return 0;
}

EDIT_CHECK(page_edit_delete_held_page) {
    int32_t code = -1;
    PDDoc doc = open_pages("edit-held", 10, 0, "/PageLabels << /Nums [0 << /S /r >> 6 << /S /D >>] >>", &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDPage held = PD(PDDocAcquirePage)(doc, 4);
    /* Pages 2 and 3 go; the held page 4 stops the deletion, so it and
       page 5 stay. */
    EXPECT_CODE(CORE, 0x40030024, DELETE(doc, 2, 5));
    static const int32_t left[] = {0, 1, 4, 5, 6, 7, 8, 9};
    if (expect_tags(doc, left, 8, "held page", why, size)) return 1;
    CHECK(PD(PDPageGetNumber)(held) == 2, "the held page is numbered %d", (int)PD(PDPageGetNumber)(held));
    /* The labels moved for the two pages that went. */
    static const int32_t labels[] = {0, 4};
    if (expect_labels(doc, labels, 2, "held page", why, size)) return 1;
    /* The held page itself cannot go while held. */
    EXPECT_CODE(CORE, 0x40030024, DELETE(doc, 2, 2));
    PD(PDPageRelease)(held);
    EXPECT_CODE(CORE, 0, DELETE(doc, 2, 2));
    static const int32_t released[] = {0, 1, 5, 6, 7, 8, 9};
    if (expect_tags(doc, released, 7, "released page", why, size)) return 1;
    static const int32_t labelsAfter[] = {0, 3};
    if (expect_labels(doc, labelsAfter, 2, "released page", why, size)) return 1;
    /* A client that raises from its progress procedure after the second
       page: the two pages are gone and the labels follow them. */
    Progress progress;
    memset(&progress, 0, sizeof progress);
    progress.raiseAt = 2;
    EXPECT_CODE(CORE, 0x4000000A, PD(PDDocDeletePages)(doc, 1, 4, &kMonitor, &progress));
    CHECK(progress.begins == 1 && progress.ends == 1, "progress %d %d", progress.begins, progress.ends);
    static const int32_t stopped[] = {0, 6, 7, 8, 9};
    if (expect_tags(doc, stopped, 5, "stopped by the client", why, size)) return 1;
    static const int32_t labelsStopped[] = {0, 1};
    if (expect_labels(doc, labelsStopped, 2, "stopped by the client", why, size)) return 1;
    PD(PDDocClose)(doc);
    return 0;
}

EDIT_CHECK(page_edit_insert_order) {
    int32_t code = -1;
    PDDoc source = open_pages("edit-order-src", 5, 100, NULL, &code);
    CHECK(code == 0 && source != NULL, "source open raised 0x%x", (unsigned)code);
    PDDoc target = open_pages("edit-order-dst", 4, 0, NULL, &code);
    CHECK(code == 0 && target != NULL, "target open raised 0x%x", (unsigned)code);

    /* Three pages at the front, in the source's order. */
    Progress progress;
    memset(&progress, 0, sizeof progress);
    EXPECT_CODE(CORE, 0,
                PD(PDDocInsertPages)(target, PD_BEFORE_FIRST_PAGE, source, 1, 3, 0, &kMonitor, &progress, NULL, NULL));
    static const int32_t front[] = {101, 102, 103, 0, 1, 2, 3};
    if (expect_tags(target, front, 7, "at the front", why, size)) return 1;
    CHECK(progress.begins == 1 && progress.ends == 1 && progress.duration == 7, "progress %d %d %d",
          progress.begins, progress.ends, (int)progress.duration);
    static const int32_t steps[] = {1, 2, 3, 3, 4, 5};
    if (expect_values(&progress, steps, 6, "insertion", why, size)) return 1;
    /* Copies, not the source's pages, and the source as it was. */
    for (int32_t i = 0; i < 3; ++i)
        CHECK(!COS(CosObjEqual)(page_dict(target, i), page_dict(source, i + 1)), "page %d is the source's", i);
    static const int32_t sourceTags[] = {100, 101, 102, 103, 104};
    if (expect_tags(source, sourceTags, 5, "source", why, size)) return 1;

    /* From page 3 to the source's end, after the last page. */
    EXPECT_CODE(CORE, 0, INSERT(target, PD_LAST_PAGE, source, 3, PD_ALL_PAGES, 0));
    static const int32_t back[] = {101, 102, 103, 0, 1, 2, 3, 103, 104};
    if (expect_tags(target, back, 9, "at the end", why, size)) return 1;
    /* All pages whatever the range says, after page 2. */
    EXPECT_CODE(CORE, 0, INSERT(target, 2, source, 77, -9, PD_INSERT_ALL));
    static const int32_t all[] = {101, 102, 103, 100, 101, 102, 103, 104, 0, 1, 2, 3, 103, 104};
    if (expect_tags(target, all, 14, "all pages", why, size)) return 1;

    /* Arguments out of range change nothing. */
    static const int32_t bad[][3] = {{-3, 0, 1}, {14, 0, 1}, {0, 5, 1}, {0, 0, 6}, {0, 0, -2},
                                     {0, 0, 0},  {0, -1, 1}, {0, 4, 2}, {0, 2147483647, 2}};
    for (volatile size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        int32_t raised = -1;
        CLIENT_TRY(CORE, raised, INSERT(target, bad[i][0], source, bad[i][1], bad[i][2], 0));
        CHECK(raised == 0x40000003, "after %d first %d count %d raised 0x%x", (int)bad[i][0], (int)bad[i][1],
              (int)bad[i][2], (unsigned)raised);
    }
    EXPECT_CODE(CORE, 0x40000003, INSERT(NULL, 0, source, 0, 1, 0));
    EXPECT_CODE(CORE, 0x40000003, INSERT(target, 0, NULL, 0, 1, 0));
    if (expect_tags(target, all, 14, "after bad arguments", why, size)) return 1;
    PD(PDDocClose)(target);
    PD(PDDocClose)(source);

    /* Pages 1 to 3 of a document inserted after its own page 1. */
    PDDoc self = open_pages("edit-order-self", 6, 0, NULL, &code);
    CHECK(code == 0 && self != NULL, "open raised 0x%x", (unsigned)code);
    CosObj originals[6];
    for (int32_t i = 0; i < 6; ++i) originals[i] = page_dict(self, i);
    EXPECT_CODE(CORE, 0, INSERT(self, 1, self, 1, 3, 0));
    static const int32_t selfTags[] = {0, 1, 1, 2, 3, 2, 3, 4, 5};
    if (expect_tags(self, selfTags, 9, "into itself", why, size)) return 1;
    /* The old pages keep their places around the copies. */
    static const int kept[][2] = {{0, 0}, {1, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}};
    for (size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i)
        CHECK(COS(CosObjEqual)(page_dict(self, kept[i][0]), originals[kept[i][1]]), "page %d is not old page %d",
              kept[i][0], kept[i][1]);
    for (int32_t i = 2; i < 5; ++i)
        CHECK(!COS(CosObjEqual)(page_dict(self, i), originals[i - 1]), "page %d is no copy", (int)i);
    /* All of itself at the end doubles it. */
    EXPECT_CODE(CORE, 0, INSERT(self, PD_LAST_PAGE, self, 0, PD_ALL_PAGES, 0));
    int32_t doubled[18];
    for (int i = 0; i < 9; ++i) doubled[i] = doubled[i + 9] = selfTags[i];
    if (expect_tags(self, doubled, 18, "doubled", why, size)) return 1;
    PD(PDDocClose)(self);
    return 0;
}

static void own_rotation(int i, int pages, char* out, size_t size) {
    (void)pages;
    snprintf(out, size, "%s", i == 1 ? "/Rotate 180" : "");
}

EDIT_CHECK(page_edit_insert_geometry) {
    /* The source's pages inherit rotation, boxes and resources. */
    static const char* const sourceExtra[] = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    const DocPlan sourcePlan = {NULL, 2, 10, NULL,
                                "/Rotate 90 /MediaBox [0 0 200 300] /CropBox [10 10 190 290] "
                                "/Resources << /Font << /F1 5 0 R >> >>",
                                own_rotation, sourceExtra, 1};
    int32_t code = -1;
    PDDoc source = open_plan("edit-geo-src", &sourcePlan, &code);
    CHECK(code == 0 && source != NULL, "source open raised 0x%x", (unsigned)code);

    /* An empty document: its tree gets the first page's media box. */
    PDDoc empty = open_pages("edit-geo-empty", 0, 0, NULL, &code);
    CHECK(code == 0 && empty != NULL, "empty open raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0, INSERT(empty, PD_LAST_PAGE, source, 0, PD_ALL_PAGES, 0));
    static const int32_t tags[] = {10, 11};
    if (expect_tags(empty, tags, 2, "into the empty document", why, size)) return 1;
    CosObj rootBox = COS(CosDictGet)(root_of(empty), atom("MediaBox"));
    CHECK(COS(CosObjGetType)(rootBox) == kCosArray && COS(CosIntegerValue)(COS(CosArrayGet)(rootBox, 3)) == 300,
          "the empty document's tree has no media box");
    static const int16_t rotations[] = {90, 180};
    for (int32_t i = 0; i < 2; ++i) {
        PDPage page = PD(PDDocAcquirePage)(empty, i);
        KEDoubleRect box;
        PD(PDPageGetMediaBox)(page, &box);
        CHECK(PD(PDPageGetRotate)(page) == rotations[i], "page %d rotated %d", (int)i, PD(PDPageGetRotate)(page));
        CHECK(box.right == 200 && box.top == 300, "page %d media box %g x %g", (int)i, box.right, box.top);
        CosObj dict = PD(PDPageGetCosObj)(page);
        CosObj crop = COS(CosDictGet)(dict, atom("CropBox"));
        CHECK(COS(CosObjGetType)(crop) == kCosArray && COS(CosIntegerValue)(COS(CosArrayGet)(crop, 0)) == 10,
              "page %d lost its crop box", (int)i);
        /* The inherited resources became the copy's own. */
        CHECK(COS(CosDictKnown)(dict, atom("Resources")), "page %d has no resources", (int)i);
        PD(PDPageRelease)(page);
    }

    /* Under a parent with another rotation and size, the copy states its
       own; under one with the same rotation, it need not. */
    const DocPlan turnedPlan = {NULL, 1, 0, NULL, "/Rotate 270 /MediaBox [0 0 500 500]", NULL, NULL, 0};
    PDDoc turned = open_plan("edit-geo-turned", &turnedPlan, &code);
    CHECK(code == 0 && turned != NULL, "open raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0, INSERT(turned, 0, source, 0, 1, 0));
    PDPage page = PD(PDDocAcquirePage)(turned, 1);
    KEDoubleRect box;
    PD(PDPageGetMediaBox)(page, &box);
    CHECK(PD(PDPageGetRotate)(page) == 90, "under 270: rotated %d", PD(PDPageGetRotate)(page));
    CHECK(box.right == 200 && box.top == 300, "under 500 x 500: %g x %g", box.right, box.top);
    PD(PDPageRelease)(page);
    const DocPlan samePlan = {NULL, 1, 0, NULL, "/Rotate 90", NULL, NULL, 0};
    PDDoc same = open_plan("edit-geo-same", &samePlan, &code);
    CHECK(code == 0 && same != NULL, "open raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0, INSERT(same, 0, source, 0, 1, 0));
    CosObj copy = page_dict(same, 1);
    CHECK(tag_of(copy) == 10 && !COS(CosDictKnown)(copy, atom("Rotate")), "an inherited rotation was written");
    PD(PDDocClose)(same);
    PD(PDDocClose)(turned);
    PD(PDDocClose)(empty);
    PD(PDDocClose)(source);
    return 0;
}

/* Each page: the shared font, a link to the next page, and a bead. */
static void linked_page(int i, int pages, char* out, size_t size) {
    const int annot = pages + 4 + 2 * i;
    snprintf(out, size, "/Resources << /Font << /F1 %d 0 R >> >> /Annots [%d 0 R] /B [%d 0 R]", pages + 3, annot,
             annot + 1);
}

EDIT_CHECK(page_edit_insert_shares_and_cuts) {
    /* Object 6 is the font, then each page has a link annotation and a bead
       (7 and 8, 9 and 10, 11 and 12); 13 is the thread. */
    static const char* const extra[] = {
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /P 3 0 R /Dest [4 0 R /XYZ 0 0 0] >>",
        "<< /T 13 0 R /N 10 0 R /V 12 0 R /R [0 0 1 1] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /P 4 0 R /Dest [5 0 R /XYZ 0 0 0] >>",
        "<< /T 13 0 R /N 12 0 R /V 8 0 R /R [0 0 1 1] /P 4 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /P 5 0 R /Dest [3 0 R /XYZ 0 0 0] >>",
        "<< /T 13 0 R /N 8 0 R /V 10 0 R /R [0 0 1 1] /P 5 0 R >>",
        "<< /Type /Thread /F 8 0 R >>",
    };
    const DocPlan sourcePlan = {NULL, 3, 20, "/Threads [13 0 R]", NULL, linked_page, extra, 8};
    int32_t code = -1;
    PDDoc source = open_plan("edit-share-src", &sourcePlan, &code);
    CHECK(code == 0 && source != NULL, "source open raised 0x%x", (unsigned)code);
    PDDoc target = open_pages("edit-share-dst", 1, 0, NULL, &code);
    CHECK(code == 0 && target != NULL, "target open raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0, INSERT(target, 0, source, 0, PD_ALL_PAGES, 0));
    static const int32_t tags[] = {0, 20, 21, 22};
    if (expect_tags(target, tags, 4, "linked pages", why, size)) return 1;

    CosObj sourceFont = COS(CosDictGetByString)(COS(CosDictGet)(COS(CosDictGet)(page_dict(source, 0),
                                                                                 atom("Resources")),
                                                                 atom("Font")),
                                                 "F1");
    CosObj fonts[3];
    for (int32_t i = 0; i < 3; ++i) {
        CosObj page = page_dict(target, i + 1);
        fonts[i] = COS(CosDictGetByString)(COS(CosDictGet)(COS(CosDictGet)(page, atom("Resources")), atom("Font")),
                                           "F1");
        CHECK(COS(CosObjGetType)(fonts[i]) == kCosDict, "copy %d has no font", (int)i);
        /* Links and beads lose what would lead to other pages. */
        CosObj link = COS(CosArrayGet)(COS(CosDictGet)(page, atom("Annots")), 0);
        CHECK(COS(CosObjGetType)(link) == kCosDict, "copy %d lost its link", (int)i);
        CHECK(COS(CosObjGetType)(COS(CosDictGet)(link, atom("P"))) == kCosNull, "copy %d: the link's page", (int)i);
        CosObj dest = COS(CosDictGet)(link, atom("Dest"));
        CHECK(COS(CosObjGetType)(dest) == kCosArray && COS(CosArrayLength)(dest) == 5, "copy %d: destination", (int)i);
        CHECK(COS(CosObjGetType)(COS(CosArrayGet)(dest, 0)) == kCosNull, "copy %d: the destination's page", (int)i);
        CosObj beads = COS(CosDictGet)(page, atom("B"));
        CHECK(COS(CosObjGetType)(beads) == kCosArray && COS(CosObjGetType)(COS(CosArrayGet)(beads, 0)) == kCosNull,
              "copy %d kept its bead", (int)i);
    }
    /* The font the pages share was copied once. */
    CHECK(COS(CosObjEqual)(fonts[0], fonts[1]) && COS(CosObjEqual)(fonts[1], fonts[2]), "the font was copied apart");
    CHECK(!COS(CosObjEqual)(fonts[0], sourceFont), "the copies use the source's font");
    CHECK(PD(PDDocGetNumPages)(source) == 3, "the source changed");
    PD(PDDocClose)(target);
    PD(PDDocClose)(source);
    return 0;
}

EDIT_CHECK(page_edit_insert_cancel) {
    int32_t code = -1;
    PDDoc source = open_pages("edit-cancel-src", 4, 30, NULL, &code);
    CHECK(code == 0 && source != NULL, "source open raised 0x%x", (unsigned)code);
    PDDoc target = open_pages("edit-cancel-dst", 3, 0, "/PageLabels << /Nums [0 << /S /D >> 2 << /S /r >>] >>", &code);
    CHECK(code == 0 && target != NULL, "target open raised 0x%x", (unsigned)code);
    Cancel cancel = {0, 2};
    Progress progress;
    memset(&progress, 0, sizeof progress);
    EXPECT_CODE(CORE, 0,
                PD(PDDocInsertPages)(target, 0, source, 0, 4, 0, &kMonitor, &progress, cancel_at, &cancel));
    /* The copies of the last two source pages, made before the cancel. */
    static const int32_t tags[] = {0, 32, 33, 1, 2};
    if (expect_tags(target, tags, 5, "cancelled", why, size)) return 1;
    CHECK(cancel.calls == 2, "the cancel procedure was asked %d times", cancel.calls);
    CHECK(progress.begins == 1 && progress.ends == 1, "cancelled progress %d %d", progress.begins, progress.ends);
    static const int32_t labels[] = {0, 4};
    if (expect_labels(target, labels, 2, "cancelled", why, size)) return 1;
    PD(PDDocClose)(target);
    PD(PDDocClose)(source);
    return 0;
}

/* Counts the indirect objects of a Cos document. */
static KEBool16 count_object(CosObj obj, CosObj value, void* data) {
    (void)obj, (void)value;
    ++*(int*)data;
    return 1;
}

static int object_count(PDDoc doc) {
    int count = 0;
    COS(CosDocEnumIndirectObjs)(PD(PDDocGetCosDoc)(doc), count_object, &count);
    return count;
}

EDIT_CHECK(page_edit_insert_failure_undone) {
    /* Page 1 of the source is no page; copies go from the last page down,
       so pages 3 and 2 are in when it fails. */
    static const char* const font[] = {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};
    const DocPlan sourcePlan = {NULL, 4, 40, NULL, "/Resources << /Font << /F1 7 0 R >> >>", NULL, font, 1};
    int32_t code = -1;
    PDDoc source = open_plan("edit-fail-src", &sourcePlan, &code);
    CHECK(code == 0 && source != NULL, "source open raised 0x%x", (unsigned)code);
    CosObj bad = page_dict(source, 1);
    COS(CosDictPut)(bad, atom("Type"), COS(CosNewName)(PD(PDDocGetCosDoc)(source), 0, atom("Template")));
    PDDoc target = open_pages("edit-fail-dst", 4, 0, "/PageLabels << /Nums [0 << /S /D >> 2 << /S /r >>] >>", &code);
    CHECK(code == 0 && target != NULL, "target open raised 0x%x", (unsigned)code);
    /* Records of every page are cached, one held. */
    static const int32_t tags[] = {0, 1, 2, 3};
    if (expect_tags(target, tags, 4, "before the insertion", why, size)) return 1;
    PDPage held = PD(PDDocAcquirePage)(target, 2);
    const int objects = object_count(target);
    EXPECT_CODE(CORE, 0x20030007, INSERT(target, 0, source, 0, 4, 0));
    /* Every copy went out again, with what it brought along. */
    if (expect_tags(target, tags, 4, "failed insertion", why, size)) return 1;
    CHECK(PD(PDPageGetNumber)(held) == 2, "the held page is numbered %d", (int)PD(PDPageGetNumber)(held));
    static const int32_t labels[] = {0, 2};
    if (expect_labels(target, labels, 2, "failed insertion", why, size)) return 1;
    CHECK(object_count(target) == objects, "%d objects before, %d after", objects, object_count(target));
    PD(PDPageRelease)(held);
    /* The target takes the good pages afterwards as usual. */
    EXPECT_CODE(CORE, 0, INSERT(target, 0, source, 2, 2, 0));
    static const int32_t after[] = {0, 42, 43, 1, 2, 3};
    if (expect_tags(target, after, 6, "after the failure", why, size)) return 1;
    PD(PDDocClose)(target);
    PD(PDDocClose)(source);
    return 0;
}

enum { kGraphPages = 40, kGraphNodes = 200 };

/* Page i names annotation i, which follows the pages. */
static void graph_page(int i, int pages, char* out, size_t size) {
    snprintf(out, size, "/Annots [%d 0 R]", pages + 3 + i);
}

/* Opens a source whose objects link to one another everywhere: each page
   has an annotation into a ring of nodes, and every node names the array
   of all nodes, a page and the page tree. */
static PDDoc open_graph_source(int32_t* code) {
    enum { kExtra = kGraphPages + kGraphNodes + 1 };
    static char bodies[kExtra][96];
    static const char* extra[kExtra];
    char* all = (char*)malloc(kGraphNodes * 12 + 8);
    if (!all) return NULL;
    const int firstNode = 2 * kGraphPages + 3;
    const int list = firstNode + kGraphNodes;
    for (int i = 0; i < kGraphPages; ++i)
        snprintf(bodies[i], sizeof bodies[i], "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Graph %d 0 R >>",
                 firstNode + (i * 5) % kGraphNodes);
    for (int j = 0; j < kGraphNodes; ++j)
        snprintf(bodies[kGraphPages + j], sizeof bodies[0], "<< /All %d 0 R /Pg %d 0 R /Tree 2 0 R /Next %d 0 R >>",
                 list, 3 + j % kGraphPages, firstNode + (j + 1) % kGraphNodes);
    size_t n = (size_t)sprintf(all, "[");
    for (int j = 0; j < kGraphNodes; ++j) n += (size_t)sprintf(all + n, "%d 0 R ", firstNode + j);
    sprintf(all + n, "]");
    for (int i = 0; i < kExtra - 1; ++i) extra[i] = bodies[i];
    extra[kExtra - 1] = all;
    const DocPlan plan = {NULL, kGraphPages, 50, NULL, NULL, graph_page, extra, kExtra};
    PDDoc doc = open_plan("edit-graph", &plan, code);
    free(all);
    return doc;
}

/* A source built from bodies (object 1 the catalog). */
static PDDoc open_bodies(const char* tag, const char* const* bodies, int count, int32_t* code) {
    char* name = g_files[g_fileCount < 16 ? g_fileCount : 15];
    *code = -1;
    if (pd_write_pdf(name, 64, tag, "1.4", bodies, count, "/Root 1 0 R") != 0) return NULL;
    if (g_fileCount < 16) ++g_fileCount;
    return pd_open(&g_t, name, 0, code);
}

EDIT_CHECK(page_edit_hostile_sources) {
    int32_t code = -1;
    PDDoc target = open_pages("edit-hostile-dst", 2, 0, NULL, &code);
    CHECK(code == 0 && target != NULL, "target open raised 0x%x", (unsigned)code);
    static const int32_t unchanged[] = {0, 1};

    static const char* const kidsLoop[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 60 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 2 >>",
    };
    static const char* const pageTwice[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 61 >>",
    };
    static const char* const twoParents[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 4 0 R /Tag 62 >>",
    };
    static const char* const notAPage[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Template /Parent 2 0 R /Tag 63 >>",
    };
    static const char* const parentLoop[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Tag 64 >>",
    };
    /* A broken source tree gives the pages a walk of it reaches (kids
       that lead back up passed over; how many pages a page listed twice
       or a leaf of another type makes is the walk's to say, and is
       checked with the walk): every one is inserted, each as a page of
       its own in the target's own tree, and nothing of the source's loops
       comes along. A source without pages gives none; a leaf that says
       it is no page is refused as one, and the target stays as it was. */
    static const struct {
        const char* tag;
        const char* const* bodies;
        int count;
        int32_t least, most; /* the source's pages */
        int32_t pageTag;
        int32_t refused; /* raised when the source has pages; 0: they go in */
    } cases[] = {
        {"edit-kids-loop", kidsLoop, 4, 1, 1, 60, 0},
        {"edit-page-twice", pageTwice, 3, 1, 2, 61, 0},
        {"edit-two-parents", twoParents, 5, 1, 2, 62, 0},
        {"edit-not-a-page", notAPage, 3, 0, 1, 63, 0x20030007},
        {"edit-parent-loop", parentLoop, 3, 1, 1, 64, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* what = cases[i].tag;
        PDDoc source = open_bodies(what, cases[i].bodies, cases[i].count, &code);
        CHECK(code == 0 && source != NULL, "%s: open raised 0x%x", what, (unsigned)code);
        const int32_t pages = PD(PDDocGetNumPages)(source);
        CHECK(pages >= cases[i].least && pages <= cases[i].most, "%s: the source has %d pages", what, (int)pages);
        int32_t raised = -1;
        CLIENT_TRY(CORE, raised, INSERT(target, 0, source, 0, PD_ALL_PAGES, 0));
        PD(PDDocClose)(source);
        const int32_t expected = pages == 0 ? 0x40000003 : cases[i].refused;
        CHECK(raised == expected, "%s: raised 0x%x, expected 0x%x", what, (unsigned)raised, (unsigned)expected);
        if (expected != 0) {
            if (expect_tags(target, unchanged, 2, what, why, size)) return 1;
            continue;
        }
        int32_t grown[4] = {0, cases[i].pageTag, cases[i].pageTag, 1};
        grown[pages + 1] = 1;
        if (expect_tags(target, grown, pages + 2, what, why, size)) return 1;
        /* Each copy hangs in the target's tree, a dictionary of its own:
           its parent is the target's root, and the climb numbers it. */
        for (int32_t k = 1; k <= pages; ++k) {
            const CosObj copy = page_dict(target, k);
            CHECK(COS(CosObjEqual)(COS(CosDictGet)(copy, atom("Parent")), root_of(target)),
                  "%s: the parent of copy %d", what, (int)k);
            CHECK(PD(PDPageObjGetPageNum)(copy) == k, "%s: copy %d is numbered %d", what, (int)k,
                  (int)PD(PDPageObjGetPageNum)(copy));
            CHECK(k == 1 || !COS(CosObjEqual)(copy, page_dict(target, 1)), "%s: the copies share a dictionary", what);
        }
        EXPECT_CODE(CORE, 0, DELETE(target, 1, pages));
        if (expect_tags(target, unchanged, 2, what, why, size)) return 1;
    }

    /* A target without a page tree takes no page, and stays as it was. */
    static const char* const noTree[] = {"<< /Type /Catalog >>"};
    PDDoc treeless = open_bodies("edit-no-tree", noTree, 1, &code);
    CHECK(code == 0 && treeless != NULL, "open raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0x2003000A, INSERT(treeless, PD_LAST_PAGE, target, 0, 1, 0));
    CHECK(PD(PDDocGetNumPages)(treeless) == 0, "the document without a tree has %d pages", (int)PD(PDDocGetNumPages)(treeless));
    PD(PDDocClose)(treeless);

    /* A graph reachable from every page is copied once, without the
       pages and tree it names. */
    PDDoc graph = open_graph_source(&code);
    CHECK(code == 0 && graph != NULL, "graph open raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0, INSERT(target, PD_LAST_PAGE, graph, 0, PD_ALL_PAGES, 0));
    CHECK(PD(PDDocGetNumPages)(target) == 2 + kGraphPages, "%d pages", (int)PD(PDDocGetNumPages)(target));
    CosObj lists[2];
    for (int k = 0; k < 2; ++k) {
        CosObj page = page_dict(target, k == 0 ? 2 : 1 + kGraphPages);
        CosObj node = COS(CosDictGet)(COS(CosArrayGet)(COS(CosDictGet)(page, atom("Annots")), 0), atom("Graph"));
        CHECK(COS(CosObjGetType)(node) == kCosDict, "copy %d lost its graph", k);
        CHECK(COS(CosObjGetType)(COS(CosDictGet)(node, atom("Pg"))) == kCosNull, "copy %d: a node kept its page", k);
        CHECK(COS(CosObjGetType)(COS(CosDictGet)(node, atom("Tree"))) == kCosNull, "copy %d: a node kept the tree",
              k);
        lists[k] = COS(CosDictGet)(node, atom("All"));
        CHECK(COS(CosObjGetType)(lists[k]) == kCosArray && COS(CosArrayLength)(lists[k]) == kGraphNodes,
              "copy %d: the node list", k);
    }
    CHECK(COS(CosObjEqual)(lists[0], lists[1]), "the graph was copied twice");
    PD(PDDocClose)(graph);
    PD(PDDocClose)(target);
    return 0;
}

EDIT_CHECK(page_edit_source_state) {
    int32_t code = -1;
    PDDoc target = open_pages("edit-state-dst", 1, 0, NULL, &code);
    CHECK(code == 0 && target != NULL, "target open raised 0x%x", (unsigned)code);
    /* A clean source stays clean; an edited one keeps needing a save. */
    PDDoc clean = open_pages("edit-state-clean", 2, 70, NULL, &code);
    CHECK(code == 0 && clean != NULL, "open raised 0x%x", (unsigned)code);
    CHECK((PD(PDDocGetFlags)(clean) & PD_DOC_NEEDS_SAVE) == 0, "a fresh source needs saving");
    EXPECT_CODE(CORE, 0, INSERT(target, 0, clean, 0, 2, 0));
    CHECK((PD(PDDocGetFlags)(clean) & PD_DOC_NEEDS_SAVE) == 0, "the insertion made the source need saving");
    CHECK((PD(PDDocGetFlags)(target) & PD_DOC_NEEDS_SAVE) != 0, "the target does not need saving");
    PDDoc edited = open_pages("edit-state-edited", 2, 80, NULL, &code);
    CHECK(code == 0 && edited != NULL, "open raised 0x%x", (unsigned)code);
    COS(CosDictPutByString)(page_dict(edited, 0), "Edited", COS(CosNewInteger)(PD(PDDocGetCosDoc)(edited), 0, 1));
    CHECK((PD(PDDocGetFlags)(edited) & PD_DOC_NEEDS_SAVE) != 0, "the edit did not count");
    EXPECT_CODE(CORE, 0, INSERT(target, 0, edited, 0, 2, 0));
    CHECK((PD(PDDocGetFlags)(edited) & PD_DOC_NEEDS_SAVE) != 0, "the insertion hid the source's edit");

    /* A source of a later major version is refused. */
    const DocPlan newPlan = {"2.0", 1, 90, NULL, NULL, NULL, NULL, 0};
    PDDoc newer = open_plan("edit-state-new", &newPlan, &code);
    CHECK(code == 0 && newer != NULL, "open raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0x4003002F, INSERT(target, 0, newer, 0, 1, 0));
    static const int32_t tags[] = {0, 80, 81, 70, 71};
    if (expect_tags(target, tags, 5, "source states", why, size)) return 1;
    PD(PDDocClose)(newer);
    PD(PDDocClose)(edited);
    PD(PDDocClose)(clean);
    PD(PDDocClose)(target);
    return 0;
}
