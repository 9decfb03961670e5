/*
 * Runs two checks of the graphics state read from content, sound and malformed.
 */
#include "ClientCheck.h"
#include "pde_read_gstate_checks.h"

CLIENT_CHECK(ClientPDEReadGState, PaintedPathsCarryTheState, pde_read_gstate_painted)
CLIENT_CHECK(ClientPDEReadGState, MalformedOperatorsRaise, pde_read_gstate_malformed)
