/*
 * Runs the resource checks, one for counts and one for refusals.
 */
#include "ClientCheck.h"
#include "pde_resources_checks.h"

CLIENT_CHECK(ClientPDEResources, Counts, pde_resources_counts)
CLIENT_CHECK(ClientPDEResources, Refused, pde_resources_refused)
