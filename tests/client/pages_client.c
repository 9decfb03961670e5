#define _POSIX_C_SOURCE 200809L
/* The pages of a document through the "PDModel" table: counting, finding
   pages and their numbers, boxes and rotation, locking and releasing page
   records, the reuse of unlocked records, and files whose page trees are
   broken. */
#include <stdio.h>
#include <string.h>

#include "one_page_pdf.h"
#include "pd_client_util.h"
#include "pages_checks.h"

static CosTables g_tables;
static KEHFT g_pd;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)
#define PD(name) PDMODEL_CALL(g_pd, name)

/* Defines check `name`: VornInit, the tables, the body, VornTerm. */
#define PAGES_CHECK(name)                                                          \
    static int name##_body(char* why, size_t size);                                \
    int name(char* why, size_t size) {                                             \
        if (cos_start(&g_tables, why, size)) return 1;                             \
        g_pd = cos_find_table(g_tables.core, "PDModel", PDMODEL_HFT_VERSION);      \
        const int failed = g_pd ? name##_body(why, size)                           \
                                : client_fail(why, size, "no PDModel table");      \
        VornTerm();                                                                \
        return failed;                                                             \
    }                                                                              \
    static int name##_body(char* why, size_t size)

/* Writes data to a file named after tag and opens it as a document; the
   file's name in name, the code raised in *code. */
static PDDoc open_bytes(const char* tag, const char* data, size_t length, char* name, size_t nameSize,
                        int32_t* code) {
    *code = -1;
    if (cos_write_temp_pdf(name, nameSize, tag, data, length) != 0) return NULL;
    KEPathName path = TAMS(KEFileSysCreatePathName)(NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), name, NULL);
    PDDoc volatile doc = NULL;
    CLIENT_TRY(CORE, *code, doc = PD(PDDocOpen)(path, NULL, NULL, 0));
    TAMS(KEFileSysReleasePathName)(NULL, path);
    return doc;
}

static PDDoc open_objects(const char* tag, const char* const* bodies, int count, char* name, size_t nameSize,
                          int32_t* code) {
    char pdf[4096];
    const size_t length = pd_build_pdf(pdf, sizeof pdf, "1.4", bodies, count, "/Root 1 0 R");
    return open_bytes(tag, pdf, length, name, nameSize, code);
}

static KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }

/* The page's "Tag", or -1. */
static int32_t tag_of(CosObj page) {
    if (COS(CosObjGetType)(page) != 6) return -1;
    CosObj tag = COS(CosDictGetByString)(page, "Tag");
    return COS(CosObjGetType)(tag) == 1 ? COS(CosIntegerValue)(tag) : -1;
}

static CosObj pages_root(PDDoc doc) {
    return COS(CosDictGet)(COS(CosDocGetRoot)(PD(PDDocGetCosDoc)(doc)), atom("Pages"));
}

static int same_rect(KEDoubleRect a, double left, double top, double right, double bottom) {
    return a.left == left && a.top == top && a.right == right && a.bottom == bottom;
}

/* Acquires page n in a client frame; the code raised in *code. */
static PDPage acquire(PDDoc doc, int32_t n, int32_t* code) {
    PDPage volatile page = NULL;
    CLIENT_TRY(CORE, *code, page = PD(PDDocAcquirePage)(doc, n));
    return page;
}

static void close_doc(PDDoc doc, const char* name) {
    PD(PDDocClose)(doc);
    remove(name);
}

PAGES_CHECK(pages_count_and_lookup) {
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 5 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 3 0 R /Tag 0 >>",
        "<< /Type /Page /Parent 3 0 R /Tag 1 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 2 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 9 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 7 0 R /Tag 3 >>",
        "<< /Type /Page /Parent 7 0 R /Tag 4 >>",
    };
    char name[64];
    int32_t code = -1;
    PDDoc doc = open_objects("pages-count", bodies, 9, name, sizeof name, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    CHECK(PD(PDDocGetNumPages)(doc) == 5, "page count %d", (int)PD(PDDocGetNumPages)(doc));
    for (int32_t i = 0; i < 5; ++i) {
        PDPage page = acquire(doc, i, &code);
        CHECK(code == 0 && page != NULL, "page %d raised 0x%x", (int)i, (unsigned)code);
        CHECK(PD(PDPageGetNumber)(page) == i, "page %d has number %d", (int)i, (int)PD(PDPageGetNumber)(page));
        CHECK(PD(PDPageGetDoc)(page) == doc, "page %d of another document", (int)i);
        CosObj dict = PD(PDPageGetCosObj)(page);
        CHECK(tag_of(dict) == i, "page %d is the page tagged %d", (int)i, (int)tag_of(dict));
        CHECK(PD(PDPageObjGetPageNum)(dict) == i, "dictionary of page %d numbered %d", (int)i,
              (int)PD(PDPageObjGetPageNum)(dict));
        PD(PDPageRelease)(page);
    }
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(doc, 5));
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(doc, -1));
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocGetNumPages)(NULL));
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(NULL, 0));
    /* A page dictionary outside the tree has no number. */
    CHECK(PD(PDPageObjGetPageNum)(pages_root(doc)) == -1, "the root has a page number");
    close_doc(doc, name);
    return 0;
}

