/* Writes one-page files around short operator strings, reads their content back and checks what
   the reader made of them. open_page turns the string into an open document and read_page turns
   that into content or a raised code. The first test inspects the state and matrix of two painted
   paths; the second walks a table of bad operator strings and compares codes. Content is released
   before its document is closed. */
#define _POSIX_C_SOURCE 200809L
/* Page content read through the "PDFEditRead" table: paths painted after
   graphics-state and colour operators carry that state and its matrix,
   a q/Q pair leaves the state as it was, and malformed operators raise
   their codes in the client's handler frame. */
#include <stdio.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_read_gstate_checks.h"

/* Writes and opens a one-page file whose page content is `ops`, with
   ExtGStates GS1 (CA 0.5) and GS2 (ca 0.25). */
static PDDoc open_page(const char* ops, int32_t* code) {
    /* Longer operators would be cut off by snprintf, so test strings must stay well below this
       size. */
    char contents[768];
    /* The length counts the operators plus the newline written after them. */
    snprintf(contents, sizeof contents, "<< /Length %d >>\nstream\n%s\nendstream", (int)strlen(ops) + 1, ops);
    /* The order matters: the bodies become objects 1 to 4, which the references inside them rely
       on. */
    const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R "
                            "/Resources << /ExtGState << /GS1 << /CA 0.5 >> /GS2 << /ca 0.25 >> >> >> >>",
                            contents};
    char name[96];
    /* The -2 tells a file that could not be written from the -1 that callers start with. */
    if (pd_write_pdf(name, sizeof name, "pde-read-gstate", "1.4", bodies, 4, "/Root 1 0 R") != 0) {
        *code = -2;
        return NULL;
    }
    PDDoc doc = pd_open(&g_pd, name, 0, code);
    /* Removed whether or not the open worked, so no test leaves files behind; on POSIX a file that
       is still open stays readable without its name. */
    remove(name);
    return doc;
}

/* Reads the first page's content; the raised code in *code. */
static PDEContent read_page(PDDoc doc, int32_t* code) {
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    CosObj pageDict = PD(PDPageGetCosObj)(page);
    /* The resources are passed separately from the page, and the gs operators find their names in
       them. */
    CosObj resources = COS(CosDictGet)(pageDict, atom("Resources"));
    /* Volatile, so that a raise that jumps out of the call cannot leave a stale value; content
       stays null when reading raises. */
    PDEContent volatile content = NULL;
    int32_t volatile raised = -1;
    CLIENT_TRY(CORE, raised, content = RD(PDEContentCreateFromCosObj)(&pageDict, &resources));
    *code = raised;
    /* Reached after a raise too, since the raise was caught above. */
    PD(PDPageRelease)(page);
    return content;
}

