/* Builds a one-page PDF around a content string with inline images, opens it and acquires the
   page, then compares each image's decoded bytes and first filter, or the raised code, with a
   table of cases. XOBJECTS_CHECK runs start before each body and VornTerm after it, then removes
   the file if g_written is still set. The function tables and the file name are static state, so
   CORE, PAGE and RD can be used only once start has succeeded. */
#define _POSIX_C_SOURCE 200809L
/* Pages with inline images, acquired through the "PagePDEContent" table as
   a client does: the images' data read through their filters (named in
   full or abbreviated), the filters the images keep, and the codes raised
   for short data and a missing EI. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PDFEdit.h"
#include "pd_client_util.h"
#include "pde_parse_xobjects_checks.h"

static PDTables g_t;
static KEHFT g_page;
static KEHFT g_read;
#define CORE g_t.core
#define PD(name) PDMODEL_CALL(g_t.pd, name)
#define PAGE(name) PAGEPDECONTENT_CALL(g_page, PagePDEContent##name)
#define RD(name) PDFEDITREAD_CALL(g_read, name)

/* Atoms stand for names, so a filter can be compared with == instead of by its text. */
static KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }

static char g_file[96];
static int g_written;

static int start(char* why, size_t size) {
    g_written = 0;
    if (pd_start(&g_t, why, size)) return 1;
    g_page = cos_find_table(CORE, "PagePDEContent", PAGEPDECONTENT_HFT_VERSION);
    g_read = cos_find_table(CORE, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    CHECK(g_page && g_read, "a table is missing");
    return 0;
}

#define XOBJECTS_CHECK(name)                              \
    static int name##_body(char* why, size_t size);       \
    int name(char* why, size_t size) {                    \
        if (start(why, size)) return 1;                   \
        const int failed = name##_body(why, size);        \
        VornTerm();                                       \
        if (g_written) remove(g_file);                    \
        return failed;                                    \
    }                                                     \
    static int name##_body(char* why, size_t size)

/* A document of one page whose content is `content` (text only). */
static PDDoc open_page(const char* tag, const char* content, int32_t* code) {
    char* bodies[4] = {NULL, NULL, NULL, NULL};
    /* strlen and %s both stop at a zero byte, so image data holding one has to be written through
       a text filter such as AHx. */
    const size_t length = strlen(content);
    PDDoc doc = NULL;
    *code = -2;
    bodies[0] = strdup("<< /Type /Catalog /Pages 2 0 R >>");
    bodies[1] = strdup("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    bodies[2] = strdup("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    /* The 64 spare bytes cover the dictionary, the stream keywords, a length of up to 20 digits
       and the final zero, 53 in all. */
    bodies[3] = (char*)malloc(length + 64);
    if (bodies[0] && bodies[1] && bodies[2] && bodies[3]) {
        sprintf(bodies[3], "<< /Length %lu >>\nstream\n%s\nendstream", (unsigned long)length, content);
        if (pd_write_pdf(g_file, sizeof g_file, tag, "1.7", (const char* const*)bodies, 4, "/Root 1 0 R") == 0) {
            g_written = 1;
            doc = pd_open(&g_t, g_file, 0, code);
        }
    }
    for (int i = 0; i < 4; ++i) free(bodies[i]);
    return doc;
}

typedef struct InlineCase {
    const char* data;    /* decoded */
    const char* filter;  /* the first filter the image keeps, NULL for none */
} InlineCase;

/* Four inline images in a row, then a path: each image's data, read back
   through the table, are its decoded bytes; abbreviated filter names come
   back in full. */
XOBJECTS_CHECK(pde_parse_xobjects_inline_images) {
    static const char content[] =
        "BI /W 3 /H 1 /BPC 8 /CS /G /F /AHx ID 41 42\n43> EI\n"
        "BI /W 2 /H 1 /BPC 8 /CS /RGB /F /A85 ID @:E_WAS(~> EI\n"
        "BI /W 2 /H 1 /BPC 8 /CS /G /F [/AHx /Fl] ID 789caba80400016b00f2> EI\n"
        "BI /W 2 /H 1 /BPC 8 /ColorSpace /DeviceGray ID \nEI\n EI\n"
        "0 0 m 5 5 l S";
    static const InlineCase cases[] = {
        {"ABC", "ASCIIHexDecode"}, {"abcdef", "ASCII85Decode"}, {"xy", "ASCIIHexDecode"}, {"\nE", NULL}};
    int32_t code = -1;
    PDDoc doc = open_page("pdeparse-inline", content, &code);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int me = 0;
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    PDEContent volatile acquired = NULL;
    CLIENT_TRY(CORE, code, acquired = PAGE(Acquire)(page, &me));
    CHECK(code == 0 && acquired != NULL, "acquire raised 0x%x", (unsigned)code);
    PDEContent pageContent = acquired;
    /* Four images and the stroked path; the path is found only if parsing resumes correctly after
       each EI. */
    CHECK(RD(PDEContentGetNumElems)(pageContent) == 5, "%d elements", (int)RD(PDEContentGetNumElems)(pageContent));
    for (int i = 0; i < 4; ++i) {
        PDEElement elem = RD(PDEContentGetElem)(pageContent, i);
        CHECK(RD(PDEObjectGetType)((PDEObject)elem) == kPDEImage, "element %d is no image", i);
        PDEImage image = (PDEImage)elem;
        const size_t length = strlen(cases[i].data);
        /* Checked before the data are fetched, because PDEImageGetData is given no buffer size;
           the longest case, 6 bytes, fits the 8 below. */
        CHECK(RD(PDEImageGetDataLen)(image) == length, "image %d holds %u bytes", i,
              (unsigned)RD(PDEImageGetDataLen)(image));
        uint8_t data[8] = {0};
        CLIENT_TRY(CORE, code, RD(PDEImageGetData)(image, 0, data));
        CHECK(code == 0 && memcmp(data, cases[i].data, length) == 0, "image %d data (0x%x)", i, (unsigned)code);
        /* The byte array reserves space for a count and four filter specs behind the array type;
           the limit of 4 on count below must match it. */
        union {
            PDEFilterArray array;
            uint8_t room[sizeof(uint32_t) + 4 * sizeof(PDEFilterSpec)];
        } filters;
        memset(&filters, 0, sizeof filters);
        /* With NULL the call only reports the number of filters, so the limit can be tested before
           the second call fills the union. */
        const int32_t count = RD(PDEImageGetFilterArray)(image, NULL);
        CHECK(count >= 0 && count <= 4, "image %d names %d filters", i, (int)count);
        if (count) RD(PDEImageGetFilterArray)(image, &filters.array);
        if (cases[i].filter) {
            CHECK(count >= 1 && filters.array.spec[0].name == atom(cases[i].filter), "image %d's first filter", i);
        } else {
            CHECK(count == 0, "image %d keeps %d filters", i, (int)count);
        }
    }
    CHECK(RD(PDEObjectGetType)((PDEObject)RD(PDEContentGetElem)(pageContent, 4)) == kPDEPath,
          "the path after the images");
    PAGE(Release)(page, &me);
    PD(PDPageRelease)(page);
    PD(PDDocClose)(doc);
    return 0;
}

typedef struct RefusalCase {
    const char* content;
    int32_t code;
} RefusalCase;

/* Data shorter than the image, and no EI within two tokens, end the parse
   with 0x4010000C; a dictionary without ID with the Cos parser's code. */
XOBJECTS_CHECK(pde_parse_xobjects_inline_refusals) {
    static const RefusalCase cases[] = {
        {"BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 4142> EI", 0x4010000C},
        {"BI /W 4 /H 1 /BPC 8 /CS /G /F /A85 ID @:E_~> EI", 0x4010000C},
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID A one two EI", 0x4010000C},
        {"BI /W 1 /H 1 /BPC 8 /CS /G", 0x20020023},
        {"BI /W 70000 /H 70000 /BPC 8 /CS /CMYK ID A EI", 0x4000000C},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < n; ++i) {
        int32_t code = -1;
        PDDoc doc = open_page("pdeparse-inline-bad", cases[i].content, &code);
        CHECK(doc != NULL, "case %d: open raised 0x%x", i, (unsigned)code);
        int me = 0;
        PDPage page = PD(PDDocAcquirePage)(doc, 0);
        PDEContent volatile acquired = NULL;
        CLIENT_TRY(CORE, code, acquired = PAGE(Acquire)(page, &me));
        CHECK(code == cases[i].code && acquired == NULL, "%s: acquire raised 0x%x", cases[i].content,
              (unsigned)code);
        /* The acquire was refused, so there is no content to release before the page. */
        PD(PDPageRelease)(page);
        PD(PDDocClose)(doc);
        /* Each case writes its own file, while the wrapper removes only the one last named in
           g_file. Clearing the flag keeps it from removing this one again; a case that fails
           earlier leaves the flag set for the wrapper. */
        remove(g_file);
        g_written = 0;
    }
    return 0;
}