PAGES_CHECK(pages_boxes_and_rotation) {
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 4 /Rotate -90 /Resources << /ProcSet [/PDF] >> >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 300] >>",
        "<< /Type /Page /Parent 3 0 R >>",
        "<< /Type /Page /Parent 3 0 R /Rotate 450 /CropBox [-10 -10 100 100] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R] /Count 1 /Rotate 90 >>",
        "<< /Type /Page /Parent 7 0 R /Rotate 180 /Resources << >> >>",
    };
    char name[64];
    int32_t code = -1;
    PDDoc doc = open_objects("pages-boxes", bodies, 8, name, sizeof name, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDPage pages[4];
    for (int32_t i = 0; i < 4; ++i) {
        pages[i] = acquire(doc, i, &code);
        CHECK(code == 0, "page %d raised 0x%x", (int)i, (unsigned)code);
    }
    KEDoubleRect box;
    PD(PDPageGetMediaBox)(pages[0], &box);
    CHECK(same_rect(box, 0, 300, 200, 0), "inherited media box %g %g %g %g", box.left, box.top, box.right, box.bottom);
    CHECK(PD(PDPageGetRotate)(pages[0]) == 270, "-90 reads as %d", PD(PDPageGetRotate)(pages[0]));
    CHECK(PD(PDPageGetRotate)(pages[1]) == 90, "450 reads as %d", PD(PDPageGetRotate)(pages[1]));
    /* No media box anywhere above: the default, which changes nothing the
       client has to save. */
    PD(PDPageGetMediaBox)(pages[2], &box);
    CHECK(same_rect(box, 0, 792, 612, 0), "default media box %g %g %g %g", box.left, box.top, box.right, box.bottom);
    CHECK(COS(CosDictKnown)(PD(PDPageGetCosObj)(pages[2]), atom("MediaBox")), "default box not in the page");
    CHECK((PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE) == 0, "the default box made the document need saving");
    /* Resources come from the nearest node that has them. */
    CosObj rootResources = COS(CosDictGet)(pages_root(doc), atom("Resources"));
    CHECK(COS(CosObjEqual)(PD(PDPageGetResources)(pages[0]), rootResources), "inherited resources");
    CHECK(!COS(CosObjEqual)(PD(PDPageGetResources)(pages[3]), rootResources), "own resources");

    /* The page states its rotation only where its ancestors differ. */
    CosObj dict = PD(PDPageGetCosObj)(pages[3]);
    CHECK(PD(PDPageGetRotate)(pages[3]) == 180, "own rotation %d", PD(PDPageGetRotate)(pages[3]));
    PD(PDPageSetRotate)(pages[3], 90);
    CHECK(!COS(CosDictKnown)(dict, atom("Rotate")), "the inherited rotation was written");
    CHECK(PD(PDPageGetRotate)(pages[3]) == 90, "rotation after setting 90");
    PD(PDPageSetRotate)(pages[3], 0);
    CHECK(COS(CosIntegerValue)(COS(CosDictGet)(dict, atom("Rotate"))) == 0, "rotation 0 not written");
    EXPECT_CODE(CORE, 0x40000003, PD(PDPageSetRotate)(pages[3], 45));
    EXPECT_CODE(CORE, 0x40000003, PD(PDPageSetRotate)(pages[3], 360));
    CHECK((PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE) != 0, "a rotation is an edit");

    KEDoubleRect wanted = {10, 400, 300, 20};
    PD(PDPageSetMediaBox)(pages[0], wanted);
    PD(PDPageGetMediaBox)(pages[0], &box);
    CHECK(same_rect(box, 10, 400, 300, 20), "media box after setting %g %g %g %g", box.left, box.top, box.right,
          box.bottom);
    EXPECT_CODE(CORE, 0x40000003, PD(PDPageGetMediaBox)(pages[0], NULL));
    for (int32_t i = 0; i < 4; ++i) PD(PDPageRelease)(pages[i]);
    close_doc(doc, name);
    return 0;
}

