// Start-up and shut-down of the document layer for the calling thread, run
// by VornInit and VornTerm.
#pragma once

void PDLayerInit(void* arg);
void PDLayerCloseAllDocs();
void PDLayerTerm();
