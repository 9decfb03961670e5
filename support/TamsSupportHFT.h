// The "TamsSupport" table's server.
#pragma once

#include "include/KEHFT.h"

void TamsSupportHFTServerCreate();
// From the support layer's shut-down: destroys the server at the process's
// last termination; the thread forgets it in any case.
void TamsSupportHFTServerTerm();
KEHFT TamsSupportHFTGet(KEHFTServer* server, uint32_t version, void* clientData);
void TamsSupportHFTDestroy(KEHFTServer* server, void* clientData);
