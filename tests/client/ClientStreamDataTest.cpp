/*
 * Runs two stream data checks, one about a shared client stream.
 */
#include "ClientCheck.h"
#include "stream_data_checks.h"

CLIENT_CHECK(ClientStreamData, SourcesAndSizes, client_stream_data_sources_and_sizes)
CLIENT_CHECK(ClientStreamData, SharedClientStream, client_stream_data_shared_client_stream)
