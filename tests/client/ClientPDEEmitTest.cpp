/*
 * Runs the emit checks for an empty case and a refused one.
 */
#include "ClientCheck.h"
#include "pde_emit_checks.h"

CLIENT_CHECK(ClientPDEEmit, Empty, pde_emit_empty)
CLIENT_CHECK(ClientPDEEmit, Refused, pde_emit_refused)
