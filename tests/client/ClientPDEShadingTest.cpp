/*
 * Runs six shading checks as the ClientPDEShading suite, including shadings met through patterns,
 * soft masks and groups, each as a separate test.
 */
#include "ClientCheck.h"
#include "pde_shading_checks.h"

CLIENT_CHECK(ClientPDEShading, Boxes, pde_shading_boxes)
CLIENT_CHECK(ClientPDEShading, ClipsAndCopies, pde_shading_clips_and_copies)
CLIENT_CHECK(ClientPDEShading, Refusals, pde_shading_refusals)
CLIENT_CHECK(ClientPDEShading, Patterns, pde_shading_patterns)
CLIENT_CHECK(ClientPDEShading, SoftMasks, pde_shading_soft_masks)
CLIENT_CHECK(ClientPDEShading, Groups, pde_shading_groups)
