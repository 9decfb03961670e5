/*
 * Runs eight image checks as the ClientPDEImage suite, covering images in memory and saved ones,
 * with the refused requests and refused allocations kept as two separate tests.
 */
#include "ClientCheck.h"
#include "pde_image_checks.h"

CLIENT_CHECK(ClientPDEImage, SizesAndDecode, pde_image_sizes_and_decode)
CLIENT_CHECK(ClientPDEImage, ColorSpaces, pde_image_color_spaces)
CLIENT_CHECK(ClientPDEImage, InMemory, pde_image_in_memory)
CLIENT_CHECK(ClientPDEImage, XObjectsSaved, pde_image_xobjects_saved)
CLIENT_CHECK(ClientPDEImage, RampRenders, pde_image_ramp_renders)
CLIENT_CHECK(ClientPDEImage, MasksMatteAndData, pde_image_masks_matte_and_data)
CLIENT_CHECK(ClientPDEImage, Refusals, pde_image_refusals)
CLIENT_CHECK(ClientPDEImage, RefusedAllocations, pde_image_refused_allocations)
