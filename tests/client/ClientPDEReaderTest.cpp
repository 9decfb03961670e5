/*
 * Runs three content reader checks, malformed content having a test of its own.
 */
#include "ClientCheck.h"
#include "pde_reader_checks.h"

CLIENT_CHECK(ClientPDEReader, ContentsArray, pde_reader_contents_array)
CLIENT_CHECK(ClientPDEReader, UnknownAndMarked, pde_reader_unknown_and_marked)
CLIENT_CHECK(ClientPDEReader, Malformed, pde_reader_malformed)
