/*
 * Runs six structure checks as the ClientPDEStructure suite, among them one for changes made
 * during a walk and one for refused allocations.
 */
#include "ClientCheck.h"
#include "pde_structure_checks.h"

CLIENT_CHECK(ClientPDEStructure, Elements, pde_structure_elements)
CLIENT_CHECK(ClientPDEStructure, Clips, pde_structure_clips)
CLIENT_CHECK(ClientPDEStructure, CopyMarkers, pde_structure_copy_markers)
CLIENT_CHECK(ClientPDEStructure, Dictionaries, pde_structure_dictionaries)
CLIENT_CHECK(ClientPDEStructure, WalkChanges, pde_structure_walk_changes)
CLIENT_CHECK(ClientPDEStructure, RefusedAllocations, pde_structure_refused_allocations)
