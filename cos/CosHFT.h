// The "Cos" table: its process-wide server and table, built on the first
// request, and the thread's records of them.
#pragma once

#include <cstdint>

#include "include/KEHFT.h"

// Creates the server on the process's first initialisation; later threads
// record the existing one.
void CosHFTServerInit();
// Destroys the server (and with it the table) on the process's last
// termination; clears the thread's records in every case.
void CosHFTServerTerm();
KEHFT CosHFTGetter(KEHFTServer* server, uint32_t version, void* clientData);
void CosHFTDestroyer(KEHFTServer* server, void* clientData);
