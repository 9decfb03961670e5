#include "pd/PDLayer.h"

#include "cos/CosGlobals.h"
#include "text/KEExtraHFT.h"

// The document layer's per-thread state: the Cos layer's globals and its
// table server come first; handler registries and the document model's
// own servers arrive with those layers. Its start-up also makes the
// KEExtra server.
void PDLayerInit(void*) {
    CosGlobalsInit(nullptr, nullptr);
    KEExtraHFTCreate();
}

void PDLayerCloseAllDocs() {}

void PDLayerTerm() { CosGlobalsTerm(); }