PAGES_CHECK(pages_release_counts) {
    char name[64];
    int32_t code = -1;
    PDDoc doc = open_bytes("pages-release", kOnePagePdf, sizeof kOnePagePdf - 1, name, sizeof name, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDPage first = acquire(doc, 0, &code);
    PDPage second = acquire(doc, 0, &code);
    CHECK(first != NULL && first == second, "the same page gave two records");
    CHECK(PD(PDPageGetRotate)(first) == 270, "rotation %d", PD(PDPageGetRotate)(first));
    PD(PDPageRelease)(first);
    PD(PDPageRelease)(second);
    EXPECT_CODE(CORE, 0x40000005, PD(PDPageRelease)(first));
    EXPECT_CODE(CORE, 0, PD(PDPageRelease)(NULL));
    /* A page keeps its document open after the client's close. */
    PDPage page = acquire(doc, 0, &code);
    PD(PDDocClose)(doc);
    CHECK(PD(PDPageGetDoc)(page) == doc && PD(PDPageGetNumber)(page) == 0, "the page lost its document");
    CHECK(PD(PDDocGetNumPages)(doc) == 1, "the document closed under its page");
    PD(PDPageRelease)(page);
    /* Both handles are gone now, and refused rather than followed. */
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDPageGetNumber)(page));
    EXPECT_CODE(CORE, 0x40000003, PD(PDPageRelease)(page));
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocGetNumPages)(doc));
    remove(name);
    return 0;
}

PAGES_CHECK(pages_records_are_reused) {
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] /Count 8 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 1 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 2 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 3 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 4 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 5 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 6 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 7 >>",
    };
    char name[64];
    int32_t code = -1;
    PDDoc doc = open_objects("pages-reuse", bodies, 10, name, sizeof name, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    /* Pages 0 to 5, each released at once: five records, the sixth page
       takes the record of page 0. */
    PDPage records[6];
    for (int32_t i = 0; i < 6; ++i) {
        records[i] = acquire(doc, i, &code);
        CHECK(code == 0, "page %d raised 0x%x", (int)i, (unsigned)code);
        CHECK(tag_of(PD(PDPageGetCosObj)(records[i])) == i, "page %d is another page", (int)i);
        PD(PDPageRelease)(records[i]);
    }
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = i + 1; j < 5; ++j) CHECK(records[i] != records[j], "pages %d and %d share a record", i, j);
    CHECK(records[5] == records[0], "page 5 did not reuse the record of page 0");
    CHECK(PD(PDPageGetNumber)(records[0]) == 5, "the reused record is numbered %d", PD(PDPageGetNumber)(records[0]));

    /* Five locked records: a sixth page gets a record of its own. */
    PDPage locked[5];
    for (int32_t i = 0; i < 5; ++i) {
        locked[i] = acquire(doc, i + 1, &code);
        CHECK(code == 0, "page %d raised 0x%x", (int)(i + 1), (unsigned)code);
    }
    CHECK(locked[4] == records[0], "page 5 is no longer cached");
    PDPage extra = acquire(doc, 6, &code);
    CHECK(code == 0 && tag_of(PD(PDPageGetCosObj)(extra)) == 6, "page 6 raised 0x%x", (unsigned)code);
    for (int32_t i = 0; i < 5; ++i) CHECK(extra != locked[i], "page 6 took the locked record of page %d", i + 1);
    for (int32_t i = 0; i < 5; ++i) PD(PDPageRelease)(locked[i]);
    PD(PDPageRelease)(extra);
    /* With all unlocked, the least recently acquired goes: page 1's. */
    PDPage last = acquire(doc, 7, &code);
    CHECK(code == 0 && last == locked[0], "page 7 did not take the record of page 1");
    CHECK(tag_of(PD(PDPageGetCosObj)(last)) == 7, "page 7 is another page");
    PD(PDPageRelease)(last);
    close_doc(doc, name);
    return 0;
}

/* Opens a file whose catalog is object 1 and whose tree is the rest; the
   page count must be `pages`. */
static int open_tree(const char* tag, const char* const* bodies, int count, int32_t pages, PDDoc* out, char* name,
                     size_t nameSize, char* why, size_t size) {
    int32_t code = -1;
    *out = open_objects(tag, bodies, count, name, nameSize, &code);
    CHECK(code == 0 && *out != NULL, "%s: open raised 0x%x", tag, (unsigned)code);
    CHECK(PD(PDDocGetNumPages)(*out) == pages, "%s: %d pages", tag, (int)PD(PDDocGetNumPages)(*out));
    return 0;
}

