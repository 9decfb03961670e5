// The "PDModel" table: its process-wide server and its two variants (the
// main table and a second one with the same entries), built on the first
// request and recorded per thread.
#pragma once

#include <cstdint>

#include "include/KEHFT.h"

// Creates the server on the process's first initialisation; later threads
// record the existing one.
void PDModelHFTCreate();
// Destroys the server on the process's last termination; clears the
// thread's records in every case.
void PDModelHFTDestroy();

#include "include/PDModel.h"

// The save entries as the calling thread's table holds them now (a client
// may have replaced them); null when the thread has not asked for the
// table.
PDModelPDDocSaveProc PDModelCurrentSave();
PDModelPDDocSaveWithParamsProc PDModelCurrentSaveWithParams();
