/*
 * Runs seven document property checks as the ClientProps suite; reading and writing the page mode
 * are separate tests, so a failure shows which direction broke.
 */
#include "ClientCheck.h"
#include "props_checks.h"

CLIENT_CHECK(ClientProps, FlagsAndVersion, pd_props_flags_and_version)
CLIENT_CHECK(ClientProps, PageModeReads, pd_props_page_mode_reads)
CLIENT_CHECK(ClientProps, PageModeWrites, pd_props_page_mode_writes)
CLIENT_CHECK(ClientProps, FileIdentifiers, pd_props_file_identifiers)
CLIENT_CHECK(ClientProps, InfoStrings, pd_props_info_strings)
CLIENT_CHECK(ClientProps, CreationDateRepair, pd_props_creation_date_repair)
CLIENT_CHECK(ClientProps, Refusals, pd_props_refusals)
