/*
 * Runs the single text-run reading check as the ClientPDETextRead suite.
 */
#include "ClientCheck.h"
#include "pde_text_read_checks.h"

CLIENT_CHECK(ClientPDETextRead, Runs, pde_text_read_runs)
