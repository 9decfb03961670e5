#define _POSIX_C_SOURCE 200809L
/* Form elements under refused allocations: making a form over an XObject
   without resources of its own (the given ones are copied into it) and
   parsing its marked content raise the out-of-memory code and leak
   nothing, whichever allocation is refused. */
#include <stdio.h>

#include "pde_form_checks.h"
#include "pde_refusal_util.h"

static const char kMarked[] = "/Tag /P0 BDC\n/Mark MP\nEMC\n";

static void operate(void) {
    g_doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(g_doc);
    CosObj dict = COS(CosNewDict)(cosDoc, 0, 4);
    COS(CosDictPut)(dict, atom("Subtype"), COS(CosNewName)(cosDoc, 0, atom("Form")));
    CosObj bbox = COS(CosNewArray)(cosDoc, 0, 4);
    for (int i = 0; i < 4; ++i) COS(CosArrayPut)(bbox, i, COS(CosNewInteger)(cosDoc, 0, i * 10));
    COS(CosDictPut)(dict, atom("BBox"), bbox);
    KEStm source = TS_CALL(g_pd.tams, KEStmNewMemoryReader)(kMarked, (int32_t)(sizeof kMarked - 1));
    /* The source is the client's: closed whether the stream was made or
       not, and the refusal passed on. */
    CosObj volatile xobject = COS(CosNewNull)();
    int32_t code = 0;
    CLIENT_TRY(CORE, code, xobject = COS(CosNewStream64)(cosDoc, 1, source, 0, 0, dict, COS(CosNewNull)(), -1, 0));
    TS_CALL(g_pd.tams, KEStmClose)(source);
    if (code) CORE_CALL(CORE, KEExceptionRaise)(code);
    const CosObj made = xobject;
    CosObj props = COS(CosNewDict)(cosDoc, 0, 1);
    CosObj p0 = COS(CosNewDict)(cosDoc, 0, 1);
    COS(CosDictPut)(p0, atom("K"), COS(CosNewInteger)(cosDoc, 0, 1));
    COS(CosDictPut)(props, atom("P0"), p0);
    CosObj resources = COS(CosNewDict)(cosDoc, 0, 1);
    COS(CosDictPut)(resources, atom("Properties"), props);
    PDEForm form = (PDEForm)hold((PDEObject)WR(PDEFormCreateFromCosObj)(&made, &resources, NULL));
    hold((PDEObject)WR(PDEFormAcquireContent)(form));
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)form, 0));
}

int pde_form_refused_allocations(char* why, size_t size) {
    return pde_refusals_check(why, size, operate, "form elements");
}
