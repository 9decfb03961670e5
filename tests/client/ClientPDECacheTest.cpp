/*
 * Runs ten checks of the page content cache as separate tests, so that a failure names the
 * behaviour that broke. Each entry ties a test name to its function; a new check needs an entry
 * here to join the suite.
 */
#include "ClientCheck.h"
#include "pde_cache_checks.h"

CLIENT_CHECK(ClientPDECache, AcquireShared, pde_cache_acquire_shared)
CLIENT_CHECK(ClientPDECache, CapacityAndReplacement, pde_cache_capacity_and_replacement)
CLIENT_CHECK(ClientPDECache, FiltersAndFlags, pde_cache_filters_and_flags)
CLIENT_CHECK(ClientPDECache, WriteBack, pde_cache_write_back)
CLIENT_CHECK(ClientPDECache, ChangeProcs, pde_cache_change_procs)
CLIENT_CHECK(ClientPDECache, UnsupportedContent, pde_cache_unsupported_content)
CLIENT_CHECK(ClientPDECache, PermissionRefused, pde_cache_permission_refused)
CLIENT_CHECK(ClientPDECache, PurgeKeepsHeld, pde_cache_purge_keeps_held)
CLIENT_CHECK(ClientPDECache, PropertyLists, pde_cache_property_lists)
CLIENT_CHECK(ClientPDECache, CrossDocument, pde_cache_cross_document)
