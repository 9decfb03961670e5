#define _POSIX_C_SOURCE 200809L
/* Images with every allocation refused in turn: a run makes images from
   attributes (in memory and written into a document, from bytes and from a
   stream), reads their data, copies one and wraps an XObject. A refused run
   must raise the out-of-memory code, and once the client's objects and the
   document are released the client's count of live blocks and bytes must be
   back where it was. */
#include <stdlib.h>
#include <string.h>

#include "pde_image_checks.h"
#include "pde_refusal_util.h"

static void operate(void) {
    g_doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(g_doc);
    PDEColorSpace rgb = (PDEColorSpace)hold((PDEObject)WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB")));
    unsigned char data[90];
    memset(data, 9, sizeof data);
    PDEImageAttrs attrs;
    memset(&attrs, 0, sizeof attrs);
    attrs.width = 10;
    attrs.height = 3;
    attrs.bitsPerComponent = 8;
    PDEImage a = (PDEImage)hold(
        (PDEObject)WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, NULL, data, sizeof data));
    unsigned char out[90];
    RD(PDEImageGetData)(a, 0, out);
    hold((PDEObject)WR(PDEElementCopy)((PDEElement)a, 0));
    attrs.flags = PDE_IMAGE_EXTERNAL;
    PDEImage b = (PDEImage)hold((PDEObject)WR(PDEImageCreateInDoc)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL,
                                                                     NULL, data, sizeof data, cosDoc));
    RD(PDEImageGetData)(b, 0, out);
    CosObj stream;
    RD(PDEImageGetCosObj)(b, &stream);
    hold((PDEObject)WR(PDEImageCreateFromCosObj)(&stream, NULL, NULL, NULL));
    KEStm source = TS_CALL(g_pd.tams, KEStmNewMemoryReader)(data, sizeof data);
    int32_t code = 0;
    PDEImage volatile c = NULL;
    CLIENT_TRY(CORE, code, c = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, source, NULL, 0));
    TS_CALL(g_pd.tams, KEStmClose)(source);
    if (code) CORE_CALL(CORE, KEExceptionRaise)(code);
    hold((PDEObject)c);
    RD(PDEImageGetData)(c, 0, out);
}

int pde_image_refused_allocations(char* why, size_t size) {
    return pde_refusals_check(why, size, operate, "images");
}
