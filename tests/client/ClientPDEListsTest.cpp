/*
 * Runs six checks of element lists as the ClientPDELists suite; three concern what a list must
 * turn down or guard against.
 */
#include "ClientCheck.h"
#include "pde_lists_checks.h"

CLIENT_CHECK(ClientPDELists, InsertRemove, pde_lists_insert_remove)
CLIENT_CHECK(ClientPDELists, WrongObjects, pde_lists_wrong_objects)
CLIENT_CHECK(ClientPDELists, SelfContainment, pde_lists_self_containment)
CLIENT_CHECK(ClientPDELists, BoxAndAttrs, pde_lists_box_and_attrs)
CLIENT_CHECK(ClientPDELists, Permission, pde_lists_permission)
CLIENT_CHECK(ClientPDELists, ReadFromCos, pde_lists_read_from_cos)
