/*
 * Sets up and tears down the calling thread's state for page content and ties it to the creation,
 * release and saving of documents. Start-up registers the hooks last, once the function table,
 * globals and colour-space cache have been set up. Shut-down destroys the function table last, and
 * catches errors step by step so that one failure does not skip the rest.
 */
#include "pde/PDELayer.h"

#include "pd/PDContentHooks.h"
#include "pd/PDDoc.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGraphicState.h"
#include "pde/PDEGlobals.h"
#include "pde/PDFEditHFT.h"
#include "pde/PagePDEContent.h"
#include "support/KEExceptions.h"
#include "support/KEThreadContext.h"
#include "support/KEThreadKeys.h"

namespace {

void Created(_t_PDDoc* doc) { PDEDocCreateHook(doc); }
// The hook is noexcept, so an error that got out would end the process; it is dropped here.
void Released(_t_PDDoc* doc) noexcept { KECatchRaise([&] { PDEDocReleaseHook(doc); }); }
void Saved(_t_PDDoc* doc, uint32_t flags) { PDEDocDidSaveHook(doc, flags); }

const PDContentHooks kHooks = {Created, Released, Saved};

}  // namespace

void PDELayerInit() {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread) return;
    PDFEditHFTCreate();
    PagePDEContentInit();
    // Globals that already exist are kept, so a repeated start-up does not lose them.
    if (!thread->pde.globals) thread->pde.globals = new PDEGlobals;
    PDEColorSpaceCacheInit();
    PDSetContentHooks(&kHooks);
}

void PDELayerTerm() noexcept {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread) return;
    KECatchRaise([] { PagePDEContentTerm(); });
    PDEColorSpaceCacheTerm();
    PDEGraphicStateTerm();
    if (PDEGlobals* globals = thread->pde.globals) {
        KECatchRaise([&] { delete globals; });
        thread->pde.globals = nullptr;
    }
    KECatchRaise([] { PDFEditHFTDestroy(); });
}
