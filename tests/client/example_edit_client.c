#define _POSIX_C_SOURCE 200809L
/* The example client that edits a page, run on corpus pages as a user runs
   it: the saved file passes qpdf's check, pdftotext finds the new line
   (brackets and backslash included) beside the page's old text, and read
   back through "PagePDEContent" the page holds one image fewer, a filled
   path and a Helvetica text run with the line's bytes. A missing input or
   an output naming the input is refused and leaves the output as it was. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "PDFEdit.h"
#include "example_edit_checks.h"
#include "pd_client_util.h"

static PDTables g_t;
static KEHFT g_read, g_page;
#define CORE g_t.core
#define COS(name) COS_CALL(g_t.cos, name)
#define PD(name) PDMODEL_CALL(g_t.pd, name)
#define RD(name) PDFEDITREAD_CALL(g_read, name)
#define PAGE(name) PAGEPDECONTENT_CALL(g_page, PagePDEContent##name)

/* What the first page of a file holds. */
typedef struct PageSeen {
    int images, paths, texts;
    PDEPathPaintOp lastButOnePaint; /* of the last but one top element when a path, else 99 */
    char lastText[128];             /* first run of the last top element when text */
    char lastFont[32];              /* that run's font's BaseFont */
} PageSeen;

static void count(PDEContent content, PageSeen* seen, int depth) {
    if (!content || depth > 32) return;
    const int32_t n = RD(PDEContentGetNumElems)(content);
    for (int32_t i = 0; i < n; ++i) {
        PDEElement elem = RD(PDEContentGetElem)(content, i);
        const PDEType type = RD(PDEObjectGetType)((PDEObject)elem);
        seen->images += type == kPDEImage;
        seen->paths += type == kPDEPath;
        seen->texts += type == kPDEText;
        if (type == kPDEContainer) count(RD(PDEContainerGetContent)((PDEContainer)elem), seen, depth + 1);
        if (type == kPDEGroup) count(RD(PDEGroupGetContent)((PDEGroup)elem), seen, depth + 1);
    }
}

static void read_last(PDEContent content, PageSeen* seen) {
    const int32_t n = RD(PDEContentGetNumElems)(content);
    seen->lastButOnePaint = 99;
    if (n >= 2) {
        PDEElement path = RD(PDEContentGetElem)(content, n - 2);
        if (RD(PDEObjectGetType)((PDEObject)path) == kPDEPath)
            seen->lastButOnePaint = RD(PDEPathGetPaintOp)((PDEPath)path);
    }
    if (n < 1) return;
    PDEElement last = RD(PDEContentGetElem)(content, n - 1);
    if (RD(PDEObjectGetType)((PDEObject)last) != kPDEText) return;
    PDEText text = (PDEText)last;
    const int32_t length = RD(PDETextRunGetNumChars)(text, 0);
    if (length <= 0 || length >= (int32_t)sizeof seen->lastText) return;
    RD(PDETextGetText)(text, PDE_TEXT_RUN, 0, (uint8_t*)seen->lastText);
    seen->lastText[length] = 0;
    CosObj font;
    RD(PDEFontGetCosObj)(RD(PDETextGetFont)(text, PDE_TEXT_RUN, 0), &font);
    const CosObj base = COS(CosDictGet)(font, CORE_CALL(CORE, KEAtomFromString)("BaseFont"));
    if (COS(CosObjGetType)(base) == kCosName)
        snprintf(seen->lastFont, sizeof seen->lastFont, "%s",
                 CORE_CALL(CORE, KEAtomGetString)(COS(CosNameValue)(base)));
}

/* Reads the first page of `file` through the page content cache. */
static int page_seen(const char* file, PageSeen* seen, char* why, size_t size) {
    memset(seen, 0, sizeof *seen);
    int32_t code = -1;
    PDDoc doc = pd_open(&g_t, file, 1, &code);
    CHECK(doc != NULL, "%s: open raised 0x%x", file, (unsigned)code);
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    int key = 0;
    PDEContent volatile content = NULL;
    CLIENT_TRY(CORE, code, content = PAGE(Acquire)(page, &key));
    if (content) {
        count(content, seen, 0);
        read_last(content, seen);
        PAGE(Release)(page, &key);
    }
    PD(PDPageRelease)(page);
    PD(PDDocClose)(doc);
    CHECK(code == 0, "%s: acquiring the first page raised 0x%x", file, (unsigned)code);
    return 0;
}

