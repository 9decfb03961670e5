#define _POSIX_C_SOURCE 200809L
/* Graphics states and ExtGStates with every allocation refused in turn: a
   run sets states on paths (one whose ExtGState's line width is folded into
   a reduced copy), copies them, edits an ExtGState's parameters and soft
   mask, and releases everything. A refused run must raise the out-of-memory
   code, and once the client's objects and the document are released the
   client's count of live blocks and bytes must be back where it was. */
#include <stdlib.h>
#include <string.h>

#include "pde_refusal_util.h"
#include "pde_gstate_checks.h"

static void operate(void) {
    g_doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(g_doc);
    CosObj dict = COS(CosNewDict)(cosDoc, 1, 2);
    COS(CosDictPut)(dict, atom("LW"), COS(CosNewInteger)(cosDoc, 0, 2));
    COS(CosDictPut)(dict, atom("CA"), COS(CosNewFloat)(cosDoc, 0, 0.5f));
    PDEExtGState ext = (PDEExtGState)hold((PDEObject)WR(PDEExtGStateCreateFromCosObj)(&dict));
    PDEGraphicState state;
    RD(PDEGraphicStateInitDefault)(&state, sizeof state);
    hold((PDEObject)state.fillColorSpec.space);
    hold((PDEObject)state.strokeColorSpec.space);
    PDEPath a = (PDEPath)hold((PDEObject)WR(PDEPathCreate)());
    PDEPath b = (PDEPath)hold((PDEObject)WR(PDEPathCreate)());
    state.lineWidth = 4;
    WR(PDEElementSetGState)((PDEElement)a, &state, sizeof state);
    state.extGState = ext;
    WR(PDEElementSetGState)((PDEElement)b, &state, sizeof state);
    WR(PDEElementSetGState)((PDEElement)a, &state, sizeof state);
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)b, 0));
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)b, 1));
    PDEExtGState fresh = (PDEExtGState)hold((PDEObject)WR(PDEExtGStateCreateNew)(cosDoc));
    WR(PDEExtGStateSetFillAlpha)(fresh, 0.5f);
    WR(PDEExtGStateSetBlendMode)(fresh, atom("Multiply"));
    PDESoftMask none = (PDESoftMask)hold((PDEObject)WR(PDESoftMaskCreateNone)());
    WR(PDEExtGStateSetSoftMask)(fresh, none);
    hold((PDEObject)RD(PDEExtGStateAcquireSoftMask)(fresh));
}

int pde_gstate_refused_allocations(char* why, size_t size) {
    return pde_refusals_check(why, size, operate, "graphics states");
}
