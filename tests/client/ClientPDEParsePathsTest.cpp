/*
 * Runs the path-parsing checks, accepted elements apart from refused input.
 */
#include "ClientCheck.h"
#include "pde_parse_paths_checks.h"

CLIENT_CHECK(ClientPDEParsePaths, Elements, pde_parse_paths_elements)
CLIENT_CHECK(ClientPDEParsePaths, Refusals, pde_parse_paths_refusals)
