/* Writes a PDF with one page per content string, opens it, acquires each page's content and
   compares the elements, paint operations and clips, or the raised code, with a table of cases.
   PATHS_CHECK runs each body after start, which brings the library up and fetches the tables the
   macros call through, and follows it with VornTerm. The tables and the file name are static state
   shared by these steps. The macro below exposes strdup and must precede the first system header. */
#define _POSIX_C_SOURCE 200809L
/* Pages whose content is paths and clipping paths, acquired through the
   "PagePDEContent" table as a client does: what elements they become, how
   they are painted, which clip each one keeps, and the codes raised for
   malformed path operators. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PDFEdit.h"
#include "pd_client_util.h"
#include "pde_parse_paths_checks.h"

static PDTables g_t;
static KEHFT g_page;
static KEHFT g_read;
#define CORE g_t.core
#define PD(name) PDMODEL_CALL(g_t.pd, name)
#define PAGE(name) PAGEPDECONTENT_CALL(g_page, PagePDEContent##name)
#define RD(name) PDFEDITREAD_CALL(g_read, name)

static char g_file[96];
static int g_written;

static int start(char* why, size_t size) {
    /* Cleared first, so a check that writes no file does not remove the name left by an earlier
       one. */
    g_written = 0;
    if (pd_start(&g_t, why, size)) return 1;
    g_page = cos_find_table(CORE, "PagePDEContent", PAGEPDECONTENT_HFT_VERSION);
    g_read = cos_find_table(CORE, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    CHECK(g_page && g_read, "a table is missing");
    return 0;
}

/* Ends with the header of the body function, so the braces after PATHS_CHECK(name) become its
   body. However the body returns, even with a document still open, the wrapper shuts the library
   down and then removes the file. */
#define PATHS_CHECK(name)                                 \
    static int name##_body(char* why, size_t size);       \
    int name(char* why, size_t size) {                    \
        if (start(why, size)) return 1;                   \
        const int failed = name##_body(why, size);        \
        VornTerm();                                       \
        if (g_written) remove(g_file);                    \
        return failed;                                    \
    }                                                     \
    static int name##_body(char* why, size_t size)

/* A document of one page per content text, page i reading object 3 + n + i. */
static PDDoc open_pages(const char* tag, const char* const* contents, int n, int32_t* code) {
    /* Entry k holds object k + 1: catalog, page tree, n pages, n content streams. With n = 5 that
       is 12 objects, pages 3 to 7 and contents 8 to 12. */
    const int count = 2 + 2 * n;
    char** bodies = (char**)calloc((size_t)count, sizeof(char*));
    /* A reference takes 6 characters up to object 9 and 7 from object 10; n must stay within what
       255 characters hold. */
    char kids[256] = "";
    int ok = bodies != NULL;
    *code = -2;
    for (int i = 0; ok && i < n; ++i) {
        char ref[16];
        snprintf(ref, sizeof ref, "%d 0 R ", 3 + i);
        strcat(kids, ref);
        bodies[2 + i] = (char*)malloc(160);
        const size_t length = strlen(contents[i]);
        bodies[2 + n + i] = (char*)malloc(length + 64);
        ok = bodies[2 + i] && bodies[2 + n + i];
        if (!ok) break;
        snprintf(bodies[2 + i], 160, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents %d 0 R >>",
                 3 + n + i);
        sprintf(bodies[2 + n + i], "<< /Length %lu >>\nstream\n%s\nendstream", (unsigned long)length, contents[i]);
    }
    /* Stays NULL, with -2 left in *code, if an allocation or the write fails before pd_open is
       reached. */
    PDDoc doc = NULL;
    if (ok) {
        bodies[0] = strdup("<< /Type /Catalog /Pages 2 0 R >>");
        bodies[1] = (char*)malloc(320);
        if (bodies[0] && bodies[1]) {
            snprintf(bodies[1], 320, "<< /Type /Pages /Kids [%s] /Count %d >>", kids, n);
            if (pd_write_pdf(g_file, sizeof g_file, tag, "1.7", (const char* const*)bodies, count, "/Root 1 0 R") == 0) {
                g_written = 1;
                doc = pd_open(&g_t, g_file, 0, code);
            }
        }
    }
    /* calloc zeroed the entries, so after a partial failure the unused ones are NULL and free
       ignores them. */
    for (int i = 0; bodies && i < count; ++i) free(bodies[i]);
    free(bodies);
    return doc;
}

static PDEElement elem_at(PDEContent content, int32_t i) { return RD(PDEContentGetElem)(content, i); }
static PDEClip clip_of(PDEContent content, int32_t i) { return RD(PDEElementGetClip)(elem_at(content, i)); }

typedef struct PathsCase {
    const char* content;
    int32_t elements;
    PDEPathPaintOp ops[3];
} PathsCase;

/* Element counts and paint operations; strokes with the default butt caps
   stay apart even when one continues the other. */
