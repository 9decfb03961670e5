/*
 * Runs eight form checks as the ClientPDEForm suite, from plain attributes and content to groups,
 * soft masks and refused allocations, each reported under its own test name.
 */
#include "ClientCheck.h"
#include "pde_form_checks.h"

CLIENT_CHECK(ClientPDEForm, BoxAndFlags, pde_form_box_and_flags)
CLIENT_CHECK(ClientPDEForm, Resources, pde_form_resources)
CLIENT_CHECK(ClientPDEForm, Content, pde_form_content)
CLIENT_CHECK(ClientPDEForm, Groups, pde_form_groups)
CLIENT_CHECK(ClientPDEForm, Duplicate, pde_form_duplicate)
CLIENT_CHECK(ClientPDEForm, SoftMasks, pde_form_soft_masks)
CLIENT_CHECK(ClientPDEForm, OtherXObjects, pde_form_other_xobjects)
CLIENT_CHECK(ClientPDEForm, RefusedAllocations, pde_form_refused_allocations)
