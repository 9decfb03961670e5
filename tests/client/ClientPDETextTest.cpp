/*
 * Runs nine text element checks as the ClientPDEText suite. Refusals take three tests: general
 * ones, refused allocations, and a refused text change that has to leave the old bytes in place.
 */
#include "ClientCheck.h"
#include "pde_text_checks.h"

CLIENT_CHECK(ClientPDEText, Addressing, pde_text_addressing)
CLIENT_CHECK(ClientPDEText, Edits, pde_text_edits)
CLIENT_CHECK(ClientPDEText, Geometry, pde_text_geometry)
CLIENT_CHECK(ClientPDEText, RunStates, pde_text_run_states)
CLIENT_CHECK(ClientPDEText, RunBytes, pde_text_run_bytes)
CLIENT_CHECK(ClientPDEText, Fonts, pde_text_fonts)
CLIENT_CHECK(ClientPDEText, Refusals, pde_text_refusals)
CLIENT_CHECK(ClientPDEText, RefusedAllocations, pde_text_refused_allocations)
CLIENT_CHECK(ClientPDEText, RefusedSetTextKeepsBytes, pde_text_refused_set_text_keeps_bytes)
