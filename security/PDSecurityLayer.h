// Start-up and teardown of document security on the calling thread: the
// security-handler registry with the Standard handler, the "Crypt" stream
// filter, the Cos layer's crypt-data procedures, and the hooks through
// which the document layer reaches this folder. Called by the support
// lifecycle right after the document layer starts and before it ends.
#pragma once

void PDSecurityLayerInit();
void PDSecurityLayerTerm() noexcept;