LISTS_CHECK(pde_read_gstate_painted) {
    int32_t code = -1;
    PDDoc doc = open_page(
        "q 2 0 0 2 10 20 cm 0 1 0 1 k 0.5 g 1 0 0 RG 3 w 1 J 1 j 4 M [4 2] 1 d /GS1 gs /GS2 gs "
        "0 0 10 10 re B Q 0 0 5 5 re f",
        &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDEContent content = read_page(doc, &code);
    CHECK(code == 0 && content != NULL, "reading raised 0x%x", (unsigned)code);
    /* Just the two painting operators, B and f, make elements; the state operators leave none. */
    CHECK(RD(PDEContentGetNumElems)(content) == 2, "%d elements", (int)RD(PDEContentGetNumElems)(content));
    PDEElement first = RD(PDEContentGetElem)(content, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)first) == kPDEPath, "first element is no path");
    PDEGraphicState gs;
    /* Cleared first so that a field the call did not fill shows up as zero. */
    memset(&gs, 0, sizeof gs);
    RD(PDEElementGetGState)(first, &gs, sizeof gs);
    /* Compared for equality, so a flag for something the operators never touched fails as well as
       a missing one. */
    const PDEGStateFlags want = PDE_GSTATE_FILL_SPACE | PDE_GSTATE_FILL_COLOR | PDE_GSTATE_STROKE_SPACE |
                                PDE_GSTATE_STROKE_COLOR | PDE_GSTATE_DASH | PDE_GSTATE_LINE_WIDTH |
                                PDE_GSTATE_MITER_LIMIT | PDE_GSTATE_LINE_CAP | PDE_GSTATE_LINE_JOIN |
                                PDE_GSTATE_EXTGSTATE;
    CHECK(gs.flags == want, "flags 0x%x", (unsigned)gs.flags);
    /* g changed only the first component of what k set. */
    CHECK(gs.fillColorSpec.value.color[0] == 0.5f && gs.fillColorSpec.value.color[1] == 1.0f &&
              gs.fillColorSpec.value.color[3] == 1.0f,
          "fill %g %g %g %g", gs.fillColorSpec.value.color[0], gs.fillColorSpec.value.color[1],
          gs.fillColorSpec.value.color[2], gs.fillColorSpec.value.color[3]);
    CHECK(RD(PDEColorSpaceGetFamily)(gs.fillColorSpec.space) == atom("DeviceGray"), "fill space");
    CHECK(RD(PDEColorSpaceGetFamily)(gs.strokeColorSpec.space) == atom("DeviceRGB"), "stroke space");
    /* Exact comparison works here because the values have exact binary forms. */
    CHECK(gs.lineWidth == 3.0f && gs.miterLimit == 4.0f && gs.lineCap == 1 && gs.lineJoin == 1, "line attributes");
    CHECK(gs.dashLen == 2 && gs.dash[0] == 4.0f && gs.dash[1] == 2.0f && gs.dashPhase == 1.0f, "dash");
    /* The second ExtGState keeps the first one's stroke alpha. */
    CHECK(gs.extGState != NULL, "no ExtGState");
    CHECK(RD(PDEExtGStateGetStrokeAlpha)(gs.extGState) == 0.5f, "CA of the first gs lost");
    CHECK(RD(PDEExtGStateGetFillAlpha)(gs.extGState) == 0.25f, "ca of the second gs missing");
    KEDoubleMatrix m;
    RD(PDEElementGetMatrix)(first, &m);
    /* The numbers of cm arrive unchanged: scale 2 and the shift 10, 20. */
    CHECK(m.a == 2 && m.d == 2 && m.h == 10 && m.v == 20, "matrix %g %g %g %g", m.a, m.d, m.h, m.v);
    /* After Q: the default state and the identity. */
    PDEElement second = RD(PDEContentGetElem)(content, 1);
    /* Wipes the first path's state. Zero flags and a null ExtGState would then pass even if
       nothing was filled in, so the line width of 1 is what shows that the call wrote the record. */
    memset(&gs, 0, sizeof gs);
    RD(PDEElementGetGState)(second, &gs, sizeof gs);
    CHECK(gs.flags == 0 && gs.lineWidth == 1.0f && gs.extGState == NULL, "state after Q: flags 0x%x",
          (unsigned)gs.flags);
    RD(PDEElementGetMatrix)(second, &m);
    CHECK(m.a == 1 && m.d == 1 && m.h == 0 && m.v == 0, "matrix after Q");
    /* The elements and the state read from them are not released one by one; they are used up to
       here, while the content is still held. */
    RD(PDEObjectRelease)((PDEObject)content);
    PD(PDDocClose)(doc);
    return 0;
}

LISTS_CHECK(pde_read_gstate_malformed) {
    /* The same mistake can have two codes: a missing ExtGState raises one when it is the first gs
       and another when GS1 is already in force. In the second case the first Q matches its q and
       the next has nothing to restore. 3000000000 is beyond a signed 32-bit integer. */
    static const struct {
        const char* ops;
        uint32_t code;
    } cases[] = {
        {"Q", 0x2007000B},
        {"q Q Q 0 0 1 1 re f", 0x2007000B},
        {"[0 0] 0 d", 0x20070012},
        {"[1 1 1 1 1 1 1 1 1 1 1 1] 0 d", 0x20070012},
        {"[2 -1] 0 d", 0x20070012},
        {"1 0 0 0 0 0 0 0 sc", 0x20070022},
        {"0.5 0.5 g", 0x20070022},
        {"/Nowhere cs", 0x20070037},
        {"/Missing gs", 0x2001000E},
        {"/GS1 gs /Missing gs", 0x40010017},
        {"3000000000 J", 0x4000000C},
        {"/x w", 0x20010010},
        {"1 2 3 4 5 cm", 0x40100004},
    };
    /* A fresh document for each case keeps one failure from affecting the next. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int32_t code = -1;
        PDDoc doc = open_page(cases[i].ops, &code);
        CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
        PDEContent content = read_page(doc, &code);
        /* Released before the check, so content that should not exist is not leaked; afterwards
           the pointer is just compared with null. */
        if (content) RD(PDEObjectRelease)((PDEObject)content);
        PD(PDDocClose)(doc);
        CHECK((uint32_t)code == cases[i].code && content == NULL, "\"%s\" raised 0x%x, expected 0x%x",
              cases[i].ops, (unsigned)code, (unsigned)cases[i].code);
    }
    return 0;
}