PATHS_CHECK(pde_parse_paths_elements) {
    /* A path ended by n only clips, and S or n without a current path adds nothing, hence 0 and 2
       elements in the third and last cases. S paints as 1, f and F as 2, b* as 5. */
    static const PathsCase cases[] = {
        {"0 0 10 10 re W n 1 1 m 5 5 l S 1 1 m 5 5 l f 2 2 4 4 re W n 0 0 m 3 3 l S", 3, {1, 2, 1}},
        {"0 0 m 10 0 l S 10 0 m 10 10 l S", 2, {1, 1}},
        {"0 0 10 10 re W n", 0, {0}},
        {"0 0 20 10 re W f", 1, {2}},
        {"0 0 m 10 0 l F 0 0 m 10 0 l b* S n", 2, {2, 5}},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    const char* contents[sizeof cases / sizeof cases[0]];
    for (int i = 0; i < n; ++i) contents[i] = cases[i].content;
    int32_t code = -1;
    PDDoc doc = open_pages("pdeparse-paths", contents, n, &code);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int me = 0;
    for (int i = 0; i < n; ++i) {
        PDPage page = PD(PDDocAcquirePage)(doc, i);
        /* Set inside CLIENT_TRY and read after it; volatile keeps such a local defined if the call
           is left by longjmp. */
        PDEContent volatile content = NULL;
        CLIENT_TRY(CORE, code, content = PAGE(Acquire)(page, &me));
        CHECK(code == 0 && content != NULL, "%s: acquire raised 0x%x", cases[i].content, (unsigned)code);
        CHECK(RD(PDEContentGetNumElems)(content) == cases[i].elements, "%s: %d elements", cases[i].content,
              (int)RD(PDEContentGetNumElems)(content));
        for (int32_t e = 0; e < cases[i].elements; ++e) {
            PDEElement elem = elem_at(content, e);
            CHECK(RD(PDEObjectGetType)((PDEObject)elem) == kPDEPath, "%s: element %d", cases[i].content, (int)e);
            CHECK(RD(PDEPathGetPaintOp)((PDEPath)elem) == cases[i].ops[e], "%s: element %d painted %u",
                  cases[i].content, (int)e, (unsigned)RD(PDEPathGetPaintOp)((PDEPath)elem));
        }
        if (i == 0) {
            /* Two elements under one clip share it; the clip change after
               them leaves theirs as it was and gives the third a new one. */
            PDEClip first = clip_of(content, 0);
            CHECK(first != NULL && clip_of(content, 1) == first, "the first two elements' clip");
            CHECK(RD(PDEClipGetNumElems)(first) == 1, "the first clip has %d paths",
                  (int)RD(PDEClipGetNumElems)(first));
            PDEClip third = clip_of(content, 2);
            /* The second W n adds its rectangle to the clip in force: 10 by 10, then 4 by 4, two
               paths. */
            CHECK(third != NULL && third != first && RD(PDEClipGetNumElems)(third) == 2, "the third clip");
            CHECK(RD(PDEClipGetElem)(third, 0) == RD(PDEClipGetElem)(first, 0), "the clip paths are not shared");
        }
        /* W takes effect only after its path is painted, so f still runs without a clip. */
        if (i == 3) CHECK(clip_of(content, 0) == NULL, "the fill got the clip it makes");
        PAGE(Release)(page, &me);
        PD(PDPageRelease)(page);
    }
    PD(PDDocClose)(doc);
    return 0;
}

typedef struct RefusalCase {
    const char* content;
    int32_t code;
} RefusalCase;

/* Malformed path operators end the parse with their code; the client gets
   no content. */
PATHS_CHECK(pde_parse_paths_refusals) {
    /* In order: one operand too few for re, a name where l needs a number, one operand too many
       for l, and one for S, which takes none. */
    static const RefusalCase cases[] = {
        {"1 2 3 re f", 0x4010000F},
        {"0 0 m /x 1 l S", 0x20010010},
        {"0 0 m 1 1 1 l S", 0x20070022},
        {"0 0 m 1 1 l 2 S", 0x20070022},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    const char* contents[sizeof cases / sizeof cases[0]];
    for (int i = 0; i < n; ++i) contents[i] = cases[i].content;
    int32_t code = -1;
    PDDoc doc = open_pages("pdeparse-refusals", contents, n, &code);
    /* The bad operators must come to light only when a page is acquired. The cases share one
       document, so a refusal must also leave the next page usable. */
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int me = 0;
    for (int i = 0; i < n; ++i) {
        PDPage page = PD(PDDocAcquirePage)(doc, i);
        PDEContent volatile content = NULL;
        CLIENT_TRY(CORE, code, content = PAGE(Acquire)(page, &me));
        CHECK(code == cases[i].code && content == NULL, "%s: acquire raised 0x%x, expected 0x%x",
              cases[i].content, (unsigned)code, (unsigned)cases[i].code);
        PD(PDPageRelease)(page);
    }
    PD(PDDocClose)(doc);
    return 0;
}
