/*
 * Runs the object-stream checks, one reading members and one expecting refusal.
 */
#include "ClientCheck.h"
#include "objstm_checks.h"

CLIENT_CHECK(ClientObjStm, OpenAndReadMembers, objstm_open_and_read_members)
CLIENT_CHECK(ClientObjStm, BadHeaderRefused, objstm_bad_header_refused)
