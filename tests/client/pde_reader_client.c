#define _POSIX_C_SOURCE 200809L
/* Page content read through the "PDFEditRead" table: a page whose contents
   are an array of streams split inside an operand, operators the reader
   does not know kept as elements by name, marked content left open at the
   end kept, and malformed content refused with its code in the client's
   handler frame. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_reader_checks.h"

/* Writes and opens a one-page file whose contents are the given streams
   (an array when there are several) and whose resources are `resources`. */
static PDDoc open_streams(const char* const* streams, int count, const char* resources, int32_t* code) {
    char page[256];
    char contents[64] = "";
    if (count == 1) {
        snprintf(contents, sizeof contents, "4 0 R");
    } else {
        strcat(contents, "[");
        for (int i = 0; i < count; ++i) {
            char ref[16];
            snprintf(ref, sizeof ref, " %d 0 R", 4 + i);
            strcat(contents, ref);
        }
        strcat(contents, " ]");
    }
    snprintf(page, sizeof page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents %s /Resources %s >>",
             contents, resources);
    char bodies[8][512];
    const char* list[8] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page};
    for (int i = 0; i < count && i < 5; ++i) {
        snprintf(bodies[i], sizeof bodies[i], "<< /Length %d >>\nstream\n%s\nendstream", (int)strlen(streams[i]) + 1,
                 streams[i]);
        list[3 + i] = bodies[i];
    }
    char name[96];
    if (pd_write_pdf(name, sizeof name, "pde-reader", "1.4", list, 3 + count, "/Root 1 0 R") != 0) {
        *code = -2;
        return NULL;
    }
    PDDoc doc = pd_open(&g_pd, name, 0, code);
    remove(name);
    return doc;
}

/* The content of page 0, read from its Cos dictionary; *code the raise. */
static PDEContent read_page(PDDoc doc, int32_t* code) {
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    CosObj pageDict = PD(PDPageGetCosObj)(page);
    PDEContent volatile content = NULL;
    CLIENT_TRY(CORE, *code, content = RD(PDEContentCreateFromCosObj)(&pageDict, NULL));
    PD(PDPageRelease)(page);
    return content;
}

LISTS_CHECK(pde_reader_contents_array) {
    /* An array that begins in one stream and ends in the next, and the
       operator in a third, read as one sequence. */
    static const char* const streams[] = {"/A MP /B <</K [1 2", "3] /L (x)>>", "DP /C MP"};
    int32_t code = -1;
    PDDoc doc = open_streams(streams, 3, "<< >>", &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDEContent content = read_page(doc, &code);
    CHECK(code == 0 && content != NULL, "reading raised 0x%x", (unsigned)code);
    EXPECT_TAGS(content, "A B C");
    CosObj dict;
    KEBool16 isInline = 0;
    CHECK(RD(PDEPlaceGetDict)((PDEPlace)RD(PDEContentGetElem)(content, 1), &dict, &isInline), "no dictionary");
    CHECK(isInline == 1, "inline flag %d", (int)isInline);
    CosObj k = COS(CosDictGet)(dict, atom("K"));
    CHECK(COS(CosObjGetType)(k) == kCosArray && COS(CosArrayLength)(k) == 3, "K is not the three numbers");
    RD(PDEObjectRelease)((PDEObject)content);
    PD(PDDocClose)(doc);
    return 0;
}

LISTS_CHECK(pde_reader_unknown_and_marked) {
    /* Unknown words become elements named by the word; a container left
       open at the end keeps what it holds. */
    static const char* const streams[] = {"foo /A MP true /S BMC /B MP bar"};
    int32_t code = -1;
    PDDoc doc = open_streams(streams, 1, "<< >>", &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDEContent content = read_page(doc, &code);
    CHECK(code == 0 && content != NULL, "reading raised 0x%x", (unsigned)code);
    CHECK(RD(PDEContentGetNumElems)(content) == 4, "%d elements", (int)RD(PDEContentGetNumElems)(content));
    static const char* const unknown[] = {"foo", NULL, "true", NULL};
    for (int i = 0; i < 3; ++i) {
        PDEElement e = RD(PDEContentGetElem)(content, i);
        if (!unknown[i]) continue;
        CHECK(RD(PDEObjectGetType)((PDEObject)e) == kPDEUnknown, "element %d is no unknown", i);
        CHECK(strcmp(atom_text(RD(PDEUnknownGetOpName)((PDEUnknown)e)), unknown[i]) == 0, "element %d: %s", i,
              atom_text(RD(PDEUnknownGetOpName)((PDEUnknown)e)));
    }
    PDEElement last = RD(PDEContentGetElem)(content, 3);
    CHECK(RD(PDEObjectGetType)((PDEObject)last) == kPDEContainer, "the open container was lost");
    PDEContent inner = RD(PDEContainerGetContent)((PDEContainer)last);
    CHECK(RD(PDEContentGetNumElems)(inner) == 2, "container holds %d", (int)RD(PDEContentGetNumElems)(inner));
    RD(PDEObjectRelease)((PDEObject)content);
    PD(PDDocClose)(doc);
    return 0;
}

LISTS_CHECK(pde_reader_malformed) {
    static const struct {
        const char* data;
        int32_t code;
    } cases[] = {
        {"/A MP 1 foo", 0x20070022},
        {"/A", 0},
        {"MP", 0x40100004},
        {"/A <</K [1", 0x20020018},
        {"/A <<(K) 1>> DP", 0x20020023},
        {"/A <</K [1 foo]>> DP", 0x2002002a},
        {"EMC", 0x40000003},
        {"/OC /missing BDC EMC", 0},
        {"BT (x) Tj ET", 0x40100002},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* streams[1] = {cases[i].data};
        int32_t code = -1;
        PDDoc doc = open_streams(streams, 1, "<< >>", &code);
        CHECK(code == 0 && doc != NULL, "case %d: open raised 0x%x", (int)i, (unsigned)code);
        PDEContent content = read_page(doc, &code);
        CHECK(code == cases[i].code, "case %d (%s): raised 0x%x", (int)i, cases[i].data, (unsigned)code);
        CHECK((content != NULL) == (code == 0), "case %d: content %p", (int)i, (void*)content);
        if (content) RD(PDEObjectRelease)((PDEObject)content);
        PD(PDDocClose)(doc);
    }
    return 0;
}
