#include "pd/PDLayer.h"

#include "text/KEExtraHFT.h"

// The document layer's per-thread state (Cos globals, handler registries,
// its own table servers) arrives with the Cos and document layers; its
// start-up already makes the KEExtra server.
void PDLayerInit(void*) { KEExtraHFTCreate(); }

void PDLayerCloseAllDocs() {}

void PDLayerTerm() {}
