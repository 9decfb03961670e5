/*
 * Runs nine page editing checks as the ClientPageEdit suite. Most concern insertion, where
 * cancelling and failing are tested apart, since each ends the work midway by a different route;
 * deletion has two tests.
 */
#include "ClientCheck.h"
#include "page_edit_checks.h"

CLIENT_CHECK(ClientPageEdit, DeleteRanges, page_edit_delete_ranges)
CLIENT_CHECK(ClientPageEdit, DeleteHeldPage, page_edit_delete_held_page)
CLIENT_CHECK(ClientPageEdit, InsertOrder, page_edit_insert_order)
CLIENT_CHECK(ClientPageEdit, InsertGeometry, page_edit_insert_geometry)
CLIENT_CHECK(ClientPageEdit, InsertSharesAndCuts, page_edit_insert_shares_and_cuts)
CLIENT_CHECK(ClientPageEdit, InsertCancel, page_edit_insert_cancel)
CLIENT_CHECK(ClientPageEdit, InsertFailureUndone, page_edit_insert_failure_undone)
CLIENT_CHECK(ClientPageEdit, HostileSources, page_edit_hostile_sources)
CLIENT_CHECK(ClientPageEdit, SourceState, page_edit_source_state)
