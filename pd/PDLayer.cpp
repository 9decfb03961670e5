#include "pd/PDLayer.h"

#include "cos/CosGlobals.h"
#include "pd/PDDoc.h"
#include "pd/PDFileSpec.h"
#include "pd/PDGlobals.h"
#include "pd/PDModelHFT.h"
#include "support/KEClock.h"
#include "support/KEThreadContext.h"
#include "text/KEExtraHFT.h"

// The document layer's per-thread start-up: its record, the Cos layer's
// globals and table server, the PDModel server and the KEExtra server. A
// second start-up on the same thread keeps the record (and the documents
// it lists).
void PDLayerInit(void* clientData) {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread) return;
    if (!thread->pd.global) thread->pd.global = new _t_pdglobal;
    _t_pdglobal* global = thread->pd.global;
    global->clientData = clientData;
    global->startTime = static_cast<int32_t>(KEGetSecondsSinceEpoch());
    global->clearedWord = 0;
    CosGlobalsInit(nullptr, nullptr);
    PDFileSpecHandlersInit();
    PDModelHFTCreate();
    KEExtraHFTCreate();
}

// Force-closes every document still open on the thread, oldest first.
void PDLayerCloseAllDocs() {
    _t_pdglobal* global = PDGlobalGet();
    if (!global) return;
    while (!global->openDocs.empty()) {
        _t_PDDoc* doc = global->openDocs.front();
        PDDocForceClose(doc);
        // A record whose destruction could not take it off the list must
        // not stop the others from closing.
        if (!global->openDocs.empty() && global->openDocs.front() == doc)
            global->openDocs.erase(global->openDocs.begin());
    }
}

void PDLayerTerm() {
    KEThreadGlobals* thread = KEThreadGetGlobals();
    if (!thread || !thread->pd.global) {
        CosGlobalsTerm();
        return;
    }
    PDModelHFTDestroy();
    PDFileSpecHandlersTerm();
    CosGlobalsTerm();
    delete thread->pd.global;
    thread->pd.global = nullptr;
}