/* Page n of doc is the page dictionary tagged `tag`, numbered n both ways. */
static int expect_page(PDDoc doc, int32_t n, int32_t tag, const char* what, char* why, size_t size) {
    int32_t code = -1;
    PDPage page = acquire(doc, n, &code);
    CHECK(code == 0 && page != NULL, "%s: page %d raised 0x%x", what, (int)n, (unsigned)code);
    const CosObj dict = PD(PDPageGetCosObj)(page);
    const int32_t found = tag_of(dict);
    const int32_t number = PD(PDPageGetNumber)(page);
    volatile int32_t index = -1;
    CLIENT_TRY(CORE, code, index = PD(PDPageObjGetPageNum)(dict));
    PD(PDPageRelease)(page);
    CHECK(found == tag, "%s: page %d is the page tagged %d", what, (int)n, (int)found);
    CHECK(code == 0 && number == n && index == n, "%s: page %d numbered %d, its dictionary %d (0x%x)", what, (int)n,
          (int)number, (int)index, (unsigned)code);
    return 0;
}

/* A broken tree has the pages a walk of it reaches, which is what can be
   shown of it: kids that lead back up the tree are passed over, no
   "Count" is believed, no page is made up, and the tree is mended to what
   the walk found, so that every later walk (along "Kids" or "Parent")
   ends. */
PAGES_CHECK(pages_broken_trees) {
    char name[64];
    PDDoc doc = NULL;
    int32_t code = -1;

    /* A node lists the root as its kid: the page before the loop is the
       only page, and the node no longer leads back. */
    static const char* const kidsLoop[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 2 >>",
    };
    if (open_tree("pages-kids-loop", kidsLoop, 4, 1, &doc, name, sizeof name, why, size)) return 1;
    if (expect_page(doc, 0, 0, "kids loop", why, size)) return 1;
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(doc, 1));
    CosObj node = COS(CosArrayGet)(COS(CosDictGet)(pages_root(doc), atom("Kids")), 1);
    CHECK(COS(CosArrayLength)(COS(CosDictGet)(node, atom("Kids"))) == 0, "kids loop: the node still lists the root");
    CHECK(COS(CosIntegerValue)(COS(CosDictGet)(pages_root(doc), atom("Count"))) == 1, "kids loop: root count");
    close_doc(doc, name);

    /* The root is its own parent: the page is read, and the root loses
       its "Parent", so that a climb from the page ends. */
    static const char* const parentLoop[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 >>",
    };
    if (open_tree("pages-parent-loop", parentLoop, 3, 1, &doc, name, sizeof name, why, size)) return 1;
    if (expect_page(doc, 0, 0, "parent loop", why, size)) return 1;
    CHECK(COS(CosObjGetType)(COS(CosDictGet)(pages_root(doc), atom("Parent"))) == 0, "parent loop: root has a parent");
    close_doc(doc, name);

    /* A page as the root. */
    static const char* const leafRoot[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Page /MediaBox [0 0 100 50] >>",
    };
    if (open_tree("pages-leaf-root", leafRoot, 2, 1, &doc, name, sizeof name, why, size)) return 1;
    PDPage page = acquire(doc, 0, &code);
    CHECK(code == 0 && COS(CosObjEqual)(PD(PDPageGetCosObj)(page), pages_root(doc)), "leaf root: 0x%x",
          (unsigned)code);
    KEDoubleRect box;
    PD(PDPageGetMediaBox)(page, &box);
    CHECK(same_rect(box, 0, 50, 100, 0), "leaf root: media box %g %g %g %g", box.left, box.top, box.right,
          box.bottom);
    PD(PDPageRelease)(page);
    close_doc(doc, name);

    /* More pages claimed than there are: the pages there are. */
    static const char* const countHigh[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1000000 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 1 >>",
    };
    if (open_tree("pages-count-high", countHigh, 4, 2, &doc, name, sizeof name, why, size)) return 1;
    if (expect_page(doc, 0, 0, "count too high", why, size) || expect_page(doc, 1, 1, "count too high", why, size))
        return 1;
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(doc, 2));
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(doc, 999999));
    CHECK(COS(CosIntegerValue)(COS(CosDictGet)(pages_root(doc), atom("Count"))) == 2, "count too high: root count");
    close_doc(doc, name);

    /* A negative count: the page is there all the same. No page tree at
       all: no pages. */
    static const char* const countNegative[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count -5 >>",
        "<< /Type /Page /Parent 2 0 R /Tag 0 >>",
    };
    if (open_tree("pages-count-negative", countNegative, 3, 1, &doc, name, sizeof name, why, size)) return 1;
    if (expect_page(doc, 0, 0, "negative count", why, size)) return 1;
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(doc, 1));
    close_doc(doc, name);
    static const char* const noTree[] = {"<< /Type /Catalog >>"};
    if (open_tree("pages-no-tree", noTree, 1, 0, &doc, name, sizeof name, why, size)) return 1;
    EXPECT_CODE(CORE, 0x40000003, (void)PD(PDDocAcquirePage)(doc, 0));
    close_doc(doc, name);
    return 0;
}
