/*
 * Runs three ClientExtra checks and one more for ClientTamsSupport, a suite shared with
 * ClientTablesTest.cpp.
 */
#include "ClientCheck.h"

#include "text_checks.h"


CLIENT_CHECK(ClientExtra, Table, client_extra_table)
CLIENT_CHECK(ClientExtra, TextRoundTrips, client_text_round_trips)
CLIENT_CHECK(ClientExtra, TextOperations, client_text_operations)
CLIENT_CHECK(ClientTamsSupport, RegisteredMessages, client_registered_messages)
