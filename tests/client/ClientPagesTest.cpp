/*
 * Runs five page checks as the ClientPages suite, from lookup and geometry to release, record
 * reuse and broken trees.
 */
#include "ClientCheck.h"
#include "pages_checks.h"

CLIENT_CHECK(ClientPages, CountAndLookup, pages_count_and_lookup)
CLIENT_CHECK(ClientPages, BoxesAndRotation, pages_boxes_and_rotation)
CLIENT_CHECK(ClientPages, ReleaseCounts, pages_release_counts)
CLIENT_CHECK(ClientPages, RecordsAreReused, pages_records_are_reused)
CLIENT_CHECK(ClientPages, BrokenTrees, pages_broken_trees)
