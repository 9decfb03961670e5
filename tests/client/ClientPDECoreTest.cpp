/*
 * Runs four checks of what PDE objects share: tables, tags, references and records.
 */
#include "ClientCheck.h"
#include "pde_core_checks.h"

CLIENT_CHECK(ClientPDECore, TablesByVersion, pde_core_tables_by_version)
CLIENT_CHECK(ClientPDECore, TagsAndReferences, pde_core_tags_and_references)
CLIENT_CHECK(ClientPDECore, DumpLines, pde_core_dump_lines)
CLIENT_CHECK(ClientPDECore, RecordLayout, pde_core_record_layout)
