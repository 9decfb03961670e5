#include "pd/PDLayer.h"

// The document layer keeps no per-thread state yet: its globals, handler
// registries and table servers arrive with the Cos and document layers.
void PDLayerInit(void*) {}

void PDLayerCloseAllDocs() {}

void PDLayerTerm() {}
