/*
 * Runs four path element checks, with boxes as built apart from boxes after changes.
 */
#include "ClientCheck.h"
#include "pde_paths_checks.h"

CLIENT_CHECK(ClientPDEPaths, Boxes, pde_paths_boxes)
CLIENT_CHECK(ClientPDEPaths, BoxChanges, pde_paths_box_changes)
CLIENT_CHECK(ClientPDEPaths, Data, pde_paths_data)
CLIENT_CHECK(ClientPDEPaths, Refusals, pde_paths_refusals)
