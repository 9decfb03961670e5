// The "Core" table's server.
#pragma once

#include "include/KEHFT.h"

void KECoreHFTServerCreate();
// At a thread's last termination: the thread forgets the server, and the
// process's last termination destroys it with its table.
void KECoreHFTServerTerm();
KEHFT KECoreHFTGet(KEHFTServer* server, uint32_t version, void* clientData);
void KECoreHFTDestroy(KEHFTServer* server, void* clientData);
