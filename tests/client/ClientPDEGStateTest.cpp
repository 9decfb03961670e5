/*
 * Runs graphics state checks as one suite, though the functions come in two families: pde_gstate_
 * for the state itself and pde_extgstate_ for ExtGState objects.
 */
#include "ClientCheck.h"
#include "pde_gstate_checks.h"

CLIENT_CHECK(ClientPDEGState, Records, pde_gstate_records)
CLIENT_CHECK(ClientPDEGState, Sharing, pde_gstate_sharing)
CLIENT_CHECK(ClientPDEGState, CopiesAndClips, pde_gstate_copies_and_clips)
CLIENT_CHECK(ClientPDEGState, ExtGStateParameters, pde_extgstate_parameters)
CLIENT_CHECK(ClientPDEGState, ExtGStateSoftMasks, pde_extgstate_soft_masks)
CLIENT_CHECK(ClientPDEGState, RefusedAllocations, pde_gstate_refused_allocations)