/* The exit status of a shell command, -1 when it did not exit. */
static int run(const char* command) {
    const int status = system(command);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The first page's text as pdftotext extracts it, into out. */
static void first_page_text(const char* file, char* out, size_t cap) {
    char command[1200];
    snprintf(command, sizeof command, "pdftotext -q -f 1 -l 1 '%s' - 2>/dev/null", file);
    out[0] = 0;
    FILE* pipe = popen(command, "r");
    if (!pipe) return;
    const size_t got = fread(out, 1, cap - 1, pipe);
    out[got] = 0;
    pclose(pipe);
}

static int tools_and_corpus(const char** corpus) {
    *corpus = getenv("SORVIK_CORPUS");
    return *corpus && **corpus &&
           run("command -v qpdf >/dev/null 2>&1 && command -v pdftotext >/dev/null 2>&1") == 0;
}

static int edit_one(const char* corpus, const char* file, const char* line, int images, const char* oldText,
                    char* why, size_t size) {
    char in[1024], out[128], command[2600];
    snprintf(in, sizeof in, "%s/%s", corpus, file);
    snprintf(out, sizeof out, "/tmp/sorvik-example-edit-%ld.pdf", (long)getpid());
    PageSeen before, after;
    if (page_seen(in, &before, why, size)) return 1;
    CHECK(before.images == images, "%s: %d images before the edit", file, before.images);
    snprintf(command, sizeof command, "'%s' '%s' '%s' '%s' >/dev/null", SORVIK_EDIT_EXAMPLE, in, out, line);
    const int status = run(command);
    int failed = 0;
    char text[16384];
    if (status != 0) {
        snprintf(why, size, "%s: the example exited with %d", file, status);
        failed = 1;
    } else if (snprintf(command, sizeof command, "qpdf --check '%s' >/dev/null 2>&1", out), run(command) != 0) {
        snprintf(why, size, "%s: qpdf --check fails on the edited file", file);
        failed = 1;
    } else if (first_page_text(out, text, sizeof text), !strstr(text, line)) {
        snprintf(why, size, "%s: pdftotext does not find the new line in \"%.120s\"", file, text);
        failed = 1;
    } else if (oldText && !strstr(text, oldText)) {
        snprintf(why, size, "%s: the page's own text \"%s\" is gone", file, oldText);
        failed = 1;
    } else if (page_seen(out, &after, why, size)) {
        failed = 1;
    } else if (after.images != (images ? images - 1 : 0) || after.paths != before.paths + 1 ||
               after.texts != before.texts + 1) {
        snprintf(why, size, "%s: %d images, %d paths, %d texts after; %d, %d, %d before", file, after.images,
                 after.paths, after.texts, before.images, before.paths, before.texts);
        failed = 1;
    } else if (after.lastButOnePaint != PDE_PATH_FILL || strcmp(after.lastText, line) != 0 ||
               strcmp(after.lastFont, "Helvetica") != 0) {
        snprintf(why, size, "%s: the page ends with paint %u, text \"%s\" in \"%s\"", file,
                 (unsigned)after.lastButOnePaint, after.lastText, after.lastFont);
        failed = 1;
    }
    remove(out);
    return failed;
}

PD_CLIENT_CHECK(example_edit_corpus_pages, &g_t) {
    g_read = cos_find_table(CORE, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    g_page = cos_find_table(CORE, "PagePDEContent", PAGEPDECONTENT_HFT_VERSION);
    CHECK(g_read && g_page, "a table is missing");
    const char* corpus = NULL;
    if (!tools_and_corpus(&corpus)) return 0;
    static const struct {
        const char* file;
        const char* line;
        int images;          /* on the first page before the edit */
        const char* oldText; /* kept by the edit */
    } cases[] = {
        /* An image and no text: the image goes, the font is new. */
        {"pdf/real/groff/penguin.pdf", "Edited (1) \\ here", 1, NULL},
        /* Text in the page's own fonts stays beside the new line. */
        {"pdf/real/groff/letter.pdf", "Second (line)", 0, "GUILLAUME"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        if (edit_one(corpus, cases[i].file, cases[i].line, cases[i].images, cases[i].oldText, why, size)) return 1;
    return 0;
}

PD_CLIENT_CHECK(example_edit_refusals, &g_t) {
    char out[128], command[1200];
    snprintf(out, sizeof out, "/tmp/sorvik-example-refused-%ld.pdf", (long)getpid());
    FILE* f = fopen(out, "w");
    CHECK(f != NULL, "cannot write %s", out);
    fputs("keep", f);
    fclose(f);
    /* The output reached through another spelling of its path. */
    char other[160];
    snprintf(other, sizeof other, "/tmp/./%s", out + 5);
    static const struct {
        int in; /* 0 a missing file, 1 the output itself, 2 the output by another path */
        int status;
    } cases[] = {{0, 1}, {1, 2}, {2, 2}};
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0] && !failed; ++i) {
        snprintf(command, sizeof command, "'%s' '%s' '%s' >/dev/null 2>&1", SORVIK_EDIT_EXAMPLE,
                 cases[i].in == 0 ? "/nonexistent/in.pdf" : cases[i].in == 1 ? out : other, out);
        const int status = run(command);
        char kept[8] = {0};
        f = fopen(out, "r");
        if (f) {
            if (!fgets(kept, sizeof kept, f)) kept[0] = 0;
            fclose(f);
        }
        if (status != cases[i].status || strcmp(kept, "keep") != 0) {
            snprintf(why, size, "case %d: exit %d, output now \"%s\"", (int)i, status, kept);
            failed = 1;
        }
    }
    remove(out);
    return failed;
}
