/*
 * Runs nine checks from one header under three suite names: ClientStreams for readers and writers,
 * ClientUUID for identifiers and ClientPlatform for a single test. A test filter on ClientStreams
 * alone therefore leaves four of them out.
 */
#include "ClientCheck.h"
#include "streams_checks.h"

CLIENT_CHECK(ClientStreams, MemoryReader, client_streams_memory_reader)
CLIENT_CHECK(ClientStreams, ProcReaders, client_streams_proc_readers)
CLIENT_CHECK(ClientStreams, ProcWriter, client_streams_proc_writer)
CLIENT_CHECK(ClientStreams, RaisingClientProcedures, client_streams_raising_client_procs)
CLIENT_CHECK(ClientStreams, FileReadersAndWriters, client_streams_file_readers_and_writers)
CLIENT_CHECK(ClientUUID, NameBased, client_streams_name_based_uuids)
CLIENT_CHECK(ClientUUID, Text, client_streams_uuid_text)
CLIENT_CHECK(ClientUUID, TimeBased, client_streams_time_based_uuid)
CLIENT_CHECK(ClientPlatform, Entries, client_streams_platform_entries)
