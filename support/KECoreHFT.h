// The "Core" table's server.
#pragma once

#include "include/KEHFT.h"

void KECoreHFTServerCreate();
// At the process's last termination: destroys the server (and its table).
void KECoreHFTServerDestroy();
// At another thread's last termination: the thread forgets the server.
void KECoreHFTServerForget() noexcept;
KEHFT KECoreHFTGet(KEHFTServer* server, uint32_t version, void* clientData);
void KECoreHFTDestroy(KEHFTServer* server, void* clientData);
