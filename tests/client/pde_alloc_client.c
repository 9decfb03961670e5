#define _POSIX_C_SOURCE 200809L
/* Element lists and structural elements with every allocation refused in
   turn. The client's memory procedures count the calls of a run and refuse
   the Nth; for N = 1, 2, ... a run builds lists, groups, containers (one
   with an inline dictionary of a new document, whose copy makes another),
   places, markers and clips, copies and edits them, and releases them. A
   refused run must raise the out-of-memory code, and once the objects the
   client held and the document are released the client's count of live
   blocks and bytes must be back where it was. */
#include <stdlib.h>
#include <string.h>

#include "pde_refusal_util.h"
#include "pde_structure_checks.h"

static void operate(void) {
    g_doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(g_doc);
    CosObj dict = COS(CosNewDict)(cosDoc, 0, 1);
    COS(CosDictPut)(dict, atom("MCID"), COS(CosNewInteger)(cosDoc, 0, 1));
    PDEContent content = (PDEContent)hold((PDEObject)WR(PDEContentCreate)());
    PDEContainer container = (PDEContainer)hold((PDEObject)WR(PDEContainerCreate)(atom("Span"), &dict, 1));
    PDEContent inner = (PDEContent)hold((PDEObject)WR(PDEContentCreate)());
    WR(PDEContainerSetContent)(container, inner);
    for (int i = 0; i < 6; ++i)
        WR(PDEContentAddElem)(inner, i, (PDEElement)hold((PDEObject)WR(PDEPlaceCreate)(atom("p"), NULL, 0)));
    WR(PDEContentAddElem)(inner, 0, (PDEElement)hold((PDEObject)WR(PDEBeginGroupCreate)()));
    WR(PDEContentAddElem)(inner, 99, (PDEElement)hold((PDEObject)WR(PDEEndGroupCreate)()));
    PDEGroup group = (PDEGroup)hold((PDEObject)WR(PDEGroupCreate)());
    WR(PDEGroupSetContent)(group, inner);
    WR(PDEContentAddElem)(content, 0, (PDEElement)container);
    WR(PDEContentAddElem)(content, 0, (PDEElement)group);
    PDEClip clip = (PDEClip)hold((PDEObject)WR(PDEClipCreate)());
    WR(PDEClipAddElem)(clip, 0, (PDEElement)container);
    WR(PDEClipAddElem)(clip, 0, (PDEElement)group);
    PDEClip copy = (PDEClip)hold((PDEObject)WR(PDEClipCopy)(clip));
    WR(PDEClipRemoveElems)(copy, 0, 1);
    WR(PDEContentRemoveElem)(inner, 2);
    KEDoubleRect box;
    RD(PDEContentGetBBox)(content, &box);
    /* Colour spaces: a new one from a name, one over an indirect array,
       and DeviceN values. */
    hold((PDEObject)WR(PDEColorSpaceCreateFromName)(atom("Lab")));
    CosObj indexed = COS(CosNewArray)(cosDoc, 1, 4);
    COS(CosArrayPut)(indexed, 0, COS(CosNewName)(cosDoc, 0, atom("Indexed")));
    COS(CosArrayPut)(indexed, 1, COS(CosNewName)(cosDoc, 0, atom("DeviceRGB")));
    COS(CosArrayPut)(indexed, 2, COS(CosNewInteger)(cosDoc, 0, 0));
    COS(CosArrayPut)(indexed, 3, COS(CosNewString)(cosDoc, 0, "abc", 3));
    PDEColorSpace space = (PDEColorSpace)hold((PDEObject)WR(PDEColorSpaceCreateFromCosObj)(&indexed));
    uint8_t table[3];
    RD(PDEColorSpaceGetLookupTable)(space, table);
    const float values[3] = {0.1f, 0.2f, 0.3f};
    hold((PDEObject)WR(PDEDeviceNColorsCreate)(values, 3));
    /* Paths grown segment by segment and replaced whole, copied and boxed. */
    PDEPath path = (PDEPath)hold((PDEObject)WR(PDEPathCreate)());
    for (int i = 0; i < 40; ++i) WR(PDEPathAddSegment)(path, kPDECurveTo, 1, 2, 3, 4, 5, (float)i);
    RD(PDEElementGetBBox)((PDEElement)path, &box);
    const float rect[] = {kPDERect, 0, 0, 10, 10};
    WR(PDEPathSetData)(path, rect, sizeof rect);
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)path, 0));
    /* A shading with its space, copied; a pattern, masks and a group. */
    CosObj shading = COS(CosNewDict)(cosDoc, 1, 3);
    COS(CosDictPut)(shading, atom("ShadingType"), COS(CosNewInteger)(cosDoc, 0, 2));
    COS(CosDictPut)(shading, atom("ColorSpace"), indexed);
    PDEShading sh = (PDEShading)hold((PDEObject)WR(PDEShadingCreateFromCosObj)(&shading, NULL));
    RD(PDEElementGetBBox)((PDEElement)sh, &box);
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)sh, 0));
    hold((PDEObject)WR(PDEPatternCreateFromCosObj)(&shading));
    PDESoftMask mask = (PDESoftMask)hold((PDEObject)WR(PDESoftMaskCreate)(cosDoc, PDE_SOFT_MASK_ALPHA, NULL));
    WR(PDESoftMaskSetBackdropColor)(mask, values, 3);
    hold((PDEObject)WR(PDESoftMaskCreateNone)());
    PDEXGroup xgroup = (PDEXGroup)hold((PDEObject)WR(PDEXGroupCreate)(cosDoc, PDE_XGROUP_TRANSPARENCY));
    WR(PDEXGroupSetKnockout)(xgroup, 1);
    WR(PDEXGroupSetColorSpace)(xgroup, space);
}

int pde_structure_refused_allocations(char* why, size_t size) {
    return pde_refusals_check(why, size, operate, "content structures");
}
