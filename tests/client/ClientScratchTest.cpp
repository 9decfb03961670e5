/*
 * Runs the single scratch-file check as the ClientScratch suite.
 */
#include "ClientCheck.h"
#include "scratch_checks.h"

CLIENT_CHECK(ClientScratch, NothingLeftAfterKill, client_scratch_nothing_left_after_kill)
