/*
 * Runs the C checks of collections as separate tests, each of which passes when its function
 * returns 0.
 */
#include "ClientCheck.h"
#include "collection_checks.h"

CLIENT_CHECK(ClientCollection, Handles, collection_handles)
CLIENT_CHECK(ClientCollection, Membership, collection_membership)
CLIENT_CHECK(ClientCollection, Refusals, collection_refusals)
CLIENT_CHECK(ClientCollection, Enumeration, collection_enumeration)
CLIENT_CHECK(ClientCollection, ClosedDocument, collection_closed_document)
