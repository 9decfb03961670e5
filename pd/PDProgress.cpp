/*
 * Forwards the begin, end, duration and value reports of a long edit to a client's progress
 * procedures, one call per helper. No state is kept here, so pairing begin with end and passing
 * the same clientData throughout is left to the caller.
 */
#include "pd/PDProgress.h"

#include "support/KEProgressMonitor.h"

void PDProgressBegin(const KEProgressMonitorProcs* monitor, void* clientData) {
    if (auto begin = KE_CLIENT_PROC(monitor, KEProgressMonitorProcs, beginOperation)) begin(clientData);
}

void PDProgressEnd(const KEProgressMonitorProcs* monitor, void* clientData) {
    if (auto end = KE_CLIENT_PROC(monitor, KEProgressMonitorProcs, endOperation)) end(clientData);
}

void PDProgressSetDuration(const KEProgressMonitorProcs* monitor, void* clientData, int32_t duration) {
    if (auto set = KE_CLIENT_PROC(monitor, KEProgressMonitorProcs, setDuration)) set(duration, clientData);
}

void PDProgressSetValue(const KEProgressMonitorProcs* monitor, void* clientData, int32_t value) {
    if (auto set = KE_CLIENT_PROC(monitor, KEProgressMonitorProcs, setCurrValue)) set(value, clientData);
}
