#define _POSIX_C_SOURCE 200809L
/* A page with text read through "PagePDEContent": every shown string is a
   run of one text element, placed one em per byte after the string before
   it; a font missing from the resources does not fail the page, and text
   shown with no font at all is refused in the client's handler frame. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_text_read_checks.h"

static KEHFT g_page;
#define PAGE(name) PAGEPDECONTENT_CALL(g_page, PagePDEContent##name)

/* Writes and opens a one-page file with that content and resources. */
static PDDoc open_page(const char* data, const char* resources, int32_t* code) {
    char page[256];
    snprintf(page, sizeof page,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R /Resources %s >>", resources);
    char stream[512];
    snprintf(stream, sizeof stream, "<< /Length %d >>\nstream\n%s\nendstream", (int)strlen(data) + 1, data);
    const char* list[5] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
                           stream, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    char name[96];
    if (pd_write_pdf(name, sizeof name, "pde-text-read", "1.4", list, 5, "/Root 1 0 R") != 0) {
        *code = -2;
        return NULL;
    }
    PDDoc doc = pd_open(&g_pd, name, 0, code);
    remove(name);
    return doc;
}

/* Acquires page 0's content, runs body on it, releases it; *code the raise
   of the acquisition. */
static int with_content(PDDoc doc, int32_t* code, int (*body)(PDEContent, char*, size_t), char* why, size_t size) {
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    int key = 0;
    PDEContent volatile content = NULL;
    CLIENT_TRY(CORE, *code, content = PAGE(Acquire)(page, &key));
    int failed = 0;
    if (content) {
        failed = body(content, why, size);
        PAGE(Release)(page, &key);
    }
    PD(PDPageRelease)(page);
    return failed;
}

static int check_runs(PDEContent content, char* why, size_t size) {
    CHECK(RD(PDEContentGetNumElems)(content) == 1, "%d elements", (int)RD(PDEContentGetNumElems)(content));
    PDEElement elem = RD(PDEContentGetElem)(content, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)elem) == kPDEText, "not a text element");
    PDEText text = (PDEText)elem;
    CHECK(RD(PDETextGetNumRuns)(text) == 3, "%d runs", (int)RD(PDETextGetNumRuns)(text));
    static const char* const kBytes[3] = {"AB", "C", "D"};
    KEDoubleRect boxes[3];
    for (int32_t i = 0; i < 3; ++i) {
        uint8_t buffer[8] = {0};
        const int32_t length = RD(PDETextGetText)(text, PDE_TEXT_RUN, i, buffer);
        CHECK(length == (int32_t)strlen(kBytes[i]) && memcmp(buffer, kBytes[i], (size_t)length) == 0,
              "run %d holds \"%.*s\"", (int)i, (int)length, (const char*)buffer);
        RD(PDETextGetItemBBox)(text, PDE_TEXT_RUN, i, &boxes[i]);
    }
    /* 20 100 Td, size 10: "AB" from x 20, "C" two ems later, "D" one em
       and the TJ displacement of 5 after "C". */
    CHECK(fabs(boxes[0].left - 20) < 1e-6, "first run starts at %g", boxes[0].left);
    CHECK(fabs(boxes[1].left - 40) < 1e-6, "second run starts at %g", boxes[1].left);
    CHECK(fabs(boxes[2].left - 55) < 1e-6, "third run starts at %g", boxes[2].left);
    return 0;
}

static int check_missing_font(PDEContent content, char* why, size_t size) {
    CHECK(RD(PDEContentGetNumElems)(content) == 1, "%d elements", (int)RD(PDEContentGetNumElems)(content));
    PDEText text = (PDEText)RD(PDEContentGetElem)(content, 0);
    CHECK(RD(PDETextGetNumRuns)(text) == 1, "%d runs", (int)RD(PDETextGetNumRuns)(text));
    CHECK(RD(PDETextGetFont)(text, PDE_TEXT_RUN, 0) != NULL, "run without font");
    return 0;
}

LISTS_CHECK(pde_text_read_runs) {
    g_page = cos_find_table(CORE, "PagePDEContent", PAGEPDECONTENT_HFT_VERSION);
    CHECK(g_page != NULL, "no PagePDEContent table");
    const char* fonts = "<< /Font << /F1 5 0 R >> >>";

    int32_t code = -1;
    PDDoc doc = open_page("BT /F1 10 Tf 20 100 Td (AB) Tj [(C) -500 (D)] TJ ET", fonts, &code);
    CHECK(doc != NULL && code == 0, "open raised 0x%x", (unsigned)code);
    const int failed = with_content(doc, &code, check_runs, why, size);
    PD(PDDocClose)(doc);
    if (failed) return 1;
    CHECK(code == 0, "acquire raised 0x%x", (unsigned)code);

    /* A name the Font dictionary lacks still reads. */
    doc = open_page("BT /F9 10 Tf (A) Tj ET", fonts, &code);
    CHECK(doc != NULL && code == 0, "open raised 0x%x", (unsigned)code);
    const int failedMissing = with_content(doc, &code, check_missing_font, why, size);
    PD(PDDocClose)(doc);
    if (failedMissing) return 1;
    CHECK(code == 0, "missing font: acquire raised 0x%x", (unsigned)code);

    /* No font at all: refused, and the client's frame catches it. */
    doc = open_page("BT (A) Tj ET", "<< >>", &code);
    CHECK(doc != NULL && code == 0, "open raised 0x%x", (unsigned)code);
    with_content(doc, &code, check_runs, why, size);
    PD(PDDocClose)(doc);
    CHECK(code == 0x40100002, "text without font: acquire raised 0x%x", (unsigned)code);
    return 0;
}
