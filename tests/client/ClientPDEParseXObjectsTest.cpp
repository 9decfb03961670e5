/*
 * Runs the inline image parsing checks, accepted images apart from refused ones.
 */
#include "ClientCheck.h"
#include "pde_parse_xobjects_checks.h"

CLIENT_CHECK(ClientPDEParseXObjects, InlineImages, pde_parse_xobjects_inline_images)
CLIENT_CHECK(ClientPDEParseXObjects, InlineRefusals, pde_parse_xobjects_inline_refusals)
