// Start-up and tear-down of the Cos layer for the calling thread, run from
// the document layer's.
#include "cos/CosFilterChain.h"
#include "cos/CosGlobals.h"
#include "cos/CosHFT.h"
#include "cos/CosJBIG2GlobalsCache.h"
#include "cos/CosSpill.h"
#include "support/KEExceptions.h"
#include "support/KEThreadContext.h"

void CosGlobalsInit(CosExternalFileResolver resolver, CosExternalFileCheck check) {
    if (check && !resolver) KERaiseFatal(KE_ERR_GENERAL);
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread) KERaiseFatal(KE_ERR_GENERAL);
    if (!thread->cos.globals) {
        auto* globals = new CosGlobals;
        globals->externalResolver = resolver;
        globals->externalCheck = check;
        thread->cos.globals = globals;
        CosSpillInstall();
    }
    CosHFTServerInit();
    CosFilterEntriesRegister();
}

void CosGlobalsTerm() {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread) return;
    CosFilterEntriesUnregister();
    // The documents still open go with the record; the pointer stays until
    // then, since their storage reports to it while they are deleted.
    delete thread->cos.globals;
    thread->cos.globals = nullptr;
    // The documents dropped their decoded JBIG2 globals as they went; what
    // a filter still open holds goes when the filter closes.
    CosJBIG2GlobalsCacheDropAll();
    CosHFTServerTerm();
}
