/*
 * Runs the single multi-thread document check as the ClientThreads suite.
 */
#include "ClientCheck.h"
#include "threads_checks.h"

CLIENT_CHECK(ClientThreads, FourThreadsLoadTheirOwnDocuments, client_threads_load_own_documents)
