// Progress reports of the document layer's own long edits (page insertion
// and deletion) to a client's progress procedures. Each helper calls the
// procedure only when the record is given, declares a size that reaches
// the procedure, and the procedure is set; a null record reports nothing.
#pragma once

#include <cstdint>

#include "include/KEProgress.h"

void PDProgressBegin(const KEProgressMonitorProcs* monitor, void* clientData);
void PDProgressEnd(const KEProgressMonitorProcs* monitor, void* clientData);
void PDProgressSetDuration(const KEProgressMonitorProcs* monitor, void* clientData, int32_t duration);
void PDProgressSetValue(const KEProgressMonitorProcs* monitor, void* clientData, int32_t value);
