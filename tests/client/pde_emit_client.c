#define _POSIX_C_SOURCE 200809L
/* A content written back through "PDFEditWrite": an empty content gives an
   empty indirect stream and a Resources dictionary without ProcSet; what is
   no content, and missing outputs, are refused with their codes in the
   client's handler frame, the outputs left as null objects. */
#include <stdio.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_emit_checks.h"

LISTS_CHECK(pde_emit_empty) {
    CosDoc doc = COS(CosDocCreate)(0);
    PDEContent content = WR(PDEContentCreate)();
    CosObj stream, resources;
    CosObj* volatile outStream = &stream;
    CosObj* volatile outResources = &resources;
    int32_t code = -1;
    CLIENT_TRY(CORE, code,
               WR(PDEContentEmitStream)(content, 0, NULL, 0, doc, NULL, outStream, outResources));
    CHECK(code == 0, "writing raised 0x%x", (unsigned)code);
    CHECK(COS(CosObjGetType)(stream) == kCosStream && COS(CosObjIsIndirect)(stream), "no indirect stream");
    CHECK(COS(CosStreamLength)(stream) == 0, "stream of %d bytes", (int)COS(CosStreamLength)(stream));
    CHECK(COS(CosObjGetType)(resources) == kCosDict && !COS(CosObjIsIndirect)(resources), "no direct Resources");
    CHECK(!COS(CosDictKnown)(resources, atom("ProcSet")), "ProcSet written for nothing");
    /* A page gets a plain stream dictionary. */
    CosObj dict = COS(CosStreamDict)(stream);
    CHECK(!COS(CosDictKnown)(dict, atom("Subtype")) && !COS(CosDictKnown)(dict, atom("BBox")),
          "a page's stream got form keys");
    RD(PDEObjectRelease)((PDEObject)content);
    COS(CosDocClose)(doc);
    return 0;
}

LISTS_CHECK(pde_emit_refused) {
    CosDoc doc = COS(CosDocCreate)(0);
    PDEContent content = WR(PDEContentCreate)();
    PDEPlace place = WR(PDEPlaceCreate)(atom("Span"), NULL, 0);
    CosObj stream, resources;
    int32_t code = -1;
    static const struct {
        int which; /* 0 null content, 1 a place, 2 null stream, 3 null Resources */
        int32_t code;
    } cases[] = {{0, 0x40100002}, {1, 0x40100002}, {2, 0x40000003}, {3, 0x40000003}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        PDEContent volatile subject = cases[i].which == 0   ? NULL
                                      : cases[i].which == 1 ? (PDEContent)place
                                                            : content;
        CosObj* volatile outStream = cases[i].which == 2 ? NULL : &stream;
        CosObj* volatile outResources = cases[i].which == 3 ? NULL : &resources;
        code = -1;
        CLIENT_TRY(CORE, code,
                   WR(PDEContentEmitStream)(subject, 0, NULL, 0, doc, NULL, outStream, outResources));
        CHECK(code == cases[i].code, "case %d raised 0x%x", cases[i].which, (unsigned)code);
    }
    RD(PDEObjectRelease)((PDEObject)place);
    RD(PDEObjectRelease)((PDEObject)content);
    COS(CosDocClose)(doc);
    return 0;
}
